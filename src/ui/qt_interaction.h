#pragma once

#include "runlog/interaction.h"

#include <cstddef>
#include <functional>
#include <string>

class QWidget;

namespace synchro::ui {

inline constexpr const char* ApplicationTitle = "Synchronisation Base Tramex / Ardelis";

// The core's requests carried out with Qt: modal boxes with one OK button, pending events
// processed between long steps, the hourglass cursor.
class QtInteraction : public Interaction {
  public:
    void set_parent(QWidget* parent) { parent_ = parent; }
    // Messages are dropped while silent, or while `silent_while` holds.
    void set_silent(bool silent) { silent_ = silent; }
    std::function<bool()> silent_while;

    void show_message(MessageKind kind, const std::string& text) override;
    // A question with "Oui" and "Non"; true for "Oui". Asked even while silent.
    bool ask(const std::string& question);
    void process_events() override;
    void set_busy(bool busy) override;
    // Hands the table's progress to `on_progress`, then lets the window repaint: the engine
    // calls it in the middle of a table, where nothing else gives the event loop a turn.
    void show_progress(const std::string& table, std::size_t done, std::size_t total) override;
    bool wants_progress() const override { return static_cast<bool>(on_progress); }

    std::function<void(const std::string& table, std::size_t done, std::size_t total)> on_progress;

    // Replaces the modal boxes of every instance, for tests that must not block on them
    // (the window shows boxes while it is being created).
    static inline std::function<void(MessageKind, const std::string&)> message_hook;
    // Answers the questions instead of the user, likewise.
    static inline std::function<bool(const std::string&)> question_hook;

  private:
    QWidget* parent_ = nullptr;
    bool busy_ = false;
    bool silent_ = false;
};

} // namespace synchro::ui
