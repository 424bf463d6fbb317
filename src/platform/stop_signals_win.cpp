#include "platform/stop_signals.h"

#include <atomic>
#include <windows.h>

namespace synchro::platform {
namespace {

std::atomic<void (*)()> stop_callback{nullptr};
std::atomic<bool> stop_seen{false};

BOOL WINAPI on_console_event(DWORD event) {
    // A closed console ends the process as soon as the handler returns, whatever it answers:
    // there is no stopping at a safe point then, and the system's handler is left to it.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // The second request goes on to the system's default handler, which ends the process.
    if (stop_seen.exchange(true))
        return FALSE;
    if (auto* callback = stop_callback.load())
        callback();
    return TRUE;
}

// The handler added last is asked first: ours is taken out and added again in front.
void install() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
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
