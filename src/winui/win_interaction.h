#pragma once

#include "runlog/interaction.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace synchro::winui {

inline constexpr const char* ApplicationTitle = "Synchronisation Base Tramex / Ardelis";

// Thrown out of the run, at its next pause, once the user confirmed closing the window.
class RunStopped : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The core's requests carried out with Win32: modal boxes with one OK button, the pending
// messages handled between long steps, the hourglass cursor.
class WinInteraction : public Interaction {
  public:
    void set_owner(HWND owner) { owner_ = owner; }
    // Messages are dropped while silent.
    void set_silent(bool silent) { silent_ = silent; }
    bool busy() const { return busy_; }
    // The run stops at its next pause, through RunStopped.
    void request_stop() { stop_requested_ = true; }

    void show_message(MessageKind kind, const std::string& text) override;
    // A question with the buttons Oui and Non, Non by default; true for Oui.
    bool ask(const std::string& question);
    void process_events() override;
    void set_busy(bool busy) override;
    void show_progress(const std::string& table, std::size_t done, std::size_t total) override;
    bool wants_progress() const override { return static_cast<bool>(on_progress); }

    std::function<void(const std::string& table, std::size_t done, std::size_t total)> on_progress;

    // Replace the modal boxes of every instance, for tests that must not block on them.
    static inline std::function<void(MessageKind, const std::string&)> message_hook;
    static inline std::function<bool(const std::string&)> question_hook;

  private:
    HWND owner_ = nullptr;
    bool busy_ = false;
    bool silent_ = false;
    bool stop_requested_ = false;
};

} // namespace synchro::winui
