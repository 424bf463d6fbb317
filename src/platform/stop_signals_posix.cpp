#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

namespace synchro::platform {
namespace {

std::atomic<void (*)()> stop_callback{nullptr};
std::atomic<bool> stop_seen{false};

extern "C" void on_stop_signal(int signal_number) {
    if (stop_seen.exchange(true)) {
        // The second request: end as the signal's default would.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    if (auto* callback = stop_callback.load())
        callback();
}

bool ours(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == on_stop_signal;
}

void install() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes start again: the run looks at the request itself.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM})
        if (!ours(signal_number))
            sigaction(signal_number, &action, nullptr);
}

} // namespace

void catch_stop_signals(void (*on_stop)()) {
    stop_callback.store(on_stop);
    install();
}

void keep_stop_signals() {
    if (stop_callback.load())
        install();
}

} // namespace synchro::platform
