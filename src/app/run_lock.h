#pragma once

#include "db/value.h"
#include "platform/file_lock.h"

#include <filesystem>
#include <optional>
#include <string>

namespace synchro {

// One run at a time per installation. The lock is the operating system's lock on a file of
// the installation folder, so a run that died (even killed) holds nothing and the next run
// takes the lock over without a word. While held, the file names the computer, the process
// and the start of the run that holds it, which is what a refused run tells its user.
class RunLock {
  public:
    static constexpr const char* FileName = "SynchroTaxes.lock";

    // Takes the lock of `installation` for a run started at `started`, or learns who holds
    // it. Throws RunError when the lock file cannot be created or written.
    RunLock(const std::filesystem::path& installation, const db::DateTime& started);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    bool held() const { return lock_.has_value(); }
    // When not held: the French message that refuses the run, naming the holder.
    const std::string& refusal() const { return refusal_; }

  private:
    std::optional<platform::FileLock> lock_;
    std::string refusal_;
};

} // namespace synchro
