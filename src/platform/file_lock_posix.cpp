#include "platform/file_lock.h"
#include "platform/system.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace synchro::platform {
namespace {

// Open-file-description locks belong to the open file, not to the process: a second lock in
// the same process conflicts as one in another process does, and closing some other
// descriptor of the same file does not drop it. Where the system lacks them, the classic
// per-process record lock does the same between processes.
#ifdef F_OFD_SETLK
constexpr int SetLock = F_OFD_SETLK;
#else
constexpr int SetLock = F_SETLK;
#endif

std::string failure(const std::string& what, int code) {
    std::string text = system_error_text(static_cast<std::uint32_t>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return what + " : " + text;
}

} // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw PlatformError(failure("Impossible d'ouvrir le fichier " + file.string(), errno));
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end of the file, however long it grows
    if (::fcntl(fd, SetLock, &whole) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EAGAIN || code == EACCES)
            return std::nullopt;
        throw PlatformError(failure("Impossible de verrouiller le fichier " + file.string(), code));
    }
    return FileLock(fd);
}

void FileLock::release() noexcept {
    // Closing the descriptor drops its lock.
    if (handle_ != NoHandle)
        ::close(static_cast<int>(handle_));
    handle_ = NoHandle;
}

void FileLock::replace_content(const std::string& content) {
    const int fd = static_cast<int>(handle_);
    if (::ftruncate(fd, 0) != 0)
        throw PlatformError(failure("Impossible d'écrire le fichier verrouillé", errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + written, content.size() - written,
                                   static_cast<off_t>(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw PlatformError(failure("Impossible d'écrire le fichier verrouillé", errno));
        written += static_cast<std::size_t>(n);
    }
}

} // namespace synchro::platform
