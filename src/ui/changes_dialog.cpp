/*
 * Shows the changes recorded in a run's journal as a tree of company, table, row and column, with
 * before and after values, and exports them to CSV. The constructor builds the widgets, wires the
 * filter check box to reload, and calls reload once. Each reload rebuilds the whole tree from
 * journal::read_changes, so the journal path and the check box's state are its only inputs. A read
 * error replaces the heading with the error text and disables export until a later reload
 * succeeds.
 */
#include "ui/changes_dialog.h"

#include "journal/changes_view.h"
#include "platform/path_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace synchro::ui {
namespace {

// Every caption and value comes from the journal as UTF-8 and goes through this conversion.
QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Adds a child under parent, which takes ownership of it. The defaults leave the before and after
// columns empty for table, row and notice rows.
QTreeWidgetItem* item(QTreeWidgetItem* parent, const std::string& caption,
                      const std::string& before = {}, const std::string& after = {}) {
    auto* node = new QTreeWidgetItem(parent, {text(caption), text(before), text(after)});
    // A row's key may be longer than its column.
    node->setToolTip(0, text(caption));
    return node;
}

} // namespace

ChangesDialog::ChangesDialog(std::filesystem::path journal, QtInteraction& interaction,
                             QWidget* parent)
    : QDialog(parent), journal_(std::move(journal)), interaction_(interaction) {
    setWindowTitle(QString::fromUtf8(Title));
    resize(720, 520);
    source = new QLabel(this);
    source->setWordWrap(true);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    taxTablesOnly = new QCheckBox(QString::fromUtf8("Tables fiscales seulement"), this);
    taxTablesOnly->setToolTip(QString::fromUtf8("Taxe, TAXEPERIOD, LIBELLESFISCAUX et Timbre"));
    tree = new QTreeWidget(this);
    tree->setHeaderLabels({QString::fromUtf8("Modification"), QString::fromUtf8("Avant"),
                           QString::fromUtf8("Après")});
    tree->setUniformRowHeights(true);
    tree->header()->setStretchLastSection(true);
    tree->setColumnWidth(0, 380);
    tree->setColumnWidth(1, 140);
    exportButton = new QPushButton(QString::fromUtf8("Exporter en CSV…"), this);
    closeButton = new QPushButton(QString::fromUtf8("Fermer"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(taxTablesOnly);
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source);
    layout->addWidget(tree);
    layout->addLayout(buttons);

    connect(taxTablesOnly, &QCheckBox::toggled, this, [this] { reload(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { chooseCsvFile(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    reload();
}

void ChangesDialog::reload() {
    // Clearing first means a failed read leaves an empty tree, not the previous filter's rows.
    tree->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard restores the cursor on every exit, including the early return after a read error.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    journal::ChangesView view;
    try {
        view = journal::read_changes(journal_, {taxTablesOnly->isChecked()});
    } catch (const std::exception& e) {
        source->setText(text(e.what()));
        exportButton->setEnabled(false);
        return;
    }
    exportButton->setEnabled(true);
    std::string heading = "Relevé des modifications : " + platform::path_to_utf8(journal_);
    // A simulated run's journal gets a second heading line saying that nothing was written.
    if (view.preview)
        heading += "\nSimulation : ce qu'une synchronisation écrirait ; rien n'a été écrit.";
    source->setText(text(heading));

    for (const journal::CompanyChanges& company : view.companies) {
        auto* company_item = new QTreeWidgetItem(tree, {text(company.company)});
        QFont bold = company_item->font(0);
        bold.setBold(true);
        company_item->setFont(0, bold);
        for (const journal::TableChanges& table : company.tables) {
            QTreeWidgetItem* table_item = item(company_item, journal::table_caption(table));
            for (const journal::Entry& row : table.rows) {
                QTreeWidgetItem* row_item = item(table_item, journal::row_caption(row));
                for (const journal::ColumnChange& column : row.columns)
                    item(row_item, column.column, journal::or_empty(column.before),
                         journal::or_empty(column.after));
            }
            // Only when the journal left rows out does a last child under the table give their
            // count.
            if (table.not_shown > 0)
                item(table_item, journal::not_shown_text(table.not_shown));
        }
    }
    // A single top-level row explains an empty result, and its wording depends on whether the
    // filter is on.
    if (view.companies.empty())
        new QTreeWidgetItem(tree, {text(journal::no_change_text(taxTablesOnly->isChecked()))});
    tree->expandAll();
}

bool ChangesDialog::exportCsv(const std::filesystem::path& file) {
    const std::string error = journal::export_csv(journal_, file);
    // The return is true exactly when export_csv reported no error text.
    if (!error.empty())
        interaction_.show_message(MessageKind::Error, error);
    return error.empty();
}

void ChangesDialog::chooseCsvFile() {
    std::filesystem::path suggested = journal_;
    // For example, a journal named releve.jrn suggests releve.csv in the same folder.
    suggested.replace_extension(".csv");
    const QString file = QFileDialog::getSaveFileName(
        this, QString::fromUtf8("Exporter le détail des modifications"),
        text(platform::path_to_utf8(suggested)), QString::fromUtf8("Fichiers CSV (*.csv)"));
    // A cancelled save dialog returns an empty name, so nothing is exported.
    if (file.isEmpty())
        return;
    // The confirmation appears only after a successful write, because exportCsv has already shown
    // any failure.
    if (exportCsv(platform::path_from_utf8(file.toStdString())))
        interaction_.show_message(MessageKind::Information,
                                  "Détail des modifications exporté : " + file.toStdString());
}

} // namespace synchro::ui
