// The headless front end: one run, as "/GO" starts it, for schedulers and log collectors.

#include "app/main_form.h"
#include "app/run_report.h"
#include "platform/system.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

enum ExitStatus {
    Success = 0,
    FinishedWithErrors = 1,
    RefusedOrNotStarted = 2,
    Stopped = 3,
    BadUsage = 64,
};

class ConsoleInteraction : public synchro::Interaction {
  public:
    // Progress only on a terminal: a pipe or a file gets the messages alone.
    explicit ConsoleInteraction(bool terminal) : terminal_(terminal) {}

    void show_message(synchro::MessageKind kind, const std::string& text) override {
        const char* prefix = kind == synchro::MessageKind::Information ? "information"
                             : kind == synchro::MessageKind::Warning   ? "warning"
                                                                       : "error";
        std::cout.flush();
        std::cerr << prefix << ": " << text << std::endl;
    }
    bool wants_progress() const override { return terminal_; }
    void show_progress(const std::string& table, std::size_t done, std::size_t total) override {
        // One line rewritten in place, cleared once the table is done.
        std::cerr << "\r\033[K";
        if (done < total)
            std::cerr << table << " : " << done << " / " << total << " lignes";
        std::cerr.flush();
    }
    void process_events() override {}
    void set_busy(bool) override {}

  private:
    bool terminal_;
};

class LogPrinter {
  public:
    explicit LogPrinter(bool terminal) : terminal_(terminal) {}

    void print(const synchro::LogLine& line) const {
        if (!terminal_ || (line.color == synchro::LogColor::Default && !line.bold)) {
            std::cout << line.text << '\n';
        } else {
            std::cout << style(line) << line.text << "\033[0m\n";
        }
        std::cout.flush();
    }

  private:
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

int main(int argc, char** argv) {
    CLI::App app{"Synchronisation des taxes : met à jour les bases des sociétés sans fenêtre."};
    std::optional<std::string> package;
    std::optional<std::string> install_dir;
    bool no_backup = false;
    app.add_option("--package", package,
                   "Dossier du paquet de mise à jour (IBRivo.GDB, Data/Ardelis.exe)");
    app.add_option("--install-dir", install_dir, "Répertoire de l'application à synchroniser");
    app.add_flag("--no-backup", no_backup, "Ne pas faire de sauvegarde");
    std::optional<std::string> report_file;
    app.add_option("--report", report_file,
                   "Écrit le rapport de la synchronisation (JSON) dans ce fichier");
    std::optional<std::string> dictionary_company;
    app.add_option("--rebuild-dictionary", dictionary_company,
                   "Reconstruit les tables RbTable et RbField de la société nommée, sans "
                   "synchronisation");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return BadUsage;
    }

    ConsoleInteraction ui(synchro::platform::stderr_is_terminal());
    const LogPrinter printer(synchro::platform::stdout_is_terminal());
    std::optional<synchro::TFMain> form;
    // Every run ends here, whatever its outcome, so that its report is written once.
    const auto finish = [&](synchro::ReportOutcome outcome, int status) {
        if (!report_file || !form)
            return status;
        try {
            synchro::WriteRunReport(*report_file,
                                    synchro::RunReportJson(form->Facts(), outcome, status));
        } catch (const std::exception& e) {
            ui.show_message(synchro::MessageKind::Error, e.what());
            return static_cast<int>(Stopped);
        }
        return status;
    };
    try {
        form.emplace(ui, package ? std::filesystem::path(*package)
                                 : synchro::platform::executable_folder());
        form->Memo.on_append = [&](const synchro::LogLine& line) { printer.print(line); };
        form->FormCreate();
        if (install_dir) {
            form->PathChosen(*install_dir);
            // A refused folder must not fall back to the registry's installation.
            if (form->gPath != *install_dir)
                return finish(synchro::ReportOutcome::NotStarted, RefusedOrNotStarted);
        }
        if (dictionary_company) {
            form->RebuildDictionary(*dictionary_company);
            return Success;
        }
        form->SetBackUpChecked(!no_backup);
        if (!form->InstalledVersionAllowsUnattendedRun())
            return finish(synchro::ReportOutcome::NotStarted, RefusedOrNotStarted);

        switch (form->cxButton_SynchroClick()) {
        case synchro::RunOutcome::Succeeded:
            return finish(synchro::ReportOutcome::Success, Success);
        case synchro::RunOutcome::FinishedWithErrors:
            return finish(synchro::ReportOutcome::Errors, FinishedWithErrors);
        case synchro::RunOutcome::Refused:
            return finish(synchro::ReportOutcome::Refused, RefusedOrNotStarted);
        }
    } catch (const std::exception& e) {
        ui.show_message(synchro::MessageKind::Error, e.what());
        return finish(synchro::ReportOutcome::Stopped, Stopped);
    }
    return finish(synchro::ReportOutcome::Stopped, Stopped);
}
