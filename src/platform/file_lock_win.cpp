/*
 * Takes and releases the file lock on Windows by locking a single byte at 4 GiB instead of the
 * file's content, so other processes can still read what the holder writes. try_lock and release
 * both take their range from locked_range, because unlocking must name exactly the range that was
 * locked. replace_content rewrites the content through the same handle.
 */
#include "platform/file_lock.h"
#include "platform/system.h"
#include "platform/wide_text_win.h"

namespace synchro::platform {
namespace {

// The locked byte lies far beyond any content the file will hold: Windows locks are
// mandatory, and a lock over the content would stop others from reading who holds it.
constexpr DWORD LockedOffsetHigh = 1; // 4 GiB

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string failure(const std::string& what, DWORD code) {
    std::string text = system_error_text(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return what + " : " + text;
}

OVERLAPPED locked_range() {
    OVERLAPPED range{};
    range.Offset = 0;
    range.OffsetHigh = LockedOffsetHigh;
    return range;
}

} // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& file) {
    // The share modes let other processes open, read and even delete the file while it is held;
    // OPEN_ALWAYS creates the file when it is missing.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw PlatformError(failure("Impossible d'ouvrir le fichier " + win::narrow(file.wstring()),
                                    GetLastError()));
    OVERLAPPED range = locked_range();
    // Locks one byte, exclusively, without waiting: a lock held elsewhere makes the call fail at
    // once.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        // The handle is already closed, so a failed attempt leaves nothing open; these two codes
        // mean someone else holds the byte.
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)
            return std::nullopt;
        throw PlatformError(
            failure("Impossible de verrouiller le fichier " + win::narrow(file.wstring()), code));
    }
    return FileLock(reinterpret_cast<std::intptr_t>(handle));
}

void FileLock::release() noexcept {
    if (handle_ == NoHandle)
        return;
    // The unlock must give the same offset and length as the lock, and it comes before the handle
    // is closed.
    OVERLAPPED range = locked_range();
    UnlockFileEx(native(handle_), 0, 1, 0, &range);
    CloseHandle(native(handle_));
    handle_ = NoHandle;
}

void FileLock::replace_content(const std::string& content) {
    const HANDLE handle = native(handle_);
    LARGE_INTEGER start{};
    // Moving to the start and cutting the file there empties it before the write.
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle))
        throw PlatformError(failure("Impossible d'écrire le fichier verrouillé", GetLastError()));
    DWORD written = 0;
    if (!WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size())
        throw PlatformError(failure("Impossible d'écrire le fichier verrouillé", GetLastError()));
}

} // namespace synchro::platform
