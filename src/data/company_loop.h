#pragma once

#include "data/dialect_keywords.h"
#include "data/dm_synchro.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace synchro {

// The two later steps of a company, implemented above the data layer (structure upgrade and
// reference tables), so that this loop does not depend on them.
class CompanySteps {
  public:
    virtual ~CompanySteps() = default;
    virtual void UpgradeSocietyStructure(bool& ErrorMessage) = 0;
    virtual bool SynchronizeReferenceTables(bool SkipReferenceTables, const std::string& alias) = 0;
};

// The companies to process, as the company list was loaded from the edition ini file.
struct CompanyList {
    std::vector<std::string> SectionList;
    std::vector<std::string> AliasList;
    std::filesystem::path CurrentIniFile;
};

// Processes every company in turn: configures and opens the company connection, shows its
// structure version, checks its application level, then hands it to the later steps. A
// failing company is reported in the run log and the next one follows.
class CompanyLoop {
  public:
    CompanyLoop(TDMSynchro& dm, RunLog& log, Interaction& ui, DialectKeywords& keywords,
                CompanySteps& steps)
        : dm_(dm), log_(log), ui_(ui), keywords_(keywords), steps_(steps) {}

    // Shows the name of the company being processed ("" once the loop is over).
    std::function<void(const std::string&)> on_processing_society;

    // 1 when every company was processed without a reported problem (also for an empty
    // list), 0 otherwise. `SynchroBaseCaption` is the heading of the run log section.
    int SynchronizeSocieties(const CompanyList& companies, const std::string& SynchroBaseCaption);

    // Opens the company connection on one company as the loop does: its kind and settings
    // from the ini file, the dialect keywords, the connection, the SQL Server date format.
    // false, with nothing connected, when the company's kind is not recognised.
    bool ConnectSociety(const std::filesystem::path& ini_file, const std::string& name,
                        const std::string& alias);

  private:
    bool ConfigureConnection(const std::filesystem::path& ini_file, const std::string& name,
                             const std::string& alias);
    bool ReceivesReferenceData();
    void ProcessSociety(const std::filesystem::path& ini_file, const std::string& name,
                        const std::string& alias, int& result);
    void ShowProcessingSociety(const std::string& name);

    TDMSynchro& dm_;
    RunLog& log_;
    Interaction& ui_;
    DialectKeywords& keywords_;
    CompanySteps& steps_;
};

} // namespace synchro
