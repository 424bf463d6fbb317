#include "platform/file_lock.h"

// What a lock does with its handle on every system; taking and releasing it are the systems'
// own (file_lock_posix.cpp, file_lock_win.cpp).
namespace synchro::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = NoHandle;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = NoHandle;
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

} // namespace synchro::platform
