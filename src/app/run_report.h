#pragma once

#include "app/company_loop.h"
#include "backup/installation_backup.h"
#include "db/value.h"
#include "runlog/run_log.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace synchro {

// Why a run was refused, not started, stopped or ended by an error: a code that programs can
// rely on and the French text the user was shown.
struct RunReason {
    std::string code;
    std::string text;
    bool operator==(const RunReason&) const = default;
};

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
    std::filesystem::path journal;       // the run's journal; empty when it has none
    std::string undo_of;                 // an undo's: the name of the journal it took back
    std::vector<CompanyResult> companies;
    std::optional<RunReason> reason;
    // How the run ended, as its run log says it ("" before any run).
    std::string outcome_text;
    // The run log's lines of this run: the start-up lines (before the first run), then the
    // lines from `log_start` on. A printed report holds these and no earlier run's.
    std::size_t startup_lines = 0;
    std::size_t log_start = 0;

    // The run log's lines a printed report holds: [0, startup_end), then an empty line when
    // an earlier run lies between, then [run_from, end).
    struct PrintedLines {
        std::size_t startup_end = 0;
        bool gap = false;
        std::size_t run_from = 0;
    };
    PrintedLines printed_lines() const {
        return {startup_lines, startup_lines > 0 && log_start > startup_lines,
                std::max(log_start, startup_lines)};
    }
};

// The printed report: its print job's name, its title, and the lines under the title (how the
// run ended, when and where it took place, on which versions, whether it was a simulation).
inline constexpr const char* ReportJobName =
    "Rapport de Synchronisation des bases de Tramex/Ardelis";
inline constexpr const char* ReportTitle = "Rapport de synchronisation";
std::vector<std::string> report_heading(const RunFacts& run);

// The printed report's detail of the tax tables (Taxe, TAXEPERIOD, LIBELLESFISCAUX, Timbre),
// printed after the run's lines when the user asks for it: its heading, then each company,
// table, row and changed column, old -> new. Past `max_rows` rows a line says how many the
// CSV export holds besides. Nothing when the run wrote no journal.
inline constexpr const char* TaxDetailHeading = "Détail des modifications des tables fiscales";
inline constexpr std::size_t PrintedTaxRows = 500;
std::vector<LogLine> tax_detail_lines(const RunFacts& run, std::size_t max_rows = PrintedTaxRows);
// Whether the run's journal tells a change of a tax table: the print step then offers the
// detail ticked.
bool changed_tax_tables(const RunFacts& run);

// Stopped: by the user (a signal, Ctrl+C, the window closed); Failed: by an error.
enum class ReportOutcome { Success, Errors, Refused, NotStarted, Stopped, Failed };

// The run report, a JSON document of format 1. Its keys are a contract with the programs that
// read it: more may be added, none removed or renamed without raising "format". It names no
// password or other connection secret.
std::string RunReportJson(const RunFacts& facts, ReportOutcome outcome, int exit_status);

// Writes the report under a temporary name and renames it, so that a reader never sees half
// a file. Throws RunError naming the file when it cannot.
void WriteRunReport(const std::filesystem::path& file, const std::string& json);

} // namespace synchro
