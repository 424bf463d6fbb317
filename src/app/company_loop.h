#pragma once

#include "data/dialect_keywords.h"
#include "data/dm_synchro.h"
#include "journal/journal.h"
#include "reference/reference_synchronizer.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"
#include "schema/structure_upgrade.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace synchro {

// The companies to process, as the company list was loaded from the edition ini file.
struct CompanyList {
    std::vector<std::string> SectionList;
    std::vector<std::string> AliasList;
    std::filesystem::path CurrentIniFile;
};

class CompanyStation;

// The default for these companies; none is connected to tell, the ini says where each sits.
unsigned DefaultSideBySideFor(const CompanyList& companies);

// How many companies a run processes at once unless told. Bases opened by this process share
// its processors: four overlap one company's waits on its files with another's work. A base
// behind a server leaves the processors to the others while the network carries its
// statements, so each one adds a company at once, up to what a small server still takes.
inline constexpr unsigned DefaultSideBySide = 4;
inline constexpr unsigned DefaultSideBySideAtMost = 10;
// Between the company followed and the other companies in progress, in the caption that
// names them.
inline constexpr const char* AlsoInProgress = " (en même temps : ";

// What the run hands every company's steps: the kind of the run, the folder that holds the
// staged reference copy, and whether it is a preview, which reads and writes nothing.
struct ReferenceStep {
    TSynchroBase CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    std::filesystem::path CheminTemp;
    bool preview = false;
};

// What became of one company in a run.
struct CompanyResult {
    // Stopped: the run was stopped while this company's tables were being written.
    enum class Status { Ok, Problems, Failed, NotReceiving, Stopped };

    std::string name;
    std::optional<DatabaseKind> kind; // none when the ini names no kind it knows
    std::string database;             // the base or server and database, never a secret
    Status status = Status::Ok;
    std::string error; // the error that stopped it, when it failed
    std::vector<std::string> schema_changes;
    std::size_t columns_changed = 0;
    std::size_t user_periods_removed = 0;
    std::vector<TableCounts> tables;
    // An undo's: the removed user periods written back, and what it left as it was.
    std::size_t user_periods_restored = 0;
    struct Conflict {
        std::string table;
        std::string key;
        std::string reason;
    };
    std::vector<Conflict> conflicts;
};

// Processes every company in turn: configures and opens the company connection, shows its
// structure version, checks its application level, upgrades its structure and synchronises
// its reference tables. A failing company is reported in the run log and the next one follows.
class CompanyLoop {
  public:
    CompanyLoop(TDMSynchro& dm, RunLog& log, Interaction& ui, DialectKeywords& keywords,
                StructureUpgrade& structure, ReferenceSynchronizer& reference)
        : dm_(dm), log_(log), ui_(ui), keywords_(keywords), structure_(structure),
          reference_(reference) {}

    // Where each company's schema changes and rows written are told; none: nowhere.
    void SetJournal(journal::RunJournal* journal) {
        journal_ = journal;
        reference_.SetJournal(journal);
    }

    // Shows the name of the company being processed ("" once the loop is over).
    std::function<void(const std::string&)> on_processing_society;

    // Builds what the company at `index` of the list is processed with apart from the
    // others; needed to process companies side by side. Called on the worker threads.
    std::function<std::unique_ptr<CompanyStation>(std::size_t index)> make_station;

    // true when every company was processed without a reported problem (also for an empty
    // list). `SynchroBaseCaption` is the heading of the run log section. A stop request
    // ends it before the next company or inside the current one's tables: RunStopped
    // follows, results() holding the companies started.
    // `side_by_side` companies at most are processed at once, each on its station's own
    // connections; the run log and the results are the same as one after another, each
    // company's lines in the list's order.
    bool SynchronizeSocieties(const CompanyList& companies, const std::string& SynchroBaseCaption,
                              const ReferenceStep& step, unsigned side_by_side = 1);

    // One per company of the last SynchronizeSocieties, in its order.
    const std::vector<CompanyResult>& results() const { return results_; }
    void forget_results() { results_.clear(); }

    // Opens the company connection on one company as the loop does: its kind and settings
    // from the ini file, the dialect keywords, the connection, the SQL Server date format.
    // false, with nothing connected, when the company's kind is not recognised.
    bool ConnectSociety(const std::filesystem::path& ini_file, const std::string& name,
                        const std::string& alias);

  private:
    // One company under its error trap: false when it had a problem or failed. RunStopped
    // when the run was stopped in it, `result` then marked Stopped.
    bool ProcessCompany(const CompanyList& companies, std::size_t index, const ReferenceStep& step,
                        CompanyResult& result);
    bool SynchronizeSideBySide(const CompanyList& companies, const ReferenceStep& step,
                               unsigned side_by_side);
    bool ConfigureConnection(const std::filesystem::path& ini_file, const std::string& name,
                             const std::string& alias);
    bool ReceivesReferenceData();
    // false when the company had a problem.
    bool ProcessSociety(const std::filesystem::path& ini_file, const std::string& name,
                        const std::string& alias, const ReferenceStep& step, CompanyResult& result);
    void ShowProcessingSociety(const std::string& name);

    TDMSynchro& dm_;
    RunLog& log_;
    Interaction& ui_;
    DialectKeywords& keywords_;
    StructureUpgrade& structure_;
    ReferenceSynchronizer& reference_;
    std::vector<CompanyResult> results_;
    journal::RunJournal* journal_ = nullptr;
};

} // namespace synchro
