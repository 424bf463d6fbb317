#include "ui/main_window.h"

#include "platform/path_text.h"
#include "runlog/french_number.h"
#include "runlog/stop_request.h"
#include "ui/report_printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace synchro::ui {
namespace {

constexpr int DesignWidth = 556;
constexpr int DesignHeight = 504;
const QColor Background(246, 249, 255);

QColor color_of(LogColor color, const QColor& default_color) {
    switch (color) {
    case LogColor::Red:
        return QColor(255, 0, 0);
    case LogColor::Green:
        return QColor(0, 128, 0);
    case LogColor::Blue:
        return QColor(0, 0, 255);
    case LogColor::Default:
        break;
    }
    return default_color;
}

// The designed faces first, then metric-compatible ones where they are not installed, so
// that the captions keep the widths the fixed positions were laid out for.
QFont title_font() {
    QFont font;
    font.setFamilies({"Arial", "Liberation Sans"});
    font.setPixelSize(19);
    font.setBold(true);
    return font;
}

QLabel* title_label(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setFont(title_font());
    label->setStyleSheet("color: rgb(0, 0, 255); background: transparent;");
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(2);
    shadow->setColor(QColor(128, 128, 128));
    label->setGraphicsEffect(shadow);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLabel* label(QWidget* parent, const char* text, int x, int y) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setStyleSheet("background: transparent;");
    label->move(x, y);
    label->adjustSize();
    return label;
}

// A printer for the print button: the style's standard images have none, and an icon theme
// is not there on every system.
QIcon printer_icon() {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 70), 2));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(14, 4, 20, 16)); // the sheet going in
    QPainterPath body;
    body.addRoundedRect(QRectF(4, 18, 40, 18), 4, 4);
    painter.setBrush(QColor(120, 130, 150));
    painter.drawPath(body);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(12, 30, 24, 14)); // the printed sheet
    painter.setPen(QPen(QColor(90, 90, 100), 1.5));
    for (const int y : {35, 39})
        painter.drawLine(QPointF(16, y), QPointF(32, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 200, 90));
    painter.drawEllipse(QPointF(38, 24), 2, 2); // the power light
    painter.end();
    return QIcon(pixmap);
}

QPushButton* button(QWidget* parent, const char* text, const QIcon& icon) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    return button;
}

// The value right after its caption, one blank apart and on the same line, never left of
// its designed place: captions that end with their colon keep it.
void place_after(const QLabel* caption, QLabel* value, int design_x) {
    const int x = caption->x() + caption->width() + caption->fontMetrics().horizontalAdvance(' ');
    value->move(std::max(design_x, x), caption->y());
}

void set_text(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}

} // namespace

MainWindow::MainWindow(std::filesystem::path updater_folder, QWidget* parent,
                       bool installation_given)
    : QWidget(parent), form_(interaction_, std::move(updater_folder)) {
    interaction_.set_parent(this);
    buildControls();

    form_.Memo.on_append = [this](const LogLine& line) { appendLine(line); };
    form_.Memo.on_clear = [this] {
        Memo->clear();
        memo_empty_ = true;
    };
    form_.Memo.on_focus = [this] {
        Memo->setFocus();
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
    };
    form_.on_controls_changed = [this](const MainFormControls& controls) { render(controls); };
    // A stop asked for by a signal outside a run (or once the run it stopped is over) ends
    // the program, as the signal would have without us.
    auto* signal_watch = new QTimer(this);
    connect(signal_watch, &QTimer::timeout, this, [this] {
        if (!running_ && stop_requested()) {
            clear_stop_request();
            close();
        }
    });
    signal_watch->start(250);
    interaction_.on_progress = [this](const std::string& table, std::size_t done,
                                      std::size_t total) { showProgress(table, done, total); };
    // A stop asked for by a signal means the session or a scheduler ends the program: no
    // box waits for a click, and the window closes once the run has stopped.
    interaction_.silent_while = [] { return stop_requested(); };

    // Start-up's only box is the registry's missing installation.
    interaction_.set_silent(installation_given);
    form_.FormCreate();
    interaction_.set_silent(false);
    render(form_.controls());
}

