#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace synchro::platform {

// An exclusive lock that the operating system keeps on a file for as long as this object
// lives. The system drops it by itself when the process ends, however it ends (a kill
// included), so a lock can never outlive its holder. Other processes can still read the
// file's content while it is held.
class FileLock {
  public:
    // Opens `file`, creating it when missing, and takes the lock without waiting: nullopt
    // when someone else holds it. Throws PlatformError when the file cannot be opened or the
    // system refuses the lock for another reason.
    static std::optional<FileLock> try_lock(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Replaces the file's whole content. Throws PlatformError when it cannot be written.
    void replace_content(const std::string& content);

  private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    void release() noexcept;

    static constexpr std::intptr_t NoHandle = -1;
    std::intptr_t handle_ = NoHandle;
};

} // namespace synchro::platform
