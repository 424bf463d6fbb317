#pragma once

#include "runlog/interaction.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace synchro::test {

// Records what the core asks of the front end, so tests can check the message boxes shown
// and how often the window was given a chance to repaint.
class RecordingInteraction : public Interaction {
  public:
    struct Message {
        MessageKind kind;
        std::string text;
        bool operator==(const Message&) const = default;
    };

    void show_message(MessageKind kind, const std::string& text) override {
        threads.insert(std::this_thread::get_id());
        messages.push_back({kind, text});
    }
    void process_events() override {
        threads.insert(std::this_thread::get_id());
        ++events_processed;
    }
    void set_busy(bool busy) override {
        threads.insert(std::this_thread::get_id());
        busy_changes.push_back(busy);
    }
    bool wants_progress() const override { return progress_wanted; }
    void show_progress(const std::string& table, std::size_t done, std::size_t total) override {
        threads.insert(std::this_thread::get_id());
        progress.push_back({table, done, total});
    }

    struct Progress {
        std::string table;
        std::size_t done;
        std::size_t total;
        bool operator==(const Progress&) const = default;
    };

    bool progress_wanted = false;
    std::vector<Progress> progress;
    std::vector<Message> messages;
    int events_processed = 0;
    std::vector<bool> busy_changes;
    // The threads the calls came from: a window may only be touched from its own.
    std::set<std::thread::id> threads;
};

} // namespace synchro::test
