/*
 * Drives the main window's two kinds of run, a synchronisation and its undo, against the
 * installation found in the registry or chosen by hand and the companies declared in its ini file.
 * Each run starts with BeginRun and takes the run lock. It refuses early when the package, the
 * database client, the reference version or the journal cannot serve, and otherwise starts a
 * journal and hands the companies to CompanyLoop or to CompanyUndo. Refusals and stops are kept in
 * reason_ as a code and a text, and the outcome text, start and end times and log offsets are kept
 * so that Facts can report the last run afterwards. Window state changes only through change() on
 * MainFormControls, while gPath, the version strings and the company lists are shared member state
 * that later steps read.
 */
#include "app/main_form.h"

#include "app/company_station.h"
#include "app/run_error.h"
#include "app/run_lock.h"
#include "app/run_summary.h"
#include "app/run_undo.h"
#include "app/version_compare.h"
#include "data/settings.h"
#include "db/firebird/client.h"
#include "db/value.h"
#include "dictionary/dictionary_generator.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/path_text.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/version_info.h"
#include "runlog/stop_request.h"

#include <algorithm>
#include <exception>
#include <fstream>

namespace synchro {

namespace {

// Both minimums are compared by version order through version_below: the interactive run and the
// reference base need the first, a run started without the window only the second.
const char* const MinimumVersion = "7.0.0.0";
const char* const UnattendedMinimumVersion = "5.0.0.0";
// Separator53 frames the final outcome line; Separator52, one dash shorter, is added only after a
// synchronisation that ended with errors.
const char* const Separator53 = "-----------------------------------------------------";
const char* const Separator52 = "----------------------------------------------------";
// Shown in the box when the registry gives no installation, and used as the refusal text of an
// unattended run with no path.
const char* const InstallationNotFound =
    "Répertoire d'installation non trouvé, veuillez entrer le chemin d'accès à Tramex ou Ardelis.";

// A version that cannot even be compared (a corrupt version resource or reference base)
// counts as too old rather than stopping the program.
bool version_below(const std::string& version, const char* minimum) {
    try {
        // CompareVersion gives a negative value when the version sorts below the minimum; only a
        // RunError is caught, so any other exception still escapes.
        return CompareVersion(version, minimum) < 0;
    } catch (const RunError&) {
        return true;
    }
}

std::string two_digits(unsigned value) {
    // Keeps the last two decimal digits: 7 gives "07", 12 gives "12".
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string yyyymmdd(const db::DateTime& date) {
    // The year unpadded, then two-digit month and day with no separators; it names the day's
    // staging folder.
    const auto ymd = date.ymd();
    return std::to_string(static_cast<int>(ymd.year())) +
           two_digits(static_cast<unsigned>(ymd.month())) +
           two_digits(static_cast<unsigned>(ymd.day()));
}

// The reference base's version becomes part of a file name: it must stay a plain name in
// the installation folder whatever the base holds.
std::string file_name_safe(std::string text) {
    // Each slash, backslash, colon or control byte becomes an underscore, so "7.1/2:3" gives
    // "7.1_2_3"; every other byte is kept.
    for (char& c : text)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return text;
}

std::string crlf_lines(const std::string& text) {
    std::string out;
    // Reserves one extra byte per sixteen for the inserted carriage returns; the string still
    // grows past that when lines are shorter.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Each line feed is preceded by a carriage return: "a\nb" gives "a\r\nb".
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// An error that stops a run escapes past it: its report still says how it ended.
struct EndedByError {
    std::string& outcome;
    bool& stoppable;
    const char* text;
    // Counts the exceptions in flight at construction, so that one a caller is already handling
    // does not count as this run's.
    int exceptions = std::uncaught_exceptions();
    ~EndedByError() {
        // Once the run has ended, by return or by error, it can no longer be stopped.
        stoppable = false;
        // More exceptions in flight than at construction means the scope is being left by
        // unwinding rather than by a return; only then is the outcome text replaced.
        if (std::uncaught_exceptions() > exceptions)
            outcome = text;
    }
};

} // namespace

// Each step is handed the data module, the run log Memo and the keywords it shares with the
// others; the loop gets the structure and reference steps built before it.
TFMain::TFMain(Interaction& ui, std::filesystem::path updater_folder, Clock clock)
    : DMSynchro2(std::move(clock)), ui_(ui), updater_folder_(std::move(updater_folder)),
      backup_(Memo, ui), requests_(DMSynchro2, Memo),
      structure_(DMSynchro2, requests_, Memo, Keywords), reference_(DMSynchro2, Memo, ui, backup_),
      companies_(DMSynchro2, Memo, ui, Keywords, structure_, reference_) {
    // The label follows each company the loop announces, and is cleared when the loop passes an
    // empty name at its end.
    companies_.on_processing_society = [this](const std::string& name) {
        change([&](MainFormControls& c) { c.cxLabel_ProcessingSociety = name; });
    };
    // A failed clean-up is heard in the run log, in red.
    const auto to_log = [this](const std::string& text) { Memo.add(text, LogColor::Red); };
    // The run's own two connections report a failed clean-up the same way each CompanyStation's
    // connections do.
    DMSynchro2.UniConnectionUpdateV8.on_notice = to_log;
    DMSynchro2.UniConnectionBaseRef.on_notice = to_log;
}

// Picks the application from the package: an alternative executable under the package's Data
// folder selects the second application, anything else the first. The log, the first-run offset
// and the company lists are then reset and the installation path is read from the registry. The
// version check runs last because it needs that path.
void TFMain::FormCreate() {
    // Dates, times and numbers are formatted by our own code as dd/mm/yyyy, hh:mm:ss and
    // with "." as decimal separator: no process-wide setting to make.
    DetectCDUpdate = std::filesystem::exists(updater_folder_ / "Data" / "Ardelis.exe")
                         ? TCDUpdate::tCdArdelis
                         : TCDUpdate::tCdTramex;
    Memo.clear();
    // Cleared so that the next BeginRun marks where the startup lines of the log end.
    first_run_start_.reset();
    SectionList.clear();
    AliasList.clear();
    // Empty when the registry gives no path; GiveApplicationPath has then already shown the
    // not-found box.
    gPath = GiveApplicationPath();
    // The not-found box asks for the folder: the button to choose it must be there.
    const bool path_selection = IsPathSelectionEnabled() || gPath.empty();
    change([&](MainFormControls& c) {
        c.cxTextEdit_Path = gPath;
        c.cxButton_PathSelect.visible = path_selection;
    });
    ReadCurrentVersion();
}

std::string TFMain::GiveApplicationPath() {
    // The application chosen by FormCreate decides which App Paths key of the local machine is
    // looked up.
    const bool ardelis = DetectCDUpdate == TCDUpdate::tCdArdelis;
    const std::string key =
        std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") +
        (ardelis ? "Ardelis.exe" : "Rivo.exe");
    std::string result;
    if (platform::registry_key_exists(platform::RegistryRoot::LocalMachine, key)) {
        // Set as soon as the key exists, but reset to none below when its Path value is missing or
        // empty.
        CurrentApplication = ardelis ? Application::Ardelis : Application::Tramex;
        result = platform::read_registry_string(platform::RegistryRoot::LocalMachine, key, "Path")
                     .value_or("");
    }
    // Covers both a missing key and a key without a usable Path value.
    if (result.empty()) {
        ui_.show_message(MessageKind::Error, InstallationNotFound);
        CurrentApplication = Application::None;
    }
    return result;
}

bool TFMain::IsPathSelectionEnabled() const {
    // True only when the current user's value reads exactly "1"; a missing value gives no string,
    // and so false.
    return platform::read_registry_string(platform::RegistryRoot::CurrentUser,
                                          "Software\\Kemra\\UpdateTramex",
                                          "EnablePathSelection") == "1";
}

void TFMain::ReadCurrentVersion() {
    // The label shows the second application alone, or both names together; any other
    // DetectCDUpdate value leaves it as it was.
    change([&](MainFormControls& c) {
        if (DetectCDUpdate == TCDUpdate::tCdArdelis)
            c.cxLabel_Logiciel = "Ardelis";
        else if (DetectCDUpdate == TCDUpdate::tCdTramex)
            c.cxLabel_Logiciel = "Tramex / Ardelis";
    });
    // Read from the executable's FileVersion resource and kept as text; UnattendedRunRefusal
    // treats an empty result as unreadable.
    CurrentVersion = GiveFileVersion(
        "FileVersion",
        InFolder(gPath, CurrentApplication == Application::Ardelis ? "Ardelis.exe" : "Rivo.exe"));
    change([&](MainFormControls& c) { c.cxLabel_CurrentVersion = CurrentVersion; });
    Memo.add("Version Courante : " + CurrentVersion);

    // Each version read resets the run kind to the taxes synchronisation; a run recomputes it from
    // the reference base's version.
    CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    change([&](MainFormControls& c) { c.cxLabel_SynchroBase = SynchroTaxesCaption; });

    // This method only ever disables the run button; re-enabling is left to its callers, as
    // PathChosen does before calling it.
    if (gPath.empty()) {
        // Nothing installed to be too old: the not-found box has said what to do.
        Memo.add("Aucune installation trouvée : choisissez le répertoire de l'application.",
                 LogColor::Red);
        change([](MainFormControls& c) { c.cxButton_Synchro.enabled = false; });
    } else if (version_below(CurrentVersion, MinimumVersion)) {
        Memo.add("La Synchronisation fonctionne à partir de la version 7.0.0.0 minimum.");
        Memo.add("Veuillez contacter Selvane pour plus de renseignements.");
        change([](MainFormControls& c) { c.cxButton_Synchro.enabled = false; });
    }
}

// The key names which string of the file's version resource is read.
std::string TFMain::GiveFileVersion(const std::string& key, const std::filesystem::path& file) {
    return platform::file_version_string(file, key);
}

void TFMain::PathChosen(const std::filesystem::path& folder) {
    // A new path starts from a clean log and forgets the previous run's times and reason, so Facts
    // describes nothing of the former installation.
    Memo.clear();
    first_run_start_.reset();
    run_started_.reset();
    reason_.reset();
    // The folder is accepted only when it holds the program executable; gPath keeps the path as
    // UTF-8 text.
    if (std::filesystem::exists(folder / "Rivo.exe")) {
        gPath = platform::path_to_utf8(folder);
        change([&](MainFormControls& c) {
            c.cxTextEdit_Path = gPath;
            c.cxButton_Synchro.enabled = true;
        });
        ReadCurrentVersion();
        return;
    }
    change([](MainFormControls& c) { c.cxButton_Synchro.enabled = false; });
    // The error code keeps is_directory from throwing; a folder that cannot be examined counts as
    // not found.
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        SetReason("install_dir_without_program",
                  "Le répertoire ne contient pas d'exécutable Rivo.exe\n" +
                      platform::path_to_utf8(folder));
    else
        SetReason("install_dir_not_found",
                  "Répertoire introuvable : " + platform::path_to_utf8(folder));
    // reason_ was set by one of the two branches just above, so it holds a value here.
    ui_.show_message(MessageKind::Error, reason_->text);
    change([](MainFormControls& c) { c.cxLabel_CurrentVersion.clear(); });
}

bool TFMain::InstalledVersionAllowsUnattendedRun() const {
    // By version order, not by text: as text, 10.0.0.0 would sort below 5.0.0.0.
    return !version_below(CurrentVersion, UnattendedMinimumVersion);
}

std::optional<RunReason> TFMain::UnattendedRunRefusal() const {
    // With no installation path, the run is refused with the same text as the not-found box.
    if (gPath.empty())
        return RunReason{"installation_not_found", InstallationNotFound};
    if (InstalledVersionAllowsUnattendedRun())
        return std::nullopt;
    // The refusal names the executable whose version was read, and tells an unreadable version
    // apart from one that is too old.
    const std::string program = platform::path_to_utf8(
        InFolder(gPath, CurrentApplication == Application::Ardelis ? "Ardelis.exe" : "Rivo.exe"));
    return RunReason{"installed_version_too_old",
                     CurrentVersion.empty()
                         ? "La version de " + program +
                               " ne peut pas être lue : la synchronisation sans fenêtre demande "
                               "la version " +
                               UnattendedMinimumVersion + " au moins."
                         : "La version installée (" + CurrentVersion + ", " + program +
                               ") est inférieure à " + UnattendedMinimumVersion +
                               " : la synchronisation sans fenêtre n'est pas possible."};
}

bool TFMain::StartsRunAtOnce(const std::vector<std::string>& arguments) const {
    // Only an exact, case-sensitive "/GO" as the first argument starts at once, and only on an
    // installation recent enough for an unattended run.
    return !arguments.empty() && arguments.front() == "/GO" &&
           InstalledVersionAllowsUnattendedRun();
}

void TFMain::SetBackUpChecked(bool checked) {
    change([&](MainFormControls& c) { c.cxCheckBox_BackUp = checked; });
}

void TFMain::SetPreviewChecked(bool checked) {
    change([&](MainFormControls& c) { c.cxCheckBox_Preview = checked; });
}

void TFMain::LoadSocietyList() {
    // The ini file depends on the application found. Company names are the keys of its society
    // section and each alias is that key's value, so AliasList[i] belongs to SectionList[i].
    AliasList.clear();
    CurrentIniFile =
        InFolder(gPath, CurrentApplication == Application::Ardelis ? "Ardelis.ini" : "Marlet.ini");
    const platform::IniFile ini(CurrentIniFile);
    std::vector<std::string> names =
        ini.has_section("society") ? ini.keys("society") : std::vector<std::string>{};
    // A missing section and an empty one both end here.
    if (names.empty())
        // The product's own words, then the file they are about.
        throw RunError("Fichier Ini introuvable !\n" + platform::path_to_utf8(CurrentIniFile));
    SectionList = std::move(names);
    for (const auto& name : SectionList)
        AliasList.push_back(ini.read_string("society", name, "ERROR"));
}

unsigned TFMain::SideBySide() const {
    // The option given replaces the setting, which is then not even read.
    const CompanyList companies{SectionList, AliasList, CurrentIniFile};
    // An explicit parallel_ option wins. Otherwise the stored setting is used, and without one the
    // default that DefaultSideBySideFor computes from the companies.
    const unsigned asked =
        parallel_ ? *parallel_
                  : settings::parallel_companies().value_or(DefaultSideBySideFor(companies));
    // Bounded by the number of listed companies and by one at least: 3 companies with 4 asked
    // gives 3, 12 with 4 asked gives 4, and an empty list gives 1.
    return static_cast<unsigned>(std::clamp<std::size_t>(AliasList.size(), 1, asked));
}

bool TFMain::SynchronizeSocieties() {
    // Copies: the stations are built on the worker threads.
    companies_.make_station = [clock = DMSynchro2.clock, preview = run_preview_,
                               progress = ui_.wants_progress(), &files = backup_](std::size_t) {
        return std::make_unique<CompanyStation>(clock, preview, progress, files);
    };
    // The company lists are copied into a CompanyList, and the run log heading is the base caption
    // currently shown.
    return companies_.SynchronizeSocieties(
        {SectionList, AliasList, CurrentIniFile}, controls_.cxLabel_SynchroBase,
        {CurrentSynchroBase, CheminTemp, run_preview_}, run_side_by_side_);
}

void TFMain::RebuildDictionary(const std::string& company) {
    // The list is reloaded from the ini file, so a company added since the last run is found.
    LoadSocietyList();
    const auto found = std::find(SectionList.begin(), SectionList.end(), company);
    if (found == SectionList.end())
        throw RunError("La société \"" + company + "\" n'est pas déclarée dans " +
                       platform::path_to_utf8(CurrentIniFile));
    const std::string& alias = AliasList[found - SectionList.begin()];
    // ConnectSociety returns false for a kind it does not recognise, with nothing connected.
    if (!companies_.ConnectSociety(CurrentIniFile, company, alias))
        throw RunError("La société \"" + company +
                       "\" n'est pas une base d'un type reconnu (Firebird ou SQL Server).");
    DictionaryGenerator generator(DMSynchro2, Memo, ui_);
    // Table items come first, then field items, both on the company connection just opened; that
    // connection is closed after both.
    generator.TableGenerateItems();
    generator.FieldGenerateItems();
    DMSynchro2.UniConnectionUpdateV8.disconnect();
}

void TFMain::LockButtons() {
    // Closing and choosing another path are refused while the run lasts; each ending path below
    // re-enables the buttons it allows.
    change([](MainFormControls& c) {
        c.cxButton_Synchro.enabled = false;
        c.cxButton_Close.enabled = false;
        c.cxButton_PathSelect.enabled = false;
    });
}

void TFMain::BeginRun(const db::DateTime& started, const std::string& outcome_text, bool preview) {
    // Run state is reset before anything can refuse, so a refused run reports its own start time
    // and reason and not the previous run's.
    run_started_ = started;
    run_finished_.reset();
    backup_made_ = false;
    reason_.reset();
    // run_start_ is the log line at which this run begins; the first run after startup also fixes
    // first_run_start_, the end of the startup lines Facts reports.
    run_start_ = Memo.lines().size();
    if (!first_run_start_)
        first_run_start_ = run_start_;
    outcome_text_ = outcome_text;
    // The run can be stopped until its summary is being written or EndedByError clears the flag.
    stoppable_ = true;
    undo_of_.clear();
    undo_results_.clear();
    run_preview_ = preview;
    journal_.reset();
    journal_file_.clear();
    // The journal is detached from the loop until StartJournal creates this run's own.
    companies_.SetJournal(nullptr);
    // Read-only company transactions: a write made by mistake is refused by the server.
    DMSynchro2.SetPreview(run_preview_);
    companies_.forget_results();
}

RunOutcome TFMain::cxButton_SynchroClick() {
    // The run's folders carry the day it started, even when it ends on the next one.
    const db::DateTime started = DMSynchro2.clock();
    // The preview follows the check box at the moment of the click.
    BeginRun(started, "Synchronisation en cours.", controls_.cxCheckBox_Preview);
    // An error that stops the run escapes from here: the report still says how it ended.
    const EndedByError ended_by_error{outcome_text_, stoppable_,
                                      "Synchronisation arrêtée par une erreur."};
    Memo.add_empty();
    if (run_preview_)
        Memo.add("Simulation : rien n'est écrit, ni dans les bases des sociétés ni dans le "
                 "fichier journal, et aucune sauvegarde n'est faite.",
                 LineStyle{LogColor::Blue, true, LineStyle::NormalSize});
    LockButtons();
    // Without a registry path, the path typed in the edit box is used and its version is read
    // before the run lock is taken in it.
    if (gPath.empty()) {
        gPath = controls_.cxTextEdit_Path;
        ReadCurrentVersion();
    }
    // Held to the end of the run, before the backup: a second run would re-stage the
    // reference copy under the first one's feet.
    const RunLock run_lock(InFolder(gPath, ""), started);
    // A lock held elsewhere refuses the run with the lock's own text, and all three buttons locked
    // above are re-enabled.
    if (!run_lock.held()) {
        SetReason("run_in_progress", run_lock.refusal());
        ui_.show_message(MessageKind::Error, reason_->text);
        change([](MainFormControls& c) {
            c.cxButton_Synchro.enabled = true;
            c.cxButton_Close.enabled = true;
            c.cxButton_PathSelect.enabled = true;
        });
        return RunOutcome::Refused;
    }
    platform::enter_installation_drive(platform::path_from_utf8(controls_.cxTextEdit_Path));
    ui_.process_events();
    // Without the package there is nothing to run: no backup, and no version to blame.
    if (const std::string missing = MissingPackageMessage(); !missing.empty()) {
        std::error_code ec;
        // The code tells a missing package folder apart from a folder without its reference base,
        // matching the two texts MissingPackageMessage gives.
        SetReason(std::filesystem::is_directory(updater_folder_, ec) ? "reference_base_not_found"
                                                                     : "package_not_found",
                  missing);
        add_red_lines(Memo, {missing});
        change([](MainFormControls& c) {
            c.cxButton_Synchro.enabled = true;
            c.cxButton_Close.enabled = true;
        });
        ui_.show_message(MessageKind::Error, missing);
        return RunOutcome::Refused;
    }
    // Nothing can be read or written without the Firebird client: refused before the backup
    // and the staging, which would otherwise be made for nothing.
    if (RefusedWithoutClient())
        return RunOutcome::Refused;

    // Every check that can refuse the run comes before the backup, which may take minutes:
    // the reference base, its version and the company list.
    CheminTemp = InFolder(gPath, "PrivTemp") / ("SynchroTaxes_" + yyyymmdd(started));
    {
        // A folder that cannot be made shows up as the staging's failed copy.
        std::error_code ec;
        std::filesystem::create_directories(CheminTemp, ec);
    }
    // Stays Refused unless a branch below sets it: the two refusal branches inside the try leave
    // it so.
    RunOutcome outcome = RunOutcome::Refused;
    try {
        // Copies the package's reference base into CheminTemp and reads back its version, the
        // connection result, any error and any package fault.
        const auto staged = reference_.PrepareReferenceBase(updater_folder_, CheminTemp);
        UpdateVersion = staged.version;
        // A failed connection only disables the button; the version check below still decides the
        // run.
        if (staged.connection_failed)
            change([](MainFormControls& c) { c.cxButton_Synchro.enabled = false; });

        // A version that cannot be compared counts as below the minimum, through version_below.
        const bool refused = version_below(UpdateVersion, MinimumVersion);
        CurrentSynchroBase = refused ? TSynchroBase::tSynchroUnknown : TSynchroBase::tSynchroTaxe;
        change([&](MainFormControls& c) {
            c.cxLabel_SynchroBase = refused ? InvalidSynchroCaption : SynchroTaxesCaption;
            c.cxLabel_UpdateVersion = UpdateVersion;
        });
        Memo.add("Version de Synchronisation : " + UpdateVersion + " - " +
                 controls_.cxLabel_SynchroBase);
        // A stop asked during the staging ends the run here, before the backup and before any
        // company.
        throw_if_stop_requested();

        if (refused) {
            const std::string reference_base =
                platform::path_to_utf8(updater_folder_ / "IBRivo.GDB");
            // The reason tells an unreadable base, with the staging's error when it has one, apart
            // from a base whose version is too old.
            if (UpdateVersion.empty())
                SetReason("reference_base_unreadable",
                          "La base de référence du paquet (" + reference_base +
                              ") ne peut pas être lue" +
                              (staged.error.empty() ? "." : " : " + staged.error));
            else
                SetReason("reference_version_too_old",
                          "La base de référence du paquet (" + reference_base +
                              ") est en version " + UpdateVersion + " : il faut la version " +
                              MinimumVersion + " au moins.");
            add_red_lines(Memo,
                          {"La version de Synchronisation ne fonctionne pas avec votre version.",
                           "Veuillez contacter Selvane pour plus de renseignements."});
            change([](MainFormControls& c) {
                c.cxButton_Synchro.enabled = false;
                c.cxButton_Close.enabled = true;
            });
            ui_.process_events();
        } else if (!staged.package_fault.empty()) {
            // A package fault refuses the run even with an accepted version; no company is
            // touched.
            SetReason("reference_base_incomplete", staged.package_fault + ".");
            add_red_lines(Memo, {reason_->text, "Aucune société n'a été modifiée : le paquet de "
                                                "mise à jour est à remplacer."});
            change([](MainFormControls& c) {
                c.cxButton_Synchro.enabled = false;
                c.cxButton_Close.enabled = true;
            });
            ui_.process_events();
        } else {
            // Throws a RunError when the company list cannot be used; only RunStopped is caught
            // here, so that error leaves the method and EndedByError records it.
            LoadSocietyList();
            // A setting that cannot be used stops the run before the backup.
            run_side_by_side_ = SideBySide();
            // The journal exists before the backup and the companies, so each company's schema
            // changes and written rows can be told to it.
            StartJournal(started);
            // The backup is skipped for a preview, which writes nothing.
            if (controls_.cxCheckBox_BackUp && !run_preview_) {
                // Not the installation's own: the run lock and the staged reference copy.
                backup_.left_out = {InFolder(gPath, RunLock::FileName), CheminTemp / "IBRivo.GDB"};
                backup_.Backup(platform::path_from_utf8(gPath), started.ymd());
                // A backup counts as made only when it left a folder, and Facts reports it only
                // then.
                backup_made_ = !backup_.last().folder.empty();
            }
            ui_.process_events();
            // A stop asked during the backup ends the run before any company is touched.
            throw_if_stop_requested();

            Memo.add_empty();
            Memo.add("Début de synchronisation.");
            Memo.add_empty();
            Memo.focus();
            ui_.process_events();
            // At most run_side_by_side_ companies are processed at once, each on its own station.
            const bool success = SynchronizeSocieties();
            // A preview ends with the preview text whatever success says; otherwise success or
            // errors choose the text.
            const std::string text = run_preview_ ? "Simulation terminée."
                                     : success    ? "Synchronisation terminée avec succès."
                                                  : "Mise à jour terminée avec des erreurs.";
            Memo.add_empty();
            Memo.add(Separator53);
            Memo.add(text);
            Memo.add(Separator53);
            Memo.add_empty();
            if (!success) {
                Memo.add_empty();
                Memo.add(Separator52);
            }
            // From here on the run can no longer be stopped, since the summary and the log file
            // describe a finished run.
            stoppable_ = false;
            AddSummary(Memo, companies_.results(), run_preview_);
            // Only a real run appends to the log file.
            if (!run_preview_)
                WriteLogFile();
            // The box names the companies to look at, so nobody has to search the log for them.
            ui_.show_message(success ? MessageKind::Information : MessageKind::Warning,
                             success ? text : ErrorOutcomeText(companies_.results(), run_preview_));
            change([](MainFormControls& c) {
                c.cxButton_Synchro.enabled = true;
                c.cxButton_Print.enabled = true;
                c.cxButton_Close.enabled = true;
            });
            outcome = success ? RunOutcome::Succeeded : RunOutcome::FinishedWithErrors;
            outcome_text_ = text;
        }
    } catch (const RunStopped&) {
        // A stop from any point of the try, the staging included, ends the run through
        // EndStoppedRun.
        EndStoppedRun();
        outcome = RunOutcome::Stopped;
    }

    // Only refusals reach here without an outcome text of their own: "Synchronisation refusée : "
    // followed by the reason, or a bare period when there is none.
    if (outcome == RunOutcome::Refused)
        outcome_text_ = "Synchronisation refusée" + (reason_ ? " : " + reason_->text : ".");
    std::error_code ignored;
    // The staged reference copy is removed on every path that reaches here, refused or not, and a
    // failed removal is ignored.
    std::filesystem::remove(CheminTemp / "IBRivo.GDB", ignored);
    run_finished_ = DMSynchro2.clock();
    if (journal_) {
        companies_.SetJournal(nullptr);
        // The journal is finished with the outcome text, and its file name is read again because
        // finishing may replace the file.
        journal_->finish(outcome_text_);
        journal_file_ = journal_->file(); // compressed when large
        journal_.reset();
    }
    return outcome;
}

bool TFMain::RefusedWithoutClient() {
    // Looks for the database client from the installation folder.
    const auto client = db::firebird::find_client(platform::path_from_utf8(gPath));
    if (client.found)
        return false;
    SetReason("client_not_found", client.refusal());
    add_red_lines(Memo, client.refusal_lines());
    // Only Synchro and Close are re-enabled; the path button stays as LockButtons left it.
    change([](MainFormControls& c) {
        c.cxButton_Synchro.enabled = true;
        c.cxButton_Close.enabled = true;
    });
    ui_.show_message(MessageKind::Error, client.refusal());
    return true;
}

void TFMain::EndStoppedRun() {
    const std::string text = "Synchronisation interrompue.";
    outcome_text_ = text;
    stoppable_ = false;
    SetReason("stopped_by_user",
              "Synchronisation interrompue à la demande de l'utilisateur : la table en cours "
              "d'écriture est restée telle qu'elle était, les tables et les sociétés suivantes "
              "n'ont pas été traitées.");
    Memo.add_empty();
    Memo.add(Separator53);
    Memo.add(text, LogColor::Red);
    Memo.add(Separator53);
    Memo.add_empty();
    // The summary covers the companies that were started, and the line below names those never
    // reached.
    AddSummary(Memo, companies_.results(), run_preview_);
    const auto& results = companies_.results();
    std::string untouched;
    // Results hold the companies started, in list order, so the rest of SectionList was never
    // reached: with 5 companies and 2 results, the last 3 are listed, separated by commas.
    for (std::size_t i = results.size(); i < SectionList.size(); ++i)
        untouched += (untouched.empty() ? "" : ", ") + SectionList[i];
    if (!untouched.empty())
        Memo.add("Sociétés non traitées : " + untouched, LogColor::Red);
    // The log file is named by the reference base's version: none, no file to name.
    if (!run_preview_ && !UpdateVersion.empty())
        WriteLogFile();
    // reason_ was set earlier in this method, so it holds a value.
    ui_.show_message(MessageKind::Warning, reason_->text);
    change([](MainFormControls& c) {
        c.cxButton_Synchro.enabled = true;
        c.cxButton_Print.enabled = true;
        c.cxButton_Close.enabled = true;
    });
}

void TFMain::SetReason(std::string code, std::string text) {
    // Replaces any previous reason: the code is for reports, the text for people.
    reason_ = RunReason{std::move(code), std::move(text)};
}

RunFacts TFMain::Facts() {
    RunFacts facts;
    // A run that never started was a preview if it was asked as one.
    facts.preview = run_started_ ? run_preview_ : controls_.cxCheckBox_Preview;
    const db::DateTime now = DMSynchro2.clock();
    // A run that has not started or finished reports the current time in its place.
    facts.started = run_started_.value_or(now);
    facts.finished = run_finished_.value_or(now);
    facts.computer = platform::computer_name();
    facts.installation = gPath;
    facts.package = platform::path_to_utf8(updater_folder_);
    facts.installed_version = CurrentVersion;
    facts.reference_version = UpdateVersion;
    // Backup details appear only when this run made one.
    if (backup_made_)
        facts.backup = backup_.last();
    facts.journal = journal_file_;
    facts.undo_of = undo_of_;
    // An undo reports its own per-company results; a synchronisation reports the loop's.
    facts.companies = undo_of_.empty() ? companies_.results() : undo_results_;
    facts.reason = reason_;
    facts.outcome_text = outcome_text_;
    // Without any run the whole log counts as startup lines, and the run's slice starts at its end
    // and is empty.
    facts.startup_lines = first_run_start_.value_or(Memo.lines().size());
    facts.log_start = run_started_ ? run_start_ : facts.startup_lines;
    return facts;
}

std::string TFMain::MissingPackageMessage() const {
    std::error_code ec;
    // The folder is checked first, so a missing folder is never reported as a missing reference
    // base.
    if (!std::filesystem::is_directory(updater_folder_, ec))
        return "Dossier de mise à jour introuvable : " + platform::path_to_utf8(updater_folder_);
    const auto reference_base = updater_folder_ / "IBRivo.GDB";
    if (!std::filesystem::is_regular_file(reference_base, ec))
        return "Base de référence introuvable : " + platform::path_to_utf8(reference_base);
    return {};
}

void TFMain::StartJournal(const db::DateTime& started, const std::string& undo_of) {
    // Retention is read before the new file is created, and applied after it with the new file's
    // name.
    const journal::Retention retention = journal::retention_setting();
    const std::filesystem::path folder = journal::folder_of(InFolder(gPath, ""));
    journal::RunHeader header{run_preview_, started,       platform::computer_name(),
                              gPath,        UpdateVersion, undo_of};
    // A preview also gets a journal file of its own. undo_of is empty for a synchronisation and
    // names the undone journal for an undo.
    journal_ = std::make_unique<journal::RunJournal>(
        journal::new_file(folder, started, run_preview_), header);
    journal_file_ = journal_->file();
    // From here on, each company's changes are told to this journal.
    companies_.SetJournal(journal_.get());
    journal::apply_retention(folder, retention, started, journal_file_);
}

void TFMain::WriteLogFile() {
    // The file name comes from the version shown in the label, made a plain name by
    // file_name_safe, so runs with the same reference version append to the same file.
    const std::filesystem::path file = InFolder(
        gPath, "Synchronisation V" + file_name_safe(controls_.cxLabel_UpdateVersion) + ".log");
    // The record is stamped when it is written: its date and time come from one reading.
    const db::DateTime now = DMSynchro2.clock();
    // A record is the date line, the time line, an empty line, the whole run log and a final line
    // feed.
    const std::string record =
        now.date_text() + "\n" + now.time_text() + "\n\n" + Memo.text() + "\n";

    // A record is whole or absent: a write cut short (a full disk) takes the file back to
    // its size before it, so that the next record does not follow half of this one.
    std::error_code error;
    // The size is taken before writing so that a failed write can be cut back to it; an error
    // reading either refuses before anything is written.
    const bool existed = std::filesystem::exists(file, error);
    const std::uintmax_t size_before = existed ? std::filesystem::file_size(file, error) : 0;
    if (error)
        throw RunError("Impossible de lire le fichier journal : " + platform::path_to_utf8(file));
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        if (!out)
            throw RunError("Impossible d'ouvrir le fichier journal : " +
                           platform::path_to_utf8(file));
        // Lines get carriage returns, and the text is converted from UTF-8 to Windows code page
        // 1252 before it is appended.
        out << platform::utf8_to_cp1252(crlf_lines(record));
        out.flush();
        out.close();
        // The stream state after the close reflects the open, the write, the flush and the close;
        // only a good state means the whole record went in.
        if (out) {
            ui_.process_events();
            return;
        }
    }
    // A partial record is undone: a file of 1000 bytes cut off at 1300 goes back to 1000, and a
    // file created by this write is removed.
    if (existed)
        std::filesystem::resize_file(file, size_before, error);
    else
        std::filesystem::remove(file, error);
    throw RunError("Impossible d'écrire le fichier journal : " + platform::path_to_utf8(file));
}

std::optional<std::filesystem::path> TFMain::LastRunJournal(std::vector<std::string>& companies) {
    companies.clear();
    // Without an installation there is no journal folder to look in.
    if (gPath.empty())
        return std::nullopt;
    const auto file = journal::last_run(journal::folder_of(InFolder(gPath, "")));
    // Company names come from indexing the plain text of the last run's journal.
    if (file)
        for (const auto& company : index_journal(journal::PlainJournal(*file).file()).companies)
            companies.push_back(company.name);
    return file;
}

std::optional<std::filesystem::path> TFMain::JournalToUndo(std::vector<std::string>& companies) {
    std::optional<std::filesystem::path> journal;
    // Any error while reading or indexing the journal is shown in a box and means there is nothing
    // to undo.
    try {
        journal = LastRunJournal(companies);
    } catch (const std::exception& e) {
        ui_.show_message(MessageKind::Error, e.what());
        return std::nullopt;
    }
    if (!journal)
        ui_.show_message(MessageKind::Information,
                         "Aucune synchronisation à annuler sur cette installation.");
    return journal;
}

void TFMain::EndButtons() {
    // Every button comes back, the path choice included.
    change([](MainFormControls& c) {
        c.cxButton_Synchro.enabled = true;
        c.cxButton_Print.enabled = true;
        c.cxButton_Close.enabled = true;
        c.cxButton_PathSelect.enabled = true;
    });
}

RunOutcome TFMain::UndoClick(const UndoRequest& request) {
    // The undo's preview is the request's dry run, not the check box.
    const db::DateTime started = DMSynchro2.clock();
    BeginRun(started, "Annulation en cours.", request.dry_run);
    const EndedByError ended_by_error{outcome_text_, stoppable_,
                                      "Annulation arrêtée par une erreur."};
    Memo.add_empty();
    if (run_preview_)
        Memo.add("Simulation de l'annulation : rien n'est écrit, ni dans les bases des sociétés "
                 "ni dans le fichier journal.",
                 LineStyle{LogColor::Blue, true, LineStyle::NormalSize});
    LockButtons();
    if (gPath.empty()) {
        gPath = controls_.cxTextEdit_Path;
        ReadCurrentVersion();
    }
    // Each refusal records its reason, logs it in red, shows it, restores the buttons, and sets
    // the outcome text and the end time; no journal has been started at any of them.
    const auto refuse = [&](std::string code, std::string text) {
        SetReason(std::move(code), std::move(text));
        add_red_lines(Memo, {reason_->text});
        ui_.show_message(MessageKind::Error, reason_->text);
        EndButtons();
        outcome_text_ = "Annulation refusée : " + reason_->text;
        run_finished_ = DMSynchro2.clock();
        return RunOutcome::Refused;
    };
    const RunLock run_lock(InFolder(gPath, ""), started);
    if (!run_lock.held())
        return refuse("run_in_progress", run_lock.refusal());

    const std::filesystem::path folder = journal::folder_of(InFolder(gPath, ""));
    std::filesystem::path file = request.journal;
    // When no journal is named, the last run's journal in the installation's journal folder is
    // undone.
    if (file.empty()) {
        const auto last = journal::last_run(folder);
        if (!last)
            return refuse("journal_not_found",
                          "Aucune synchronisation à annuler : aucun relevé des modifications "
                          "d'une synchronisation dans " +
                              platform::path_to_utf8(folder));
        file = *last;
    }
    const std::string name = platform::path_to_utf8(file.filename());
    journal::Header header;
    try {
        // Only the header is read at first, so undo_refusal can reject the journal before anything
        // else is opened.
        header = journal::read_header(file);
    } catch (const journal::Error& e) {
        return refuse("journal_unreadable", e.what());
    }
    if (const std::string refusal = undo_refusal(header, name); !refusal.empty())
        return refuse("undo_refused", refusal);
    // RefusedWithoutClient has already logged, shown and re-enabled, so only the undo's outcome
    // text is left to set.
    if (RefusedWithoutClient()) {
        outcome_text_ = "Annulation refusée : " + reason_->text;
        return RunOutcome::Refused;
    }
    LoadSocietyList();
    // A named company must still be declared in the ini file and, as checked below, must have been
    // changed by the journaled run.
    if (!request.company.empty() &&
        std::find(SectionList.begin(), SectionList.end(), request.company) == SectionList.end())
        return refuse("company_not_found", "La société \"" + request.company +
                                               "\" n'est pas déclarée dans " +
                                               platform::path_to_utf8(CurrentIniFile));
    // The undo reads its tables again by their place in the file: a compressed journal's
    // text is written out for as long as the undo lasts.
    std::optional<journal::PlainJournal> plain;
    try {
        plain.emplace(file);
    } catch (const journal::Error& e) {
        return refuse("journal_unreadable", e.what());
    }
    // The index lists, per company, what the journal recorded; it drives UndoCompanies.
    const JournalIndex index = index_journal(plain->file());
    if (!request.company.empty() &&
        std::none_of(index.companies.begin(), index.companies.end(),
                     [&](const JournalIndex::Company& c) { return c.name == request.company; }))
        return refuse("company_not_found", "La synchronisation du relevé " + name +
                                               " n'a rien changé dans la société \"" +
                                               request.company + "\" : il n'y a rien à annuler.");
    // The version reported for an undo is the one the undone run used.
    UpdateVersion = header.reference_version;
    change([&](MainFormControls& c) { c.cxLabel_UpdateVersion = UpdateVersion; });
    undo_of_ = name;
    // The undo writes its own journal, which names the journal it undoes.
    StartJournal(started, name);

    RunOutcome outcome = RunOutcome::Refused;
    try {
        Memo.add_empty();
        // The start stamp is read by fixed positions (year at 0, month at 5, day at 8, and the
        // eight characters of the time at 11) and shown as day/month/year.
        Memo.add("Début de l'annulation de la synchronisation du " + header.started.substr(8, 2) +
                 "/" + header.started.substr(5, 2) + "/" + header.started.substr(0, 4) + " à " +
                 header.started.substr(11, 8) + " (relevé " + name + ").");
        Memo.add_empty();
        Memo.focus();
        ui_.process_events();
        UndoCompanies(plain->file(), index, request);
        // Success needs every company to be Ok; an undo that processed no company counts as a
        // success.
        const bool success =
            std::all_of(undo_results_.begin(), undo_results_.end(), [](const CompanyResult& r) {
                return r.status == CompanyResult::Status::Ok;
            });
        const std::string text = std::string(run_preview_ ? "Simulation de l'annulation terminée"
                                                          : "Annulation terminée") +
                                 (success ? (run_preview_ ? "." : " avec succès.")
                                          : " avec des conflits ou des erreurs.");
        stoppable_ = false;
        Memo.add_empty();
        Memo.add(Separator53);
        Memo.add(text);
        Memo.add(Separator53);
        Memo.add_empty();
        AddUndoSummary(Memo, undo_results_, run_preview_);
        if (!run_preview_)
            WriteLogFile();
        ui_.show_message(success ? MessageKind::Information : MessageKind::Warning, text);
        outcome = success ? RunOutcome::Succeeded : RunOutcome::FinishedWithErrors;
        outcome_text_ = text;
    } catch (const RunStopped&) {
        // A stop still writes the summary of the companies reached and, outside a preview, the log
        // file.
        stoppable_ = false;
        outcome_text_ = "Annulation interrompue.";
        SetReason("stopped_by_user",
                  "Annulation interrompue à la demande de l'utilisateur : la table en cours est "
                  "restée telle qu'elle était, les suivantes n'ont pas été traitées.");
        Memo.add_empty();
        Memo.add(Separator53);
        Memo.add(outcome_text_, LogColor::Red);
        Memo.add(Separator53);
        AddUndoSummary(Memo, undo_results_, run_preview_);
        if (!run_preview_)
            WriteLogFile();
        ui_.show_message(MessageKind::Warning, reason_->text);
        outcome = RunOutcome::Stopped;
    }
    // The buttons come back after both endings of the try.
    EndButtons();
    run_finished_ = DMSynchro2.clock();
    if (journal_) {
        companies_.SetJournal(nullptr);
        journal_->finish(outcome_text_);
        journal_.reset();
    }
    return outcome;
}

void TFMain::UndoCompanies(const std::filesystem::path& file, const JournalIndex& index,
                           const UndoRequest& request) {
    for (const auto& company : index.companies) {
        // When a company is named, only that one is undone; otherwise each company the journal
        // recorded, in the journal's order.
        if (!request.company.empty() && company.name != request.company)
            continue;
        // A stop is honoured between companies; one inside a company's tables arrives as
        // RunStopped below.
        throw_if_stop_requested();
        // The result is added before anything can fail, so a company that fails or is stopped is
        // still reported.
        CompanyResult& result = undo_results_.emplace_back();
        result.name = company.name;
        Memo.add_empty();
        Memo.add("Gestion de la société : " + company.name, LogColor::Green);
        change([&](MainFormControls& c) { c.cxLabel_ProcessingSociety = company.name; });
        ui_.process_events();
        const auto found = std::find(SectionList.begin(), SectionList.end(), company.name);
        try {
            // A company no longer in the ini file fails on its own, and the others follow.
            if (found == SectionList.end())
                throw RunError("La société \"" + company.name + "\" n'est plus déclarée dans " +
                               platform::path_to_utf8(CurrentIniFile));
            if (!companies_.ConnectSociety(CurrentIniFile, company.name,
                                           AliasList[found - SectionList.begin()]))
                throw RunError("La société \"" + company.name +
                               "\" n'est pas une base d'un type reconnu (Firebird ou SQL Server).");
            result.kind = DMSynchro2.gTypeBase;
            const auto& settings = DMSynchro2.UniConnectionUpdateV8.settings;
            // A base of the InterBase kind is shown by its database alone, any other kind by its
            // server and database.
            result.database = DMSynchro2.gTypeBase == DatabaseKind::InterBase
                                  ? settings.database
                                  : settings.server + " / " + settings.database;
            CompanyUndo(DMSynchro2, Memo, file, run_preview_, journal_.get(), result).Undo(company);
        } catch (const RunStopped&) {
            // The stopped company is marked and disconnected before the stop ends the whole undo.
            result.status = CompanyResult::Status::Stopped;
            DMSynchro2.UniConnectionUpdateV8.disconnect();
            throw;
        } catch (const std::exception& e) {
            // Any other error fails this company only, and the loop moves on to the next one.
            result.status = CompanyResult::Status::Failed;
            result.error = e.what();
            add_red_lines(Memo, {e.what()});
        }
        // Each company's connection is closed before the next company is opened on the same data
        // module.
        DMSynchro2.UniConnectionUpdateV8.disconnect();
        ui_.process_events();
    }
    // Reached only when no stop ended the loop.
    change([](MainFormControls& c) { c.cxLabel_ProcessingSociety.clear(); });
}

std::filesystem::path TFMain::InFolder(const std::string& folder, const std::string& name) {
    // An empty folder stands for the root, so InFolder("", "x") gives "/x"; both parts are
    // converted from UTF-8.
    return (folder.empty() ? std::filesystem::path("/") : platform::path_from_utf8(folder)) /
           platform::path_from_utf8(name);
}

} // namespace synchro
