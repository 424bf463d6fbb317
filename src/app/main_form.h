#pragma once

#include "app/company_loop.h"
#include "app/run_report.h"
#include "backup/installation_backup.h"
#include "data/clock.h"
#include "data/dialect_keywords.h"
#include "data/dm_synchro.h"
#include "data/request_helpers.h"
#include "journal/journal.h"
#include "platform/system.h"
#include "reference/reference_synchronizer.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"
#include "schema/structure_upgrade.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace synchro {

struct JournalIndex;

enum class TCDUpdate { tCdArdelis, tCdTramex, tCdUnknown };

// The installed edition found in the registry (the product's code "T" or "A"); None when no
// installation was found.
enum class Application { None, Tramex, Ardelis };

struct ButtonState {
    bool enabled = true;
    bool visible = true;
    bool operator==(const ButtonState&) const = default;
};

// What the window shows besides the run log: captions, the path, the buttons and the check
// box. The window renders it; tests read it.
struct MainFormControls {
    std::string cxLabel_Logiciel = "    Tramex / Ardelis    ";
    std::string cxLabel_CurrentVersion = "  ";
    std::string cxLabel_UpdateVersion = "  ";
    std::string cxLabel_SynchroBase;
    std::string cxLabel_ProcessingSociety = "  ";
    std::string cxTextEdit_Path;
    ButtonState cxButton_Synchro;
    ButtonState cxButton_Print;
    ButtonState cxButton_Close;
    ButtonState cxButton_PathSelect;
    bool cxCheckBox_BackUp = true;
    // "Simulation (aucune écriture)": the run reads everything and writes nothing.
    bool cxCheckBox_Preview = false;

    bool operator==(const MainFormControls&) const = default;
};

// What an undo takes back: a run's journal (none: the last real run's that no undo took
// back yet), for every company it names or for one, for real or as a dry run.
struct UndoRequest {
    std::filesystem::path journal;
    std::string company;
    bool dry_run = false;
};

// Stopped: the user asked the run to stop (request_stop) and it did so at a safe point.
enum class RunOutcome { Succeeded, FinishedWithErrors, Refused, Stopped };

// The main window without its widgets: the working state, the run log and the run, which
// composes the steps and calls each straight down. A window (or the headless front end)
// renders `Memo` and `controls()`, forwards its clicks here and shows the messages it
// receives through its Interaction.
class TFMain {
  public:
    static constexpr const char* SynchroTaxesCaption = "Synchronisation des taxes";
    static constexpr const char* InvalidSynchroCaption = "Version Synchronisation NON valide";

    // `updater_folder` holds the reference base and, for the Ardelis package, Data/Ardelis.exe.
    // `clock` is what the run and its steps read as the current date and time.
    explicit TFMain(Interaction& ui,
                    std::filesystem::path updater_folder = platform::executable_folder(),
                    Clock clock = SystemClock);
    TFMain(const TFMain&) = delete;
    TFMain& operator=(const TFMain&) = delete;

    // Builds the working state; attach the listeners first to see its lines.
    void FormCreate();

    // The run. Errors that stop it propagate (RunError, BackupError, db::Error, ...), leaving
    // the buttons locked, as the front ends then show the standard error box.
    RunOutcome cxButton_SynchroClick();

    // Takes a run back from its journal: the updated rows get their old values, the inserted
    // rows are deleted and the removed user periods restored, where the rows still hold what
    // the run wrote; the others are listed as conflicts (FinishedWithErrors). It takes the
    // run lock and writes its log record, its report and its own journal, which names the
    // undone one. Refused for a preview's journal or an undo's.
    RunOutcome UndoClick(const UndoRequest& request);
    // The journal an undo takes by default and the companies it names, in its order; none
    // when there is nothing to undo.
    std::optional<std::filesystem::path> LastRunJournal(std::vector<std::string>& companies);
    // The same for a window's undo button: nothing once the user is told there is nothing to
    // undo, or why the journals cannot be read.
    std::optional<std::filesystem::path> JournalToUndo(std::vector<std::string>& companies);

    // The folder button's outcome, once the window's dialog returned a folder.
    void PathChosen(const std::filesystem::path& folder);

    // Whether the first argument asks for an immediate run and the installed version allows it.
    bool StartsRunAtOnce(const std::vector<std::string>& arguments) const;
    // The installed-version part of that gate, shared with the headless front end.
    bool InstalledVersionAllowsUnattendedRun() const;
    // Why an unattended run cannot start here (no installation, an installed version below
    // the gate's), or nothing.
    std::optional<RunReason> UnattendedRunRefusal() const;

