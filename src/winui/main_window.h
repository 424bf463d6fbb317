#pragma once

#include "app/main_form.h"
#include "app/window_options.h"
#include "winui/controls.h"
#include "winui/win_interaction.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace synchro::winui {

class ChangesWindow;

// The main window: renders the core's state and run log, forwards its clicks to the core.
class MainWindow {
  public:
    // `installation_given`: the command line names the installation folder, which replaces
    // the registry's; an installation missing there is then no error.
    explicit MainWindow(std::filesystem::path updater_folder = platform::executable_folder(),
                        bool installation_given = false);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }
    TFMain& form() { return form_; }
    WinInteraction& interaction() { return interaction_; }
    int dpi() const { return dpi_; }

    // The run, as the "Synchronisation" button starts it: an error that stops the run is
    // shown in an error box and the window stays open.
    void runSynchronisation();
    // The program once the window is shown: the installation folder of the command line as
    // if chosen with the folder button, the run at once when the arguments ask for it (and
    // that folder was accepted), then the message loop while the window is open. Returns the
    // program's exit code.
    int runProgram(const WindowOptions& options);
    void printReport();
    void choosePath();
    // « Annuler la synchronisation… »: asks whether for every company or for one,
    // then takes the last run back as a run goes, its log in the window; with the
    // simulation box ticked, says what it would do.
    void undoLastRun();
    // The last run's changes in their window beside this one; the one already open is
    // brought forward.
    void showChanges();
    ChangesWindow* changesWindow() const { return changes_.get(); }

    enum ControlId {
        IdPath = 100,
        IdPathSelect,
        IdBackUp,
        IdPreview,
        IdMemo,
        IdProgress,
        IdSynchro,
        IdPrint,
        IdClose,
        IdUndo,
    };

    Label cxLabel_Titre, cxLabel_Logiciel, cxLabel_Path, cxLabel1, cxLabel_CurrentVersion,
        cxLabel_VS, cxLabel_UpdateVersion, cxLabel_SynchroBase, cxLabel3, cxLabel_ProcessingSociety;
    TextEdit cxTextEdit_Path;
    Button cxButton_PathSelect, cxButton_Synchro, cxButton_Print, cxButton_Close, cxButton_Undo;
    CheckBox cxCheckBox_BackUp, cxCheckBox_Preview;
    // "Détail des modifications…": enabled once a run (or a simulation) wrote its journal.
    Button cxButton_Changes;
    static constexpr int IdChanges = 200;
    RichLog Memo;
    // The table being written, while a long one is.
    ProgressBar progress;

  private:
    // A run or an undo: a stop goes to the run log, an error to an error box, and the
    // window closes when a close waited for the end.
    void runToEnd(const std::function<void()>& work);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void onCommand(int id, int notification);
    void onClose();
    HBRUSH onControlColour(HDC dc, HWND control);

    void buildControls();
    // Fonts and placement for a resolution: at start and when the window moves to a
    // monitor of another one.
    void applyDpi(int dpi);
    // Fixed positions of the design at 96 dpi, scaled, with the anchors applied.
    void placeControls();
    void placeOnScreen();
    int px(int design) const { return MulDiv(design, dpi_, 96); }
    void render(const MainFormControls& controls);
    void appendLine(const LogLine& line);
    void showProgress(std::size_t done, std::size_t total);
    RunOutcome runAtOnce();
    // A run or an undo, `work`, as the window runs it.
    RunOutcome runGuarded(const std::function<RunOutcome()>& work);
    void buildChangesButton();
    void placeChangesButton(int right);
    // Enabled when the last run has a journal and no run is going on.
    void updateChangesButton();

    HWND window_ = nullptr;
    int dpi_ = 96;
    HFONT font_ = nullptr;
    HFONT title_font_ = nullptr;
    HFONT synchro_font_ = nullptr;
    HBRUSH background_ = nullptr;
    HICON print_icon_ = nullptr;
    HICON folder_icon_ = nullptr;
    WinInteraction interaction_;
    TFMain form_;
    bool memo_empty_ = true;
    bool running_ = false;
    bool close_after_run_ = false;
    std::unique_ptr<ChangesWindow> changes_;
};

} // namespace synchro::winui
