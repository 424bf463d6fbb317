#pragma once

#include "app/company_loop.h"
#include "backup/installation_backup.h"
#include "db/value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace synchro {

// What a run knows of itself, for its report.
struct RunFacts {
    bool preview = false;
    db::DateTime started;
    db::DateTime finished;
    std::string computer;
    std::string installation;
    std::string package;
    std::string installed_version;
    std::string reference_version;
    std::optional<BackupSummary> backup; // none when no backup was made
    std::vector<CompanyResult> companies;
};

// The printed report: its print job's name, its title, and the lines under the title (when
// and where the run took place, on which versions, whether it was a simulation).
inline constexpr const char* ReportJobName =
    "Rapport de Synchronisation des bases de Tramex/Ardelis";
inline constexpr const char* ReportTitle = "Rapport de synchronisation";
std::vector<std::string> report_heading(const RunFacts& run);

enum class ReportOutcome { Success, Errors, Refused, NotStarted, Stopped };

// The run report, a JSON document of format 1. Its keys are a contract with the programs that
// read it: more may be added, none removed or renamed without raising "format". It names no
// password or other connection secret.
std::string RunReportJson(const RunFacts& facts, ReportOutcome outcome, int exit_status);

// Writes the report under a temporary name and renames it, so that a reader never sees half
// a file. Throws RunError naming the file when it cannot.
void WriteRunReport(const std::filesystem::path& file, const std::string& json);

} // namespace synchro
