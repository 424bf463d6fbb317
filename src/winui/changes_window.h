#pragma once

#include "app/run_report.h"
#include "winui/owned_window.h"
#include "winui/win_interaction.h"

#include <filesystem>

namespace synchro::winui {

// The last run's changes, read from its journal: a tree company → table → row → column
// (old -> new), the tax tables alone on demand, and the CSV export.
class ChangesWindow : public OwnedWindow {
  public:
    static constexpr const char* Title = "Détail des modifications";
    enum ControlId { IdTaxOnly = 300, IdTree, IdExport, IdClose };

    ChangesWindow(HWND owner, std::filesystem::path journal, WinInteraction& interaction);

    const std::filesystem::path& journal() const { return journal_; }
    // Reads the journal again with the filter of the check box.
    void reload();
    // Writes the CSV export to `file`; a failure is shown in an error box. True when written.
    bool export_csv(const std::filesystem::path& file);

    Label source;
    CheckBox tax_tables_only;
    TreeView tree;
    Button export_button, close_button;

  private:
    void on_command(int id, int notification) override;
    void on_size(int width, int height) override;
    void choose_csv_file();

    std::filesystem::path journal_;
    WinInteraction& interaction_;
};

// The print step: whether the report takes the tax tables' detail, ticked when the last run
// changed a tax table. `printing()` once "Imprimer…" was clicked.
class PrintStep : public OwnedWindow {
  public:
    enum ControlId { IdDetail = 400, IdPrint, IdCancel };

    PrintStep(HWND owner, const RunFacts& run);

    bool printing() const { return printing_; }
    bool with_detail() const { return with_detail_; }

    CheckBox detail;
    Button print_button, cancel_button;

  private:
    void on_command(int id, int notification) override;
    void on_size(int width, int height) override;

    bool printing_ = false;
    bool with_detail_ = false;
};

} // namespace synchro::winui
