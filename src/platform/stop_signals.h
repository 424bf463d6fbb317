#pragma once

namespace synchro::platform {

// Turns the system's requests to stop the program (SIGINT and SIGTERM; on Windows Ctrl+C and
// Ctrl+Break) into one call of `on_stop`, which must be safe in a signal handler. A second
// request ends the process at once, as it would have without us.
void catch_stop_signals(void (*on_stop)());

// The embedded Firebird engine puts its own handlers in place when it is first used, and
// they shut every connection down; this puts ours back in front of them. Nothing happens
// before catch_stop_signals was called. Called after each connection is opened.
void keep_stop_signals();

} // namespace synchro::platform
