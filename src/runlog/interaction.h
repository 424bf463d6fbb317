#pragma once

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
};

// For callers that have no front end (the dictionary command, benchmarks).
class SilentInteraction : public Interaction {
  public:
    void show_message(MessageKind, const std::string&) override {}
    void process_events() override {}
    void set_busy(bool) override {}
};

} // namespace synchro
