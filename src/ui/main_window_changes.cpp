// The main window's way to the last run's changes: its button and the dialog it opens.

#include "ui/changes_dialog.h"
#include "ui/main_window.h"

#include <QPushButton>
#include <QStyle>

namespace synchro::ui {

void MainWindow::buildChangesButton() {
    cxButton_Changes = new QPushButton(QString::fromUtf8("Détail des modifications…"), this);
    cxButton_Changes->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    cxButton_Changes->setToolTip(
        QString::fromUtf8("Les lignes et les valeurs que la dernière synchronisation a écrites "
                          "(ou qu'une simulation écrirait), avec l'export CSV."));
    cxButton_Changes->setEnabled(false);
    connect(cxButton_Changes, &QPushButton::clicked, this, [this] { showChanges(); });
}

void MainWindow::placeChangesButton() {
    // Right of the edition's name, under the title: the row of run buttons is full.
    constexpr int Width = 154;
    cxButton_Changes->setGeometry(width() - 8 - Width, 34, Width, 25);
}

void MainWindow::updateChangesButton() {
    std::error_code ec;
    const std::filesystem::path journal = form_.Facts().journal;
    cxButton_Changes->setEnabled(!running_ && !journal.empty() &&
                                 std::filesystem::exists(journal, ec));
}

void MainWindow::showChanges() {
    const std::filesystem::path journal = form_.Facts().journal;
    if (changes_dialog_ && changes_dialog_->journal() == journal) {
        changes_dialog_->raise();
        changes_dialog_->activateWindow();
        return;
    }
    if (changes_dialog_) // an earlier run's
        changes_dialog_->close();
    changes_dialog_ = new ChangesDialog(journal, interaction_, this);
    changes_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    changes_dialog_->show();
}

} // namespace synchro::ui
