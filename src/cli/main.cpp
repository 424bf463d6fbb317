// The headless front end: one run, as "/GO" starts it, for schedulers and log collectors.

#include "app/company_loop.h"
#include "app/main_form.h"
#include "app/run_report.h"
#include "app/window_options.h"
#include "journal/journal.h"
#include "platform/path_text.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "runlog/french_number.h"
#include "runlog/stop_request.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// BadUsage comes back only through usage_error. The help and version exits return CLI11's own
// code.
enum ExitStatus {
    Success = 0,
    FinishedWithErrors = 1,
    RefusedOrNotStarted = 2,
    StoppedByAnError = 3,
    StoppedByTheUser = 4,
    BadUsage = 64,
};

// CLI11 prints this below the option list of --help.
const char* const HelpFooter = R"(Codes de sortie :
  0   la synchronisation s'est terminée avec succès
  1   elle s'est terminée avec des erreurs
  2   refusée (base de référence trop ancienne, copie locale impossible, paquet ou base de
      référence introuvable) ou non lancée (version installée inférieure à 5.0.0.0,
      répertoire de l'application introuvable ou refusé)
  3   une erreur a arrêté la synchronisation
  4   la synchronisation a été interrompue (Ctrl+C, SIGINT, SIGTERM) : la table en cours
      d'écriture est restée telle qu'elle était ; un second signal arrête le programme
      sur-le-champ
  64  ligne de commande invalide
Une simulation (--dry-run) sort avec les codes de la synchronisation qu'elle simule.
Une annulation (--undo) sort avec les mêmes codes : 1 quand des lignes, modifiées depuis la
synchronisation ou utilisées ailleurs, sont restées telles quelles (conflits), 2 quand elle
est refusée (aucun relevé à annuler, relevé d'une simulation ou d'une annulation, société
inconnue, une synchronisation en cours).

Paramètres (variables d'environnement) :
  ISC_PASSWORD         mot de passe de l'administrateur Firebird
  SYNCHRO_CIPHER_KEY   clé des mots de passe SQL Server chiffrés (PasswordC)
  SYNCHRO_ODBC_DRIVER  pilote ODBC des sociétés SQL Server
  SYNCHRO_PARALLEL     nombre de sociétés traitées en même temps (1 à 64)
  SYNCHRO_REGISTRY     fichier qui tient lieu de base de registre (hors Windows)
  SYNCHRO_JOURNAL_KEEP relevés des modifications gardés : N (les N dernières
                       synchronisations, 100 par défaut) ou Nj (ceux des N derniers jours)

Chaque synchronisation, et chaque simulation, écrit le relevé de ses modifications dans le
dossier Modifications de l'application (--details l'affiche, --export-csv l'exporte).
Le journal de la synchronisation s'écrit sur la sortie standard ; chaque message s'écrit
sur la sortie d'erreur, sur une ligne : « information : », « avertissement : » ou
« erreur : ». Le rapport (--report) donne la raison d'un refus ou d'un arrêt (« reason »).)";

// Each message box as one line of stderr; the boxes raised while the installation is being
// looked up can be held back until the command line has had its say.
class ConsoleInteraction : public synchro::Interaction {
  public:
    // Progress only on a terminal: a pipe or a file gets the messages alone.
    explicit ConsoleInteraction(bool terminal) : terminal_(terminal) {}

    // While messages are held they are only queued. Otherwise newlines become spaces so each
    // message fills one stderr line. stdout is flushed first so that log lines and messages appear
    // in the order they were produced. The unaltered text is recorded for has_shown.
    void show_message(synchro::MessageKind kind, const std::string& text) override {
        if (holding_) {
            held_.push_back({kind, text});
            return;
        }
        std::string line = text;
        for (char& c : line)
            if (c == '\n')
                c = ' ';
        std::cout.flush();
        std::cerr << tag(kind) << line << std::endl;
        shown_.push_back(text);
    }
    // Whether a message box already said `text` (perhaps with a hint after it).
    bool has_shown(const std::string& text) const {
        // This is a prefix test because release may append a hint to a held message. A message
        // shown as text plus hint still counts as shown for the text alone.
        return std::any_of(shown_.begin(), shown_.end(),
                           [&](const std::string& shown) { return shown.starts_with(text); });
    }
    bool wants_progress() const override { return terminal_; }
    // "\r" returns to the start of the line and "\033[K" erases it. Once done reaches total
    // nothing follows the erase, so the next output starts on an empty line.
    void show_progress(const std::string& table, std::size_t done, std::size_t total) override {
        // One line rewritten in place, cleared once the table is done.
        std::cerr << "\r\033[K";
        if (done < total)
            std::cerr << synchro::progress_text(table, done, total);
        std::cerr.flush();
    }
    // The console has no event loop or busy cursor, so both calls do nothing.
    void process_events() override {}
    void set_busy(bool) override {}

    // Must be called before the messages to be held are raised; nothing is printed until release.
    void hold() { holding_ = true; }
    // Shows what was held back, `hint` added to the last message; or drops it.
    void release(bool show, const std::string& hint = {}) {
        // holding_ is cleared before the replay, so show_message prints the messages instead of
        // queueing them again. The queue is moved out and then cleared, so it is surely empty.
        // Example: two held messages plus a hint print the first unchanged and the second with the
        // hint. With show false both are dropped.
        holding_ = false;
        std::vector<Held> held = std::move(held_);
        held_.clear();
        if (!show)
            return;
        for (std::size_t i = 0; i < held.size(); ++i)
            show_message(held[i].kind, i + 1 == held.size() ? held[i].text + hint : held[i].text);
    }

    // The French tag that opens each line of stderr.
    static const char* tag(synchro::MessageKind kind) {
        // Error, and any value outside the three enumerators, reach the final return.
        switch (kind) {
        case synchro::MessageKind::Information:
            return "information : ";
        case synchro::MessageKind::Warning:
            return "avertissement : ";
        case synchro::MessageKind::Error:
            break;
        }
        return "erreur : ";
    }

  private:
    // A message waiting in the queue for release, kept with its kind so its tag is right when
    // shown.
    struct Held {
        synchro::MessageKind kind;
        std::string text;
    };
    bool terminal_;
    // True from hold until release.
    bool holding_ = false;
    std::vector<Held> held_;
    // Each text printed, before its newlines were replaced; has_shown searches it.
    std::vector<std::string> shown_;
};

// The French error of a command line that cannot be used, on stderr like the other messages.
int usage_error(const std::string& text) {
    // Printed with the same tag as an error message but outside ConsoleInteraction, so it is
    // neither held nor recorded. The caller returns BadUsage directly.
    std::cerr << ConsoleInteraction::tag(synchro::MessageKind::Error) << text << " (voir --help)"
              << std::endl;
    return BadUsage;
}

// Writes run log lines to stdout. It adds ANSI codes only when stdout is a terminal.
class LogPrinter {
  public:
    explicit LogPrinter(bool terminal) : terminal_(terminal) {}

    // A line with no colour and no bold gets no codes at all. A styled line ends with "\033[0m" so
    // its style does not carry over to the next line. Every line is flushed at once so it
    // interleaves correctly with stderr.
    void print(const synchro::LogLine& line) const {
        if (!terminal_ || (line.color == synchro::LogColor::Default && !line.bold)) {
            std::cout << line.text << '\n';
        } else {
            std::cout << style(line) << line.text << "\033[0m\n";
        }
        std::cout.flush();
    }

  private:
    // The bold code comes first and the colour code after it. A bold line with the Default colour
    // returns only the bold code.
    static std::string style(const synchro::LogLine& line) {
        std::string codes = line.bold ? "\033[1m" : "";
        switch (line.color) {
        case synchro::LogColor::Red:
            return codes + "\033[31m";
        case synchro::LogColor::Green:
            return codes + "\033[32m";
        case synchro::LogColor::Blue:
            return codes + "\033[34m";
        case synchro::LogColor::Default:
            break;
        }
        return codes;
    }

    bool terminal_;
};

} // namespace

