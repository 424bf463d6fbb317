#pragma once

#include <cstddef>
#include <string>

namespace synchro {

enum class MessageKind { Information, Warning, Error };

// What the core asks of whichever front end runs it: modal messages with one OK button,
// a chance to repaint between long steps, and the busy cursor. Tests record the calls.
class Interaction {
  public:
    virtual ~Interaction() = default;
    virtual void show_message(MessageKind kind, const std::string& text) = 0;
    virtual void process_events() = 0;
    // Shows the busy cursor, or the default one. Set, not counted: the last call decides.
    virtual void set_busy(bool busy) = 0;
    // How far the table being copied has got; `done` reaches `total` at its end. Front ends
    // that show nothing of it keep this default.
    virtual void show_progress(const std::string& table, std::size_t done, std::size_t total) {
        (void)table, (void)done, (void)total;
    }
    // Whether show_progress is worth calling: counting a table's rows costs a query.
    virtual bool wants_progress() const { return false; }
};

// For callers that have no front end (the dictionary command, benchmarks).
class SilentInteraction : public Interaction {
  public:
    void show_message(MessageKind, const std::string&) override {}
    void process_events() override {}
    void set_busy(bool) override {}
};

} // namespace synchro
