#pragma once

#include "ui/qt_interaction.h"

#include <QDialog>
#include <filesystem>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace synchro::ui {

// The last run's changes, read from its journal: a tree company → table → row → column
// with the values before and after, the tax tables alone on demand, and the CSV export.
class ChangesDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr const char* Title = "Détail des modifications";

    ChangesDialog(std::filesystem::path journal, QtInteraction& interaction,
                  QWidget* parent = nullptr);

    const std::filesystem::path& journal() const { return journal_; }
    // Reads the journal again with the filter of the check box.
    void reload();
    // Writes the CSV export to `file`; a failure is shown in an error box. True when written.
    bool exportCsv(const std::filesystem::path& file);

    QLabel* source = nullptr;
    QCheckBox* taxTablesOnly = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* closeButton = nullptr;

  private:
    void chooseCsvFile();

    std::filesystem::path journal_;
    QtInteraction& interaction_;
};

} // namespace synchro::ui