MainWindow::~MainWindow() {
    // The core outlives nothing of ours: stop it from calling back into destroyed widgets.
    form_.ForgetRenderer();
    interaction_.on_progress = nullptr;
}

void MainWindow::buildControls() {
    setWindowTitle(QString::fromUtf8("Synchronisation des Bases Tramex / Ardelis"));
    resize(DesignWidth, DesignHeight);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    screen()->availableGeometry()));
    QFont font;
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans"});
    font.setPointSize(8);
    setFont(font);
    QPalette background = palette();
    background.setColor(QPalette::Window, Background);
    setPalette(background);
    setAutoFillBackground(true);

    cxLabel_Titre =
        title_label(this, "   Programme de Synchronisation des Bases du logiciel  ", 14, 0);
    cxLabel_Logiciel = title_label(this, "    Tramex / Ardelis    ", 169, 32);
    cxLabel_Path = label(this, "Répertoire de l'application :", 8, 72);
    cxTextEdit_Path = new QLineEdit(this);
    cxTextEdit_Path->setReadOnly(true);
    cxButton_PathSelect = new QPushButton(this);
    cxButton_PathSelect->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    cxButton_PathSelect->setIconSize(QSize(16, 16));
    cxButton_PathSelect->setCursor(Qt::PointingHandCursor);
    cxButton_PathSelect->setFlat(true);

    cxLabel1 = label(this, "Version Courante :", 8, 96);
    cxLabel_CurrentVersion = label(this, "  ", 99, 96);
    cxLabel_VS = label(this, "Version de Synchronisation :", 8, 112);
    cxLabel_UpdateVersion = label(this, "  ", 152, 114);
    cxLabel_SynchroBase = label(this, "", 226, 107);
    QFont synchro_font = cxLabel_SynchroBase->font();
    synchro_font.setPixelSize(16);
    cxLabel_SynchroBase->setFont(synchro_font);
    cxLabel_SynchroBase->setStyleSheet("color: rgb(0, 0, 255); background: transparent;");
    cxLabel3 = label(this, "Société en cours de traitement :", 8, 144);
    cxLabel_ProcessingSociety = label(this, "  ", 168, 144);
    cxLabel_Progress = label(this, "", 168, 144);
    cxProgressBar = new QProgressBar(this);
    cxProgressBar->setTextVisible(false);
    cxProgressBar->hide();

    cxCheckBox_BackUp = new QCheckBox(QString::fromUtf8("Faire une sauvegarde"), this);
    cxCheckBox_BackUp->setLayoutDirection(Qt::RightToLeft); // text on the left, box right
    cxCheckBox_BackUp->setChecked(true);
    cxCheckBox_BackUp->adjustSize();
    cxCheckBox_Preview = new QCheckBox(QString::fromUtf8("Simulation (aucune écriture)"), this);
    cxCheckBox_Preview->setLayoutDirection(Qt::RightToLeft);
    cxCheckBox_Preview->setToolTip(
        QString::fromUtf8("Parcourt toute la synchronisation sans rien écrire : ni sauvegarde, "
                          "ni modification des bases, ni fichier journal."));
    cxCheckBox_Preview->adjustSize();

    Memo = new QTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::Box);
    Memo->setLineWidth(1);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setFont(font);
    Memo->setPlainText("Memo"); // the design text, cleared at start-up

    cxButton_Synchro =
        button(this, "Synchronisation", style()->standardIcon(QStyle::SP_BrowserReload));
    cxButton_Print = button(this, "Impression du Rapport", printer_icon());
    cxButton_Close = button(this, "Quitter", style()->standardIcon(QStyle::SP_DialogCloseButton));
    cxButton_Undo =
        button(this, "Annuler la synchronisation…", style()->standardIcon(QStyle::SP_ArrowBack));
    cxButton_Undo->setIconSize(QSize(16, 16));
    cxButton_Undo->adjustSize();
    cxButton_Undo->resize(cxButton_Undo->width(), 25);
    buildChangesButton();
    placeControls();

    // Scrolling up during a run stops the view from following; back at the end, it follows.
    connect(Memo->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { memo_follows_ = value >= Memo->verticalScrollBar()->maximum(); });
    connect(cxButton_Synchro, &QPushButton::clicked, this, [this] { runSynchronisation(); });
    connect(cxButton_Print, &QPushButton::clicked, this, [this] { printReport(); });
    connect(cxButton_Close, &QPushButton::clicked, this, [this] { close(); });
    connect(cxButton_Undo, &QPushButton::clicked, this, [this] { undoLastRun(); });
    connect(cxButton_PathSelect, &QPushButton::clicked, this, [this] { choosePath(); });
    connect(cxCheckBox_BackUp, &QCheckBox::toggled, this,
            [this](bool checked) { form_.SetBackUpChecked(checked); });
    connect(cxCheckBox_Preview, &QCheckBox::toggled, this,
            [this](bool checked) { form_.SetPreviewChecked(checked); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void MainWindow::placeControls() {
    const int dx = width() - DesignWidth;
    const int dy = height() - DesignHeight;
    // The title, unanchored, stays centred as the window widens; the edition's name, whose
    // caption loses the design's padding blanks, is centred under it.
    cxLabel_Titre->move(14 + dx / 2, 0);
    cxLabel_Logiciel->move(cxLabel_Titre->geometry().center().x() - cxLabel_Logiciel->width() / 2,
                           32);
    place_after(cxLabel1, cxLabel_CurrentVersion, 99);
    place_after(cxLabel_VS, cxLabel_UpdateVersion, 152);
    place_after(cxLabel3, cxLabel_ProcessingSociety, 168);
    // Anchors: the path edit stretches right, the check box keeps its distance to the right
    // edge, the run log follows all four sides. The synchronisation button keeps to the
    // bottom left; the two others, anchored to the bottom only, keep their place relative to
    // the width and so move by half its change.
    cxTextEdit_Path->setGeometry(144, 70, 385 + dx, 21);
    cxButton_PathSelect->setGeometry(529 + dx, 71, 19, 19);
    cxCheckBox_BackUp->move(421 + dx, 142);
    // Above it, both boxes on the right edge: the row of the company being processed keeps
    // its width for the company's name.
    cxCheckBox_Preview->move(
        cxCheckBox_BackUp->geometry().right() - cxCheckBox_Preview->width() + 1, 124);
    // In the title's row, on the left, as the changes' button is on the right: every row
    // below is full.
    cxButton_Undo->setGeometry(8, 34, cxButton_Undo->width(), 25);
    Memo->setGeometry(8, 168, 538 + dx, 288 + dy);
    // A thin bar between the company's line and the log, as wide as the log.
    cxProgressBar->setGeometry(8, 160, 538 + dx, 6);
    cxButton_Synchro->setGeometry(16, 463 + dy, 130, 33);
    cxButton_Print->setGeometry(208 + dx / 2, 463 + dy, 161, 33);
    cxButton_Close->setGeometry(434 + dx / 2, 463 + dy, 105, 33);
    placeChangesButton();
    placeProgress();
}

void MainWindow::placeProgress() {
    const int blank = cxLabel_Progress->fontMetrics().horizontalAdvance(' ');
    // The company followed and its table's progress come first: the other companies in
    // progress, named after it, take only the room left.
    const QFontMetrics metrics = cxLabel_ProcessingSociety->fontMetrics();
    const qsizetype others = company_caption_.indexOf(QString::fromUtf8(AlsoInProgress));
    const QString followed = others < 0 ? company_caption_ : company_caption_.left(others);
    const int others_room = cxCheckBox_BackUp->x() - blank - cxLabel_ProcessingSociety->x() -
                            cxLabel_Progress->fontMetrics().horizontalAdvance(progress_) -
                            metrics.horizontalAdvance(followed);
    cxLabel_ProcessingSociety->setText(
        followed + (others < 0 ? QString()
                               : metrics.elidedText(company_caption_.mid(others), Qt::ElideRight,
                                                    std::max(0, others_room))));
    cxLabel_ProcessingSociety->adjustSize();
    // Read on from the company's name, as the run summary names a company's table.
    const int x = cxLabel_ProcessingSociety->x() + cxLabel_ProcessingSociety->width();
    const int room = std::max(0, cxCheckBox_BackUp->x() - blank - x);
    cxLabel_Progress->setText(
        cxLabel_Progress->fontMetrics().elidedText(progress_, Qt::ElideRight, room));
    cxLabel_Progress->adjustSize();
    cxLabel_Progress->move(x, cxLabel_ProcessingSociety->y());
}

void MainWindow::showProgress(const std::string& table, std::size_t done, std::size_t total) {
    // The last report of a table (every row done) clears it, so a table done before its
    // first report, too short to watch, never shows.
    const QString text =
        done < total ? ", " + QString::fromStdString(progress_text(table, done, total)) : QString();
    cxProgressBar->setVisible(done < total);
    if (done < total) {
        cxProgressBar->setRange(0, static_cast<int>(std::min<std::size_t>(total, INT_MAX)));
        cxProgressBar->setValue(static_cast<int>(std::min(done, total)));
    }
    if (text == progress_)
        return;
    progress_ = text;
    placeProgress();
}

void MainWindow::appendLine(const LogLine& line) {
    // A new line of the log starts a new step: the progress shown was the previous step's.
    showProgress({}, 0, 0);
    QTextCursor cursor(Memo->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(color_of(line.color, palette().color(QPalette::Text)));
    format.setFontWeight(line.bold ? QFont::Bold : QFont::Normal);
    format.setFontPointSize(line.point_size);
    if (!memo_empty_)
        cursor.insertBlock(QTextBlockFormat(), format);
    else
        cursor.setBlockCharFormat(format);
    cursor.insertText(QString::fromStdString(line.text), format);
    memo_empty_ = false;
    if (memo_follows_) {
        QScrollBar* bar = Memo->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void MainWindow::render(const MainFormControls& c) {
    set_text(cxLabel_Logiciel, c.cxLabel_Logiciel);
    set_text(cxLabel_CurrentVersion, c.cxLabel_CurrentVersion);
    set_text(cxLabel_UpdateVersion, c.cxLabel_UpdateVersion);
    set_text(cxLabel_SynchroBase, c.cxLabel_SynchroBase);
    company_caption_ = QString::fromStdString(c.cxLabel_ProcessingSociety);
    placeControls(); // the captions' widths changed
    cxTextEdit_Path->setText(QString::fromStdString(c.cxTextEdit_Path));
    for (auto [widget, state] :
         {std::pair{cxButton_Synchro, c.cxButton_Synchro},
          std::pair{cxButton_Print, c.cxButton_Print}, std::pair{cxButton_Close, c.cxButton_Close},
          std::pair{cxButton_PathSelect, c.cxButton_PathSelect}}) {
        widget->setEnabled(state.enabled);
        widget->setVisible(state.visible);
    }
    // Free when a run could start, and only then.
    cxButton_Undo->setEnabled(c.cxButton_Close.enabled && !running_);
    const QSignalBlocker quiet(cxCheckBox_BackUp);
    // A preview makes no backup: the box shows it unticked and greyed, and gives back the
    // user's choice once the preview box is cleared.
    cxCheckBox_BackUp->setChecked(c.cxCheckBox_BackUp && !c.cxCheckBox_Preview);
    cxCheckBox_BackUp->setEnabled(!c.cxCheckBox_Preview);
    const QSignalBlocker quiet_preview(cxCheckBox_Preview);
    cxCheckBox_Preview->setChecked(c.cxCheckBox_Preview);
}

RunOutcome MainWindow::runAtOnce() {
    return runGuarded([this] { return form_.cxButton_SynchroClick(); });
}

void MainWindow::undoLastRun() {
    std::vector<std::string> companies;
    const auto journal = form_.JournalToUndo(companies);
    if (!journal)
        return;
    std::optional<std::string> company;
    if (undo_choice_hook) {
        company = undo_choice_hook(companies);
    } else {
        QStringList items{QString::fromUtf8("Toutes les sociétés")};
        for (const auto& name : companies)
            items.push_back(QString::fromStdString(name));
        bool accepted = false;
        const QString question = QString::fromUtf8(
            (std::string(form_.controls().cxCheckBox_Preview
                             ? "Simuler l'annulation de la synchronisation"
                             : "Annuler la synchronisation") +
             " du relevé " + platform::path_to_utf8(journal->filename()) +
             " ?\nLes lignes modifiées depuis par un utilisateur restent telles quelles.\n\n"
             "Sociétés :")
                .c_str());
        const QString chosen = QInputDialog::getItem(this, QString::fromUtf8(ApplicationTitle),
                                                     question, items, 0, false, &accepted);
        if (accepted)
            company = chosen == items.front() ? std::string() : chosen.toStdString();
    }
    if (!company)
        return;
    UndoRequest request;
    request.journal = *journal;
    request.company = *company;
    request.dry_run = form_.controls().cxCheckBox_Preview;
    try {
        runGuarded([&] { return form_.UndoClick(request); });
    } catch (const std::exception& e) {
        interaction_.show_message(MessageKind::Error, e.what());
    }
}

RunOutcome MainWindow::runGuarded(const std::function<RunOutcome()>& work) {
    // A stop asked for during an earlier run is no reason to stop this one.
    clear_stop_request();
    running_ = true;
    cxButton_Undo->setEnabled(false);
    updateChangesButton();
    // A run that an error stopped leaves no table being written; a window closed during the
    // run closes once it has stopped.
    const auto after_run = qScopeGuard([this] {
        showProgress({}, 0, 0);
        running_ = false;
        updateChangesButton();
        if (close_after_run_ || stop_requested()) {
            clear_stop_request();
            interaction_.set_silent(false);
            close();
        }
        cxButton_Undo->setEnabled(form_.controls().cxButton_Close.enabled);
    });
    return work();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!running_) {
        event->accept();
        return;
    }
    event->ignore();
    if (close_after_run_)
        return;
    // Once the run's work is done there is nothing left to stop: it closes when it ends.
    if (form_.Stoppable() && !interaction_.ask(StopQuestion))
        return;
    close_after_run_ = true;
    // The user is leaving: no outcome box for a window about to close.
    interaction_.set_silent(true);
    request_stop();
}

void MainWindow::runSynchronisation() {
    try {
        runAtOnce();
    } catch (const std::exception& e) {
        interaction_.show_message(MessageKind::Error, e.what());
    }
}

int MainWindow::runProgram(const WindowOptions& options) {
    form_.SetParallel(options.parallel);
    bool folder_accepted = true;
    if (options.install_dir) {
        form_.PathChosen(*options.install_dir);
        // A refused folder must not let "/GO" run on the registry's installation.
        folder_accepted = form_.gPath == platform::path_to_utf8(*options.install_dir);
    }
    if (folder_accepted && form_.StartsRunAtOnce(options.arguments)) {
        try {
            runAtOnce();
        } catch (const std::exception& e) {
            // Outside the message loop nothing catches the error: report it and end.
            interaction_.show_message(MessageKind::Error, e.what());
            return 1;
        }
        // Closed during the run: no loop is running yet to end the program, and one started
        // now would wait for a window that is gone.
        if (!isVisible())
            return 0;
    }
    return QApplication::exec();
}

void MainWindow::printReport() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintSelection);
    const RunFacts run = form_.Facts();
    const QCheckBox* tax_detail = add_tax_detail_option(dialog, run);
    if (dialog.exec() != QDialog::Accepted)
        return;
    print_report(*Memo->document(), run, printer,
                 tax_detail->isChecked() ? tax_detail_lines(run) : std::vector<LogLine>{});
}

void MainWindow::choosePath() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString::fromUtf8("Sélectionnez un répertoire"), cxTextEdit_Path->text());
    if (folder.isEmpty())
        return;
    form_.PathChosen(platform::path_from_utf8(folder.toStdString()));
}

} // namespace synchro::ui
