#pragma once

#include "data/dialect_keywords.h"
#include "data/dm_synchro.h"
#include "reference/reference_synchronizer.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"
#include "schema/structure_upgrade.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace synchro {

// The companies to process, as the company list was loaded from the edition ini file.
struct CompanyList {
    std::vector<std::string> SectionList;
    std::vector<std::string> AliasList;
    std::filesystem::path CurrentIniFile;
};

// What the run hands every company's reference step: the kind of the run and the folder
// that holds the staged reference copy.
struct ReferenceStep {
    TSynchroBase CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    std::filesystem::path CheminTemp;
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

    // Shows the name of the company being processed ("" once the loop is over).
    std::function<void(const std::string&)> on_processing_society;

    // true when every company was processed without a reported problem (also for an empty
    // list). `SynchroBaseCaption` is the heading of the run log section.
    bool SynchronizeSocieties(const CompanyList& companies, const std::string& SynchroBaseCaption,
                              const ReferenceStep& step);

    // The companies of the last SynchronizeSocieties that had a problem, in the order they ran.
    const std::vector<std::string>& failed_companies() const { return failed_companies_; }

    // Opens the company connection on one company as the loop does: its kind and settings
    // from the ini file, the dialect keywords, the connection, the SQL Server date format.
    // false, with nothing connected, when the company's kind is not recognised.
    bool ConnectSociety(const std::filesystem::path& ini_file, const std::string& name,
                        const std::string& alias);

  private:
    bool ConfigureConnection(const std::filesystem::path& ini_file, const std::string& name,
                             const std::string& alias);
    bool ReceivesReferenceData();
    // false when the company had a problem.
    bool ProcessSociety(const std::filesystem::path& ini_file, const std::string& name,
                        const std::string& alias, const ReferenceStep& step);
    void ShowProcessingSociety(const std::string& name);

    TDMSynchro& dm_;
    RunLog& log_;
    Interaction& ui_;
    DialectKeywords& keywords_;
    StructureUpgrade& structure_;
    ReferenceSynchronizer& reference_;
    std::vector<std::string> failed_companies_;
};

} // namespace synchro
