#include "platform/stop_signals.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

std::atomic<int> stops{0};
void count_stop() {
    ++stops;
}

// The system's own request to stop reaches the program's callback once, instead of ending
// the process (Ctrl+C on Windows, SIGINT elsewhere). Once per test program: a second request
// ends the process, as it should.
TEST(StopSignals, TheSystemsStopRequestReachesTheCallback) {
    synchro::platform::catch_stop_signals(count_stop);
#ifdef _WIN32
    // A console may have been made with Ctrl+C turned off for this process.
    SetConsoleCtrlHandler(nullptr, FALSE);
    synchro::platform::keep_stop_signals();
    // Run through pipes (as CTest runs it) there is no console to send Ctrl+C through; the
    // Windows test script runs it again in a terminal, where it must get there.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        if (std::getenv("SYNCHRO_TEST_CONSOLE"))
            FAIL() << "Ctrl+C not sent (" << GetLastError() << ")";
        GTEST_SKIP() << "no console to send Ctrl+C through (" << GetLastError() << ")";
    }
#else
    std::raise(SIGINT);
#endif
    // On Windows the handler runs on a thread of its own.
    for (int i = 0; i < 500 && stops.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stops.load(), 1);
}

} // namespace