// Checks the options, builds TFMain and lets it load the installation. It then runs one
// synchronisation, undo or dictionary rebuild and maps the outcome to an exit code.
int main(int argc, char** argv) {
    namespace platform = synchro::platform;
    platform::prepare_console();
    platform::use_utf8_character_type();
#ifdef LC_MESSAGES
    // The system's error texts in the user's language (Windows gives them so by itself).
    std::setlocale(LC_MESSAGES, "");
#endif

    CLI::App app{"Synchronisation des taxes : met à jour les bases des sociétés sans fenêtre.",
                 "synchro-taxes-cli"};
    // The trailing blanks give the French space before the colon that follows each label.
    app.get_formatter()->label("Usage", "Utilisation ");
    app.option_defaults()->group("Options ");
    app.footer(HelpFooter);
    app.set_help_flag("-h,--help", "Affiche cette aide et quitte");
    app.set_version_flag("--version", std::string("synchro-taxes-cli ") + SYNCHRO_VERSION,
                         "Affiche la version du programme et quitte");
    // Unknown words do not fail the parse. They collect in remaining() and are reported below.
    app.allow_extras();
    std::optional<std::string> package;
    std::optional<std::string> install_dir;
    bool no_backup = false;
    app.add_option("--package", package,
                   "Dossier du paquet de mise à jour (IBRivo.GDB, Data/Ardelis.exe) ; par "
                   "défaut celui du programme")
        ->type_name("DOSSIER");
    app.add_option("--install-dir", install_dir,
                   "Répertoire de l'application à synchroniser ; par défaut celui de la base "
                   "de registre")
        ->type_name("DOSSIER");
    app.add_flag("--no-backup", no_backup, "Ne pas faire de sauvegarde");
    bool dry_run = false;
    app.add_flag("--dry-run", dry_run,
                 "Simulation : parcourt toute la synchronisation sans rien écrire (ni "
                 "sauvegarde, ni base, ni fichier journal) et dit ce qu'elle ferait");
    std::optional<std::string> report_file;
    app.add_option("--report", report_file,
                   "Écrit le rapport de la synchronisation (JSON) dans ce fichier")
        ->type_name("FICHIER");
    bool details = false;
    app.add_flag("--details", details,
                 "Après le résumé, affiche le détail des modifications : lignes ajoutées, "
                 "colonnes modifiées (avant -> après), périodes utilisateur supprimées");
    std::optional<std::string> csv_file;
    app.add_option("--export-csv", csv_file,
                   "Écrit le détail des modifications dans ce fichier CSV (« ; », UTF-8), une "
                   "ligne par colonne modifiée")
        ->type_name("FICHIER");
    std::optional<std::string> parallel;
    app.add_option("--parallel", parallel,
                   "Nombre de sociétés traitées en même temps (1 : l'une après l'autre) ; par "
                   "défaut SYNCHRO_PARALLEL, sinon " +
                       std::to_string(synchro::DefaultSideBySide) +
                       " au plus, une de plus par société sur un serveur jusqu'à " +
                       std::to_string(synchro::DefaultSideBySideAtMost))
        ->type_name("N");
    std::optional<std::string> undo_journal;
    // expected(0, 1) lets --undo stand alone or take a journal path. count() below tells whether
    // it was given, even when it came without a value.
    auto* undo = app.add_option("--undo", undo_journal,
                                "Annule une synchronisation d'après son relevé des modifications "
                                "(par défaut la dernière de l'application) : anciennes valeurs "
                                "rétablies, lignes ajoutées supprimées, périodes utilisateur "
                                "rétablies ; une ligne modifiée depuis est laissée telle quelle "
                                "(conflit) ; avec --dry-run, dit ce qu'elle ferait")
                     ->expected(0, 1)
                     ->type_name("[RELEVÉ]");
    std::optional<std::string> company;
    app.add_option("--company", company, "Avec --undo : n'annule que pour cette société")
        ->type_name("SOCIÉTÉ");
    std::optional<std::string> dictionary_company;
    app.add_option("--rebuild-dictionary", dictionary_company,
                   "Reconstruit les tables RbTable et RbField de la société nommée, sans "
                   "synchronisation")
        ->type_name("SOCIÉTÉ");
    // As UTF-8 text: Windows passes main() its arguments in the ANSI code page.
    const std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
    // CLI11 takes char pointers. These point into arguments, which lives until main returns.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    // In CLI11 CallForHelp and CallForVersion are ParseError subclasses, so they must be caught
    // before the general case. app.exit prints the help or version and returns its code.
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ArgumentMismatch&) {
        // An option given without its value gets its own wording. Every other parse error gets the
        // generic one.
        return usage_error("une option attend une valeur qui manque");
    } catch (const CLI::ParseError&) {
        return usage_error("ligne de commande invalide");
    }
    // Only the first extra word is named. Example: "--foo" gives "option inconnue : --foo" and
    // "bar" gives "argument inattendu : bar".
    if (const auto extras = app.remaining(); !extras.empty()) {
        const std::string& first = extras.front();
        return usage_error(
            (first.starts_with("-") ? "option inconnue : " : "argument inattendu : ") + first);
    }

    // The count is checked after parsing so that a bad count exits 64 with the same wording as the
    // window's check.
    std::optional<unsigned> side_by_side;
    if (parallel) {
        try {
            side_by_side = synchro::parse_parallel(*parallel);
        } catch (const synchro::UsageError& e) {
            return usage_error(e.what());
        }
    }

    const bool undoing = undo->count() > 0;
    if (company && !undoing)
        return usage_error("--company ne s'applique qu'à --undo");
    // These checks run before any TFMain exists, so a rejected combination never touches the
    // installation.
    if (undoing && (dictionary_company || parallel || no_backup))
        return usage_error("--undo ne se combine ni avec --rebuild-dictionary, ni avec "
                           "--parallel, ni avec --no-backup");
    // The dictionary is rebuilt by writing it: there is nothing to simulate.
    if (dry_run && dictionary_company)
        return usage_error("--dry-run ne s'applique pas à --rebuild-dictionary");

    // Each stream is tested on its own. stderr decides whether progress lines are drawn and stdout
    // decides whether colours are used, so redirecting one stream leaves the other unchanged.
    ConsoleInteraction ui(platform::stderr_is_terminal());
    const LogPrinter printer(platform::stdout_is_terminal());
    // Stays empty if the constructor throws. finish then returns the bare status and writes no
    // report.
    std::optional<synchro::TFMain> form;
    // Every run ends here, whatever its outcome, so that its report is written once. A
    // refusal always says why on stderr, also when no message box said it.
    const auto finish = [&](synchro::ReportOutcome outcome, int status,
                            std::optional<synchro::RunReason> reason = std::nullopt) {
        if (!form)
            return status;
        synchro::RunFacts facts = form->Facts();
        // A reason passed by the caller replaces the one the run recorded.
        if (reason)
            facts.reason = reason;
        // For a refusal, stop or failure, the reason is printed unless a shown message already
        // began with it. Example: a run_error reason whose text the catch below has just shown is
        // not printed twice.
        if (facts.reason && outcome != synchro::ReportOutcome::Success &&
            outcome != synchro::ReportOutcome::Errors && !ui.has_shown(facts.reason->text))
            ui.show_message(synchro::MessageKind::Error, facts.reason->text);
        // The detail comes from the journal, as written: the rows the bases now hold.
        if (!facts.journal.empty() && (details || csv_file)) {
            // Runs only when the run left a journal. A failure while writing it turns Success into
            // 3 and leaves any other status as it was.
            try {
                if (details) {
                    std::cout << '\n';
                    synchro::journal::write_details(facts.journal, std::cout);
                    std::cout.flush();
                }
                if (csv_file)
                    synchro::journal::write_csv(facts.journal, platform::path_from_utf8(*csv_file));
            } catch (const std::exception& e) {
                ui.show_message(synchro::MessageKind::Error, e.what());
                status = status == Success ? static_cast<int>(StoppedByAnError) : status;
            }
        }
        if (!report_file)
            return status;
        // A report that cannot be written makes the exit code 3, even after a successful run.
        try {
            synchro::WriteRunReport(platform::path_from_utf8(*report_file),
                                    synchro::RunReportJson(facts, outcome, status));
        } catch (const std::exception& e) {
            ui.show_message(synchro::MessageKind::Error, e.what());
            return static_cast<int>(StoppedByAnError);
        }
        return status;
    };
    try {
        // The package folder comes from --package, or else is the program's own folder.
        form.emplace(ui,
                     package ? platform::path_from_utf8(*package) : platform::executable_folder());
        // Log lines reach stdout as they are appended, not at the end of the run.
        form->Memo.on_append = [&](const synchro::LogLine& line) { printer.print(line); };
        form->SetPreviewChecked(dry_run);
        form->SetParallel(side_by_side);
        // A folder given on the command line replaces the registry's: a registry without
        // an installation is then no error.
        ui.hold();
        // Messages raised here, while the installation is looked up, stay queued.
        form->FormCreate();
        // With --install-dir the queued messages are dropped, because the registry's installation
        // no longer matters. Without it they are shown. When no installation was found, the last
        // one ends with a hint to use --install-dir.
        ui.release(!install_dir,
                   form->gPath.empty() ? " Indiquez-le avec l'option --install-dir DOSSIER." : "");
        if (install_dir) {
            // The folder counts as accepted only if gPath ends up equal to it. Any other value is
            // treated as a refusal.
            form->PathChosen(platform::path_from_utf8(*install_dir));
            // A refused folder must not fall back to the registry's installation.
            if (form->gPath != *install_dir) {
                form->gPath = *install_dir;
                return finish(synchro::ReportOutcome::NotStarted, RefusedOrNotStarted);
            }
        }
        if (dictionary_company) {
            // Returns directly instead of through finish, so a rebuild writes no report, journal
            // detail or CSV.
            form->RebuildDictionary(*dictionary_company);
            return Success;
        }
        form->SetBackUpChecked(!no_backup);
        // A refusal found before the run starts exits 2 and carries its reason to finish.
        if (const auto refusal = form->UnattendedRunRefusal())
            return finish(synchro::ReportOutcome::NotStarted, RefusedOrNotStarted, refusal);

        // A signal asks the run to stop at its next safe point; a second one ends the process.
        platform::catch_stop_signals(synchro::request_stop);
        // Without values, --undo passes an empty path and --company an empty name.
        const auto outcome =
            undoing ? form->UndoClick({undo_journal ? platform::path_from_utf8(*undo_journal)
                                                    : std::filesystem::path(),
                                       company.value_or(""), dry_run})
                    : form->cxButton_SynchroClick();
        // Each of the four outcomes maps to both a report outcome and an exit code.
        switch (outcome) {
        case synchro::RunOutcome::Succeeded:
            return finish(synchro::ReportOutcome::Success, Success);
        case synchro::RunOutcome::FinishedWithErrors:
            return finish(synchro::ReportOutcome::Errors, FinishedWithErrors);
        case synchro::RunOutcome::Refused:
            return finish(synchro::ReportOutcome::Refused, RefusedOrNotStarted);
        case synchro::RunOutcome::Stopped:
            return finish(synchro::ReportOutcome::Stopped, StoppedByTheUser);
        }
    } catch (const std::exception& e) {
        // Any exception from construction, loading or the run is shown here. Because of that,
        // finish sees its text as already shown when it reports run_error with code 3.
        ui.show_message(synchro::MessageKind::Error, e.what());
        return finish(synchro::ReportOutcome::Failed, StoppedByAnError,
                      synchro::RunReason{"run_error", e.what()});
    }
    // Reached only when the outcome is none of the four values handled above.
    return finish(synchro::ReportOutcome::Failed, StoppedByAnError);
}
