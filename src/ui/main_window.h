#pragma once

#include "app/main_form.h"
#include "ui/changes_dialog.h"
#include "ui/qt_interaction.h"
#include "ui/startup.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace synchro::ui {

// The main window: renders the core's state and run log, forwards its clicks to the core.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    // `installation_given`: the command line names the installation folder, which replaces
    // the registry's; an installation missing there is then no error.
    explicit MainWindow(std::filesystem::path updater_folder = platform::executable_folder(),
                        QWidget* parent = nullptr, bool installation_given = false);
    ~MainWindow() override;

    TFMain& form() { return form_; }
    QtInteraction& interaction() { return interaction_; }

    // The run, as the "Synchronisation" button starts it: an error that stops the run is
    // shown in an error box and the window stays open.
    void runSynchronisation();
    // Raw run for "/GO": its errors go to the caller.
    RunOutcome runAtOnce();
    // The program once the window is shown: the installation folder of the command line as
    // if chosen with the folder button, the run at once when the arguments ask for it (and
    // that folder was accepted), then the message loop while the window is open. Returns the
    // program's exit code.
    int runProgram(const WindowOptions& options);
    void printReport();
    void choosePath();
    // « Annuler la synchronisation… »: asks which companies (all or one), then
    // takes the last run back as a run goes, its log in the window; with the simulation box
    // ticked, says what it would do.
    void undoLastRun();

    // Answers the undo's question instead of the user, for tests: none to give up, "" for
    // every company, else the company's name.
    static inline std::function<std::optional<std::string>(const std::vector<std::string>&)>
        undo_choice_hook;
    // The last run's changes in their dialog, opened beside the window; the dialog already
    // open is brought forward.
    void showChanges();
    ChangesDialog* changesDialog() const { return changes_dialog_; }

    QTextEdit* Memo = nullptr;
    QLabel* cxLabel_Titre = nullptr;
    QLabel* cxLabel_Logiciel = nullptr;
    QLabel* cxLabel_Path = nullptr;
    QLineEdit* cxTextEdit_Path = nullptr;
    QPushButton* cxButton_PathSelect = nullptr;
    QLabel* cxLabel1 = nullptr;
    QLabel* cxLabel_CurrentVersion = nullptr;
    QLabel* cxLabel_VS = nullptr;
    QLabel* cxLabel_UpdateVersion = nullptr;
    QLabel* cxLabel_SynchroBase = nullptr;
    QLabel* cxLabel3 = nullptr;
    QLabel* cxLabel_ProcessingSociety = nullptr;
    // The table being written and its rows done of rows to do, after the company's name,
    // while a long table is written; empty otherwise.
    QLabel* cxLabel_Progress = nullptr;
    // The same progress as a bar under the company's line; hidden outside a long table.
    QProgressBar* cxProgressBar = nullptr;
    QCheckBox* cxCheckBox_BackUp = nullptr;
    QCheckBox* cxCheckBox_Preview = nullptr;
    QPushButton* cxButton_Synchro = nullptr;
    QPushButton* cxButton_Print = nullptr;
    QPushButton* cxButton_Close = nullptr;
    QPushButton* cxButton_Undo = nullptr;
    // "Détail des modifications…": enabled once a run (or a simulation) wrote its journal.
    QPushButton* cxButton_Changes = nullptr;

    // The question asked when the window is closed during a run.
    static constexpr const char* StopQuestion =
        "Une synchronisation est en cours. Voulez-vous l'interrompre ?\n\nLa table en cours "
        "d'écriture sera laissée telle qu'elle était ; les tables déjà écrites sont conservées.";

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // During a run, asks whether to stop it; once it has stopped, the window closes.
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildControls();
    // Fixed positions of the design, with the anchors applied to the current size.
    void placeControls();
    // Whatever follows the company's name up to the check box, shortened to fit there.
    void placeProgress();
    void showProgress(const std::string& table, std::size_t done, std::size_t total);
    void appendLine(const LogLine& line);
    void render(const MainFormControls& controls);
    // A run or an undo, `work`, as the window runs it.
    RunOutcome runGuarded(const std::function<RunOutcome()>& work);
    void buildChangesButton();
    void placeChangesButton();
    // Enabled when the last run has a journal and no run is going on.
    void updateChangesButton();

    QtInteraction interaction_;
    TFMain form_;
    bool memo_empty_ = true;
    QString progress_;
    // The company caption as the core gave it; the label may show it shortened.
    QString company_caption_ = QStringLiteral("  ");
    // The log view keeps to its last line unless the user scrolled away from it.
    bool memo_follows_ = true;
    bool running_ = false;
    // The user closed the window during the run and agreed to stop it.
    bool close_after_run_ = false;
    QPointer<ChangesDialog> changes_dialog_;
};

} // namespace synchro::ui
