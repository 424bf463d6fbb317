#pragma once

#include "app/company_loop.h"
#include "data/clock.h"
#include "data/dialect_keywords.h"
#include "data/dm_synchro.h"
#include "data/request_helpers.h"
#include "reference/reference_synchronizer.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"
#include "schema/structure_upgrade.h"

#include <cstddef>
#include <functional>
#include <string>

namespace synchro {

class InstallationBackup;

// The front end as a company processed on a worker thread sees it: no window may be touched
// from there, so it repaints nothing and hands the progress of its tables to whoever
// forwards it on the window's thread.
class StationInteraction : public Interaction {
  public:
    explicit StationInteraction(bool wants_progress) : wants_progress_(wants_progress) {}

    // No step of a company shows a box: its failures go to its run log.
    void show_message(MessageKind, const std::string&) override {}
    void process_events() override {}
    void set_busy(bool) override {}
    bool wants_progress() const override { return wants_progress_; }
    void show_progress(const std::string& table, std::size_t done, std::size_t total) override {
        if (on_progress)
            on_progress(table, done, total);
    }

    std::function<void(const std::string& table, std::size_t done, std::size_t total)> on_progress;

  private:
    bool wants_progress_;
};

// Everything one company is processed with, apart from any other company's: its own data
// module and so its own connections, its own run log (collected, then emitted in the
// companies' order) and its own steps.
class CompanyStation {
  public:
    CompanyStation(const Clock& clock, bool preview, bool wants_progress,
                   InstallationBackup& files);
    CompanyStation(const CompanyStation&) = delete;
    CompanyStation& operator=(const CompanyStation&) = delete;

    RunLog log;
    StationInteraction ui;
    TDMSynchro dm;
    DialectKeywords keywords;
    RequestHelpers requests;
    StructureUpgrade structure;
    ReferenceSynchronizer reference;
    CompanyLoop loop;
};

} // namespace synchro
