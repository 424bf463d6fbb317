#pragma once

#include "data/dm_synchro.h"
#include "reference/table_rules.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace synchro {

class InstallationBackup;

// What a run synchronises: the tax tables, or nothing the driver knows of.
enum class TSynchroBase { tSynchroTaxe, tSynchroUnknown };

// The error of this layer: a table that cannot be synchronised for a reason of its own
// (an unrecognised name). Database errors pass through as db::Error.
class ReferenceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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
    };

    // Copies "IBRivo.GDB" from `updater_folder` into `CheminTemp`, reads the copy's version
    // and closes it again.
    StagedReference PrepareReferenceBase(const std::filesystem::path& updater_folder,
                                         const std::filesystem::path& CheminTemp);

    // One company, whose connection is configured and open. Every failure is reported in the
    // run log; the result is false when a table, the reopening of the reference copy or the
    // removal of user tax periods failed. Both connections are closed on return.
    bool SynchronizeReferenceTables(bool SkipReferenceTables, TSynchroBase CurrentSynchroBase,
                                    const std::filesystem::path& CheminTemp);

    // Copies one reference table by the rule of its name. Rows written before a failure stay
    // in the open update transaction; the next table to complete commits them.
    void SynchronizeTable(const std::string& pTableName);

    // Key-field test on the prepared existence query: the company row's `pFieldName` is not
    // empty. `pFieldName2` empty: no second key.
    bool ExistCode(const std::string& pFieldName, const std::string& pCode,
                   const std::string& pFieldName2, const std::string& pCode2);

    // Removes the company's tax periods with TAPCREATEDBYUSER = 1, one LOG row each.
    void DeleteUserTaxPeriods();

    static std::string GiveComputerName();

  private:
    // Opens the local copy on the reference connection: the plain path first, then the
    // computer-qualified one.
    void OpenReferenceCopy(const std::filesystem::path& local_copy);
    void ReportSynchronisationError(const std::string& message);

    TDMSynchro& dm_;
    RunLog& log_;
    Interaction& ui_;
    InstallationBackup& files_;
};

} // namespace synchro
