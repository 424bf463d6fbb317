#pragma once

#include "data/dm_synchro.h"
#include "journal/journal.h"
#include "reference/server_block.h"
#include "reference/table_engine.h"
#include "reference/table_rules.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"
#include "runlog/stop_request.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace synchro {

class InstallationBackup;
namespace journal {
class RunJournal;
}

// What a run synchronises: the tax tables, or nothing the driver knows of.
enum class TSynchroBase { tSynchroTaxe, tSynchroUnknown };

// The error of this layer: a table that cannot be synchronised for a reason of its own
// (an unrecognised name). Database errors pass through as db::Error.
class ReferenceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the synchronisation of one company did, table by table in the order they ran.
struct CompanyCounts {
    std::vector<TableCounts> tables;
    std::size_t user_periods_removed = 0;
};

// A user tax period as the run log and its LOG row name it: "période de taxe utilisateur
// "X" du 01/01/2024 au 31/12/2024 au taux de 4.5[ au taux de sucre min de …]".
std::string UserPeriodText(const std::string& code, const db::DateTime& begin,
                           const db::DateTime& end, const db::Value& rate,
                           const db::Value& sugar_min);

// The LOG row that audits a change to a user tax period, as the journal tells it; no number
// for a preview, which reserves none.
journal::Row UserPeriodLogRow(std::optional<int> number, const std::string& code,
                              const std::string& message, const db::DateTime& when);
// Writes that LOG row in the company's write transaction, numbered by the SECUREID counters,
// and answers it.
journal::Row WriteUserPeriodLog(TDMSynchro& dm, const std::string& code,
                                const std::string& message);

// Brings a company's reference tables up to date from the local copy of the reference base:
// stages that copy once per run, then, per company, removes the tax periods users created by
// hand and copies the fixed list of tables by update-or-insert on each table's key.
class ReferenceSynchronizer {
  public:
    ReferenceSynchronizer(TDMSynchro& dm, RunLog& log, Interaction& ui, InstallationBackup& files)
        : dm_(dm), log_(log), ui_(ui), files_(files) {}

    // The staged copy's version: "" when the copy or the reading failed. `connection_failed`
    // tells that the copy could not be opened or read (the caller then disables its run
    // button).
    struct StagedReference {
        std::string version;
        bool connection_failed = false;
        std::string error; // what went wrong, when the version could not be read
        // The first table or column the rules read that the reference base lacks, said as
        // the update package's fault; "" when it holds them all.
        std::string package_fault;
    };

    // Copies "IBRivo.GDB" from `updater_folder` into `CheminTemp`, reads the copy's version
    // and closes it again.
    StagedReference PrepareReferenceBase(const std::filesystem::path& updater_folder,
                                         const std::filesystem::path& CheminTemp);

    // One company, whose connection is configured and open. Every failure is reported in the
    // run log; the result is false when a table, the reopening of the reference copy or the
    // removal of user tax periods failed. Both connections are closed on return. A stop
    // request ends it before the next table, or in the table being written, which is then
    // rolled back: RunStopped follows once the connections are closed.
    // `preview`, in a preview: the columns the structure patches would have added or
    // changed. Every step then reads as the run would and writes nothing; the run log says
    // what would be removed, counts() what would be done.
    bool
    SynchronizeReferenceTables(bool SkipReferenceTables, TSynchroBase CurrentSynchroBase,
                               const std::filesystem::path& CheminTemp,
                               std::optional<std::vector<PlannedColumn>> preview = std::nullopt);

    // Copies one reference table by the rule of its name, all or nothing, and adds what it
    // did to counts(), also when it fails.
    void SynchronizeTable(const std::string& pTableName);

    // Removes the company's tax periods with TAPCREATEDBYUSER = 1, one LOG row each. Each
    // removal is committed with its LOG row; when either fails, that removal is undone and
    // the error raised, the removals before it staying with their rows.
    void DeleteUserTaxPeriods();

    // The company whose tables follow and its base, for the messages that name them.
    void SetCompany(std::string name, std::string base) {
        company_ = std::move(name);
        company_base_ = std::move(base);
    }

    // Where the rows written are told, committed table by table; none: nowhere.
    void SetJournal(journal::RunJournal* journal) { journal_ = journal; }

    // How much of a company table is held at once (TableEngine's).
    CompanyReading company_reading;

    // What the last company's synchronisation did; started again by each company.
    const CompanyCounts& counts() const { return counts_; }

    static std::string GiveComputerName();

  private:
    // Opens the local copy on the reference connection: the plain path first, then the
    // computer-qualified one.
    void OpenReferenceCopy(const std::filesystem::path& local_copy);
    void ReportSynchronisationError(const std::string& message);
    std::string MissingReferencePart(const std::filesystem::path& package_base);
    // The first reference value of the table longer than its column in the company base
    // (Firebird companies): the column, and the row's key with both lengths. Asked once a
    // table failed for a value too long, to say which one.
    std::pair<std::string, std::string> TooLongValue(const std::string& table);

    TDMSynchro& dm_;
    RunLog& log_;
    Interaction& ui_;
    InstallationBackup& files_;
    CompanyCounts counts_;
    std::string company_;
    std::string company_base_;
    std::optional<PreviewPlan> preview_;
    journal::RunJournal* journal_ = nullptr;
    // The company tables' columns, read once before the first table on Firebird.
    std::map<std::string, TableColumns> catalogue_;
};

} // namespace synchro
