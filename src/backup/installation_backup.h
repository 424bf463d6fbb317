#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace synchro {

class RunLog;
class Interaction;

// A folder of the backup could not be created; the run stops on it.
class BackupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the last backup made did: its folder, the files copied and those that failed.
struct BackupSummary {
    std::filesystem::path folder;
    int copied = 0;
    int failed = 0;
};

// The daily copy of the installation folder before a run, and the single-file copy that
// staging also uses. Progress goes to the run log, failures to message boxes.
class InstallationBackup {
  public:
    InstallationBackup(RunLog& log, Interaction& ui);

    // Files the copy never takes, by their full path: the run's own lock, which the system
    // may keep locked while the copy reads.
    std::vector<std::filesystem::path> left_out;

    // Copies gPath into the sibling folder "BackupTramex-ddmmyy" of `today`, once a day.
    // The copy is made in "BackupTramex-ddmmyy-incomplet" and renamed when every file was
    // copied; an incomplete copy keeps that name and is made again by the next call.
    // true when the day's folder already existed or every file was copied, false when a file
    // could not be copied. Throws BackupError when a folder cannot be created.
    bool Backup(const std::filesystem::path& gPath, std::chrono::year_month_day today);

    // Recursive copy that skips pictures and system items; true when every file of the tree
    // was copied. The counter paces the window's repaints across the recursion.
    bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                    int& counter, const std::string& exclusions);

    // Copies one file, creating the destination folder; false (after an error box) on failure.
    bool FileCopy(const std::filesystem::path& Source, const std::filesystem::path& Dest);

    // The system's text for a system error code, trailing line break included.
    static std::string FormatAPIMessage(std::uint32_t Error);

    // The last backup this object made; empty folder when it made none.
    const BackupSummary& last() const { return last_; }

  private:
    bool copy_entries(const std::filesystem::path& source, const std::filesystem::path& destination,
                      int& counter, const std::string& exclusions);
    void report_copy_failure(const std::string& label, const std::error_code& error);

    RunLog& log_;
    Interaction& ui_;
    BackupSummary last_;
};

} // namespace synchro
