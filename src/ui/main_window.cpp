#include "ui/main_window.h"

#include "ui/report_printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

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

QPushButton* button(QWidget* parent, const char* text, QStyle::StandardPixmap icon) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(24, 24));
    return button;
}

void set_text(QLabel* label, const std::string& text) {
    label->setText(QString::fromStdString(text));
    label->adjustSize();
}

} // namespace

MainWindow::MainWindow(std::filesystem::path updater_folder, QWidget* parent)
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

    form_.FormCreate();
    render(form_.controls());
}

MainWindow::~MainWindow() {
    // The core outlives nothing of ours: stop it from calling back into destroyed widgets.
    form_.Memo.on_append = nullptr;
    form_.Memo.on_clear = nullptr;
    form_.Memo.on_focus = nullptr;
    form_.on_controls_changed = nullptr;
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

    cxCheckBox_BackUp = new QCheckBox(QString::fromUtf8("Faire une sauvegarde"), this);
    cxCheckBox_BackUp->setLayoutDirection(Qt::RightToLeft); // text on the left, box right
    cxCheckBox_BackUp->setChecked(true);
    cxCheckBox_BackUp->adjustSize();

    Memo = new QTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setFrameShape(QFrame::Box);
    Memo->setLineWidth(1);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setFont(font);
    Memo->setPlainText("Memo"); // the design text, cleared at start-up

    cxButton_Synchro = button(this, "Synchronisation", QStyle::SP_BrowserReload);
    cxButton_Print = button(this, "Impression du Rapport", QStyle::SP_FileIcon);
    cxButton_Close = button(this, "Quitter", QStyle::SP_DialogCloseButton);
    placeControls();

    connect(cxButton_Synchro, &QPushButton::clicked, this, [this] { runSynchronisation(); });
    connect(cxButton_Print, &QPushButton::clicked, this, [this] { printReport(); });
    connect(cxButton_Close, &QPushButton::clicked, this, [this] { close(); });
    connect(cxButton_PathSelect, &QPushButton::clicked, this, [this] { choosePath(); });
    connect(cxCheckBox_BackUp, &QCheckBox::toggled, this,
            [this](bool checked) { form_.SetBackUpChecked(checked); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void MainWindow::placeControls() {
    const int dx = width() - DesignWidth;
    const int dy = height() - DesignHeight;
    // Anchors: the path edit stretches right, the check box keeps its distance to the right
    // edge, the run log follows all four sides. The synchronisation button keeps to the
    // bottom left; the two others, anchored to the bottom only, keep their place relative to
    // the width and so move by half its change.
    cxTextEdit_Path->setGeometry(144, 70, 385 + dx, 21);
    cxButton_PathSelect->setGeometry(529 + dx, 71, 19, 19);
    cxCheckBox_BackUp->move(421 + dx, 142);
    Memo->setGeometry(8, 168, 538 + dx, 288 + dy);
    cxButton_Synchro->setGeometry(16, 463 + dy, 130, 33);
    cxButton_Print->setGeometry(208 + dx / 2, 463 + dy, 161, 33);
    cxButton_Close->setGeometry(434 + dx / 2, 463 + dy, 105, 33);
}

void MainWindow::appendLine(const LogLine& line) {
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
}

void MainWindow::render(const MainFormControls& c) {
    set_text(cxLabel_Logiciel, c.cxLabel_Logiciel);
    set_text(cxLabel_CurrentVersion, c.cxLabel_CurrentVersion);
    set_text(cxLabel_UpdateVersion, c.cxLabel_UpdateVersion);
    set_text(cxLabel_SynchroBase, c.cxLabel_SynchroBase);
    set_text(cxLabel_ProcessingSociety, c.cxLabel_ProcessingSociety);
    cxTextEdit_Path->setText(QString::fromStdString(c.cxTextEdit_Path));
    for (auto [widget, state] :
         {std::pair{cxButton_Synchro, c.cxButton_Synchro},
          std::pair{cxButton_Print, c.cxButton_Print}, std::pair{cxButton_Close, c.cxButton_Close},
          std::pair{cxButton_PathSelect, c.cxButton_PathSelect}}) {
        widget->setEnabled(state.enabled);
        widget->setVisible(state.visible);
    }
    const QSignalBlocker quiet(cxCheckBox_BackUp);
    cxCheckBox_BackUp->setChecked(c.cxCheckBox_BackUp);
}

void MainWindow::runSynchronisation() {
    try {
        form_.cxButton_SynchroClick();
    } catch (const std::exception& e) {
        interaction_.show_message(MessageKind::Error, e.what());
    }
}

int MainWindow::runProgram(const std::vector<std::string>& arguments) {
    if (form_.StartsRunAtOnce(arguments)) {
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
    if (dialog.exec() != QDialog::Accepted)
        return;
    print_report(*Memo->document(), printer);
}

void MainWindow::choosePath() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString::fromUtf8("Sélectionnez un répertoire"), cxTextEdit_Path->text());
    if (folder.isEmpty())
        return;
    form_.PathChosen(std::filesystem::path(folder.toStdString()));
}

} // namespace synchro::ui