    // Whether the run in progress can still be stopped: false before it starts and once its
    // work is done (its outcome is being told).
    bool Stoppable() const { return stoppable_; }

    void SetBackUpChecked(bool checked);
    // How many companies a run processes at once; none: SYNCHRO_PARALLEL, else the default
    // (DefaultSideBySideFor, never more than the companies). 1 processes them one after
    // another.
    void SetParallel(std::optional<unsigned> companies) { parallel_ = companies; }
    // What the next run takes for the companies loaded; settings::Error for a setting that
    // cannot be used.
    unsigned SideBySide() const;
    // A preview goes through every step of a run and writes nothing: no backup, no change to
    // any company base, no log file record; its run log says what a run would do.
    void SetPreviewChecked(bool checked);

    const MainFormControls& controls() const { return controls_; }
    std::function<void(const MainFormControls&)> on_controls_changed;
    // Drops every call back into the window that renders this form (its controls and its run
    // log), for a window about to go while the form may still run.
    void ForgetRenderer() {
        Memo.on_append = nullptr;
        Memo.on_clear = nullptr;
        Memo.on_focus = nullptr;
        on_controls_changed = nullptr;
    }

    RunLog Memo;

    // Working state.
    std::string gPath;
    Application CurrentApplication = Application::None;
    std::string CurrentVersion;
    std::filesystem::path CurrentIniFile;
    std::vector<std::string> SectionList;
    std::vector<std::string> AliasList;
    std::string UpdateVersion;
    std::filesystem::path CheminTemp;
    TCDUpdate DetectCDUpdate = TCDUpdate::tCdTramex;
    TSynchroBase CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    DialectKeywords Keywords;
    TDMSynchro DMSynchro2;

    std::string GiveApplicationPath();
    bool IsPathSelectionEnabled() const;
    void ReadCurrentVersion();
    static std::string GiveFileVersion(const std::string& key, const std::filesystem::path& file);
    void LoadSocietyList();
    // true when every company was processed without a reported problem.
    bool SynchronizeSocieties();
    // Rebuilds the dictionary tables of one company of the ini file, connected as the run
    // connects it; no step of a run does this.
    void RebuildDictionary(const std::string& company);

    // What became of each company in the last run.
    const std::vector<CompanyResult>& CompanyResults() const { return companies_.results(); }
    // What the last run (or the attempt to start one) knows of itself, for its report.
    RunFacts Facts();

  private:
    template <typename Change> void change(Change&& apply) {
        apply(controls_);
        if (on_controls_changed)
            on_controls_changed(controls_);
    }
    void LockButtons();
    // Remembers why the run (or the attempt to start one) did not go its full way.
    void SetReason(std::string code, std::string text);
    // The end of a run the user stopped: the outcome, the summary and the log file record.
    void EndStoppedRun();
    // "" when the update package holds its reference base, else the error naming what is
    // missing.
    std::string MissingPackageMessage() const;
    void WriteLogFile();
    // Opens the run's journal next to the log file and drops the journals the setting no
    // longer keeps.
    void StartJournal(const db::DateTime& started, const std::string& undo_of = {});
    // Refuses the run (or undo) when the Firebird client cannot be found: true when refused.
    bool RefusedWithoutClient();
    void UndoCompanies(const std::filesystem::path& file, const JournalIndex& index,
                       const UndoRequest& request);
    void EndButtons();
    // What a run and an undo reset as they start: the last run's facts, journal and results.
    void BeginRun(const db::DateTime& started, const std::string& outcome_text, bool preview);
    // folder + "\" + name as the product forms it: an empty folder means the drive's root.
    static std::filesystem::path InFolder(const std::string& folder, const std::string& name);

    Interaction& ui_;
    std::filesystem::path updater_folder_;
    MainFormControls controls_;
    InstallationBackup backup_;
    RequestHelpers requests_;
    StructureUpgrade structure_;
    ReferenceSynchronizer reference_;
    CompanyLoop companies_;
    std::optional<db::DateTime> run_started_;
    std::optional<db::DateTime> run_finished_;
    bool backup_made_ = false;
    std::optional<RunReason> reason_;
    std::string outcome_text_;
    std::optional<std::size_t> first_run_start_;
    std::size_t run_start_ = 0;
    bool stoppable_ = false;
    bool run_preview_ = false;
    std::unique_ptr<journal::RunJournal> journal_;
    std::filesystem::path journal_file_;
    std::optional<unsigned> parallel_;
    // The last undo's: the journal it took back ("" after a run) and its companies.
    std::string undo_of_;
    std::vector<CompanyResult> undo_results_;
    unsigned run_side_by_side_ = 1;
};

} // namespace synchro
