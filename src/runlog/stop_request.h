#pragma once

#include <stdexcept>

namespace synchro {

// The user's request to stop the run: a signal, Ctrl+C, or the window closed during a run.
// The run reads it only at points where everything written so far is whole (between
// companies, between tables, between the batches of a table, between the files of the
// backup), so a stop leaves no half-written table. Making the request is safe inside a
// signal handler.
void request_stop();
bool stop_requested();
// For a window that runs again after a stopped run.
void clear_stop_request();

// What a stop point throws once a stop was requested. The table being written is rolled back
// as a failed table is; each step passes it on instead of reporting it as its own failure.
class RunStopped : public std::runtime_error {
  public:
    RunStopped();
};

void throw_if_stop_requested();

} // namespace synchro
