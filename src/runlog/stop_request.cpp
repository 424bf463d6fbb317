#include "runlog/stop_request.h"

#include <atomic>

namespace synchro {
namespace {

// A signal handler may only touch a lock-free atomic.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void request_stop() {
    requested.store(true);
}

bool stop_requested() {
    return requested.load();
}

void clear_stop_request() {
    requested.store(false);
}

RunStopped::RunStopped() : std::runtime_error("Synchronisation interrompue.") {}

void throw_if_stop_requested() {
    if (stop_requested())
        throw RunStopped();
}

} // namespace synchro
