#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "ui/main_window.h"
#include "ui/report_printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace synchro::ui {
namespace {

struct ShownMessage {
    MessageKind kind;
    std::string text;
    bool synchro_enabled; // the Synchronisation button's state while the box is up
};

// A demo installation, the registry pointing at it, and a window on it whose message
// boxes are recorded instead of shown.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        demo_ = test::make_demo(folder_.path());
        registry_.emplace(demo_.registry_file);
        QtInteraction::message_hook = [this](MessageKind kind, const std::string& text) {
            messages_.push_back({kind, text, window_ && window_->cxButton_Synchro->isEnabled()});
        };
    }
    void TearDown() override { QtInteraction::message_hook = nullptr; }

    MainWindow& open_window() { return open_window(demo_.package_dir); }
    MainWindow& open_window(const std::filesystem::path& package) {
        window_ = std::make_unique<MainWindow>(package);
        window_->show();
        return *window_;
    }

    QTextBlock line_block(const QString& text) const {
        const QTextDocument* document = window_->Memo->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block.text() == text)
                return block;
        }
        return {};
    }

    test::TempFolder folder_{"synchro-ui"};
    devtools::DemoInstallation demo_;
    std::optional<test::RegistryFile> registry_;
    std::vector<ShownMessage> messages_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WindowTest, StartsWithTheControlsOfTheDesignAndTheVersionLine) {
    MainWindow& window = open_window();

    EXPECT_EQ(window.size(), QSize(556, 504));
    const std::vector<std::pair<QWidget*, QRect>> geometry = {
        {window.cxButton_Synchro, QRect(16, 463, 130, 33)},
        {window.cxButton_Print, QRect(208, 463, 161, 33)},
        {window.cxButton_Close, QRect(434, 463, 105, 33)},
        {window.Memo, QRect(8, 168, 538, 288)},
    };
    for (const auto& [widget, rect] : geometry)
        EXPECT_EQ(widget->geometry(), rect) << widget->metaObject()->className();

    EXPECT_EQ(window.cxButton_Synchro->text(), "Synchronisation");
    EXPECT_EQ(window.cxButton_Print->text(), "Impression du Rapport");
    EXPECT_EQ(window.cxButton_Close->text(), "Quitter");
    EXPECT_EQ(window.cxCheckBox_BackUp->text(), QString::fromUtf8("Faire une sauvegarde"));
    EXPECT_TRUE(window.cxCheckBox_BackUp->isChecked());
    EXPECT_EQ(window.cxLabel_Logiciel->text(), "Tramex / Ardelis");
    EXPECT_EQ(window.cxLabel_CurrentVersion->text(), "7.2.0.0");
    EXPECT_EQ(window.cxLabel_SynchroBase->text(), "Synchronisation des taxes");
    EXPECT_EQ(window.cxTextEdit_Path->text().toStdString(), demo_.install_dir.string());
    EXPECT_TRUE(window.cxButton_Synchro->isEnabled());
    EXPECT_TRUE(window.cxTextEdit_Path->isReadOnly());
    EXPECT_TRUE(window.Memo->isReadOnly());
    // The design text never shows: the log starts with the version line.
    EXPECT_EQ(window.Memo->toPlainText(), "Version Courante : 7.2.0.0");
    EXPECT_TRUE(messages_.empty());
}

// Resizing follows the anchors of the design: the check box keeps its distance to the right
// edge, the two buttons anchored to the bottom only move by half the width change.
TEST_F(WindowTest, ResizingMovesTheControlsByTheirAnchors) {
    MainWindow& window = open_window();
    EXPECT_EQ(window.cxCheckBox_BackUp->pos(), QPoint(421, 142));
    const int title_x = window.cxLabel_Titre->x();
    window.resize(556 + 100, 504 + 40);
    EXPECT_EQ(window.cxLabel_Titre->x(), title_x + 50) << "the title stays centred";
    EXPECT_NEAR(window.cxLabel_Logiciel->geometry().center().x(),
                window.cxLabel_Titre->geometry().center().x(), 1);
    const std::vector<std::pair<QWidget*, QRect>> geometry = {
        {window.cxButton_Synchro, QRect(16, 503, 130, 33)},
        {window.cxButton_Print, QRect(258, 503, 161, 33)},
        {window.cxButton_Close, QRect(484, 503, 105, 33)},
        {window.Memo, QRect(8, 168, 638, 328)},
        {window.cxTextEdit_Path, QRect(144, 70, 485, 21)},
    };
    for (const auto& [widget, rect] : geometry)
        EXPECT_EQ(widget->geometry(), rect) << widget->metaObject()->className();
    EXPECT_EQ(window.cxCheckBox_BackUp->pos(), QPoint(521, 142));
}

// The core sets the cursor rather than stacking it: a step that says it is no longer busy
// (a failed table, the driver closing) gives the default cursor back even inside the run.
TEST(QtInteraction, NotBusyRestoresTheDefaultCursorAtOnce) {
    QtInteraction ui;
    ui.set_busy(true);
    ui.set_busy(true);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.set_busy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ui.set_busy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ui.set_busy(true);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    ui.set_busy(false);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, OpensCentredOnTheScreen) {
    MainWindow& window = open_window();
    const QRect screen = window.screen()->availableGeometry();
    ASSERT_GT(screen.width(), window.width());
    EXPECT_EQ(window.geometry().center(), screen.center());
}

TEST_F(WindowTest, MissingInstallationShowsTheErrorBoxAndLocksTheRun) {
    test::write_file(demo_.registry_file, "");
    MainWindow& window = open_window();

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].kind, MessageKind::Error);
    EXPECT_EQ(messages_[0].text, "Répertoire d'installation non trouvé, veuillez entrer le "
                                 "chemin d'accès à Tramex ou Ardelis.");
    EXPECT_FALSE(window.cxButton_Synchro->isEnabled());
    EXPECT_TRUE(window.cxTextEdit_Path->text().isEmpty());
    // The box asks for the folder: the button to choose it is there.
    EXPECT_TRUE(window.cxButton_PathSelect->isVisible());
    EXPECT_TRUE(window.cxButton_PathSelect->isEnabled());
}

TEST_F(WindowTest, MissingPackageShowsTheFrenchBoxNamingThePathAndNoVersionLines) {
    const auto package = folder_.path() / "paquet-vide";
    std::filesystem::create_directories(package);
    MainWindow& window = open_window(package);
    window.cxCheckBox_BackUp->setChecked(false);

    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);

    const std::string expected =
        "Base de référence introuvable : " + (package / "IBRivo.GDB").string();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].kind, MessageKind::Error);
    EXPECT_EQ(messages_[0].text, expected);
    const QString log = window.Memo->toPlainText();
    EXPECT_TRUE(log.contains(QString::fromStdString(expected))) << log.toStdString();
    EXPECT_FALSE(log.contains("Version de Synchronisation")) << log.toStdString();
    EXPECT_FALSE(log.contains("ne fonctionne pas avec votre version")) << log.toStdString();
    EXPECT_TRUE(window.cxButton_Synchro->isEnabled());
}

// The window takes the headless front end's folders after "/GO" and runs on them to the end.
TEST_F(WindowTest, GoWithPackageAndInstallationFoldersRunsToSuccess) {
    test::write_file(demo_.registry_file, ""); // the folders come from the command line only
    const WindowOptions options =
        parse_window_arguments({"/GO", "--package", demo_.package_dir.string(), "--install-dir",
                                demo_.install_dir.string()});
    ASSERT_TRUE(options.package && options.install_dir);
    EXPECT_EQ(*options.package, demo_.package_dir);
    window_ = std::make_unique<MainWindow>(*options.package, nullptr, true);
    MainWindow& window = *window_;
    window.show();
    window.cxCheckBox_BackUp->setChecked(false);
    QtInteraction::message_hook = [&](MessageKind kind, const std::string& text) {
        messages_.push_back({kind, text, window.cxButton_Synchro->isEnabled()});
        if (kind == MessageKind::Information)
            window.close(); // ends the program once the run is over
    };

    EXPECT_EQ(window.runProgram(options), 0);
    // The registry's missing installation is no error: the command line gave one.
    ASSERT_EQ(messages_.size(), 1u) << (messages_.empty() ? "" : messages_.front().text);
    EXPECT_EQ(messages_.back().kind, MessageKind::Information);
    EXPECT_EQ(messages_.back().text, "Synchronisation terminée avec succès.");
    EXPECT_EQ(window.cxTextEdit_Path->text().toStdString(), demo_.install_dir.string());
    EXPECT_TRUE(window.Memo->toPlainText().contains(
        QString::fromUtf8("Synchronisation terminée avec succès.")));
}

TEST(WindowArguments, UnknownOptionsAndMissingFoldersAreRefused) {
    const WindowOptions plain = parse_window_arguments({"/GO", "autre"});
    EXPECT_FALSE(plain.package || plain.install_dir);
    EXPECT_EQ(plain.arguments, (std::vector<std::string>{"/GO", "autre"}));
    for (const auto& [arguments, error] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"/GO", "--paquet", "x"}, "Option inconnue : --paquet"},
             {{"--package"}, "L'option --package attend un nom de dossier."},
             {{"--install-dir", "--package", "x"},
              "L'option --install-dir attend un nom de dossier."}}) {
        try {
            parse_window_arguments(arguments);
            ADD_FAILURE() << error;
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), error);
        }
    }
}

TEST(WindowTranslation, StandardButtonsSpeakFrench) {
    ASSERT_TRUE(install_french_translations(*QCoreApplication::instance()));
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Annuler");
}

// Captions that end with their colon get one blank before their value, on the same line.
TEST_F(WindowTest, VersionValuesSitOneBlankAfterTheirCaptionsOnTheSameLine) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    ASSERT_FALSE(window.cxLabel_UpdateVersion->text().trimmed().isEmpty());

    for (const auto& [caption, value] :
         {std::pair{window.cxLabel1, window.cxLabel_CurrentVersion},
          std::pair{window.cxLabel_VS, window.cxLabel_UpdateVersion}}) {
        EXPECT_TRUE(caption->text().endsWith(":")) << caption->text().toStdString();
        EXPECT_EQ(value->y(), caption->y()) << caption->text().toStdString();
        const int gap = value->x() - (caption->x() + caption->width());
        EXPECT_GE(gap, caption->fontMetrics().horizontalAdvance(' '))
            << caption->text().toStdString();
    }
    EXPECT_LT(window.cxLabel_UpdateVersion->geometry().right(), window.cxLabel_SynchroBase->x());
}

// The log view follows the run to its outcome line, unless the user scrolled up meanwhile.
TEST_F(WindowTest, LogViewFollowsTheLastLineUnlessScrolledUp) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);

    QScrollBar* bar = window.Memo->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the run's log fits in the view: nothing to follow";
    EXPECT_EQ(bar->value(), bar->maximum());
    const QRect last_line =
        window.Memo->cursorRect(QTextCursor(window.Memo->document()->lastBlock()));
    EXPECT_TRUE(window.Memo->viewport()->rect().intersects(last_line));

    bar->setValue(0);
    for (int i = 0; i < 50; ++i)
        window.form().Memo.add("Ligne " + std::to_string(i));
    EXPECT_EQ(bar->value(), 0) << "the user's place was taken away";

    bar->setValue(bar->maximum());
    for (int i = 0; i < 50; ++i)
        window.form().Memo.add("Suite " + std::to_string(i));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, RunFromTheButtonRendersTheLogAndUnlocksOnlyAfterTheOutcomeBox) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);

    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);

    ASSERT_FALSE(messages_.empty());
    const ShownMessage& outcome = messages_.back();
    EXPECT_EQ(outcome.kind, MessageKind::Information) << outcome.text;
    EXPECT_EQ(outcome.text, "Synchronisation terminée avec succès.");
    EXPECT_FALSE(outcome.synchro_enabled);
    EXPECT_TRUE(window.cxButton_Synchro->isEnabled());
    EXPECT_TRUE(window.cxButton_Close->isEnabled());
    EXPECT_FALSE(window.cxButton_PathSelect->isEnabled());

    // The window shows what the core logged, line for line, with its colours and weight.
    EXPECT_EQ(window.Memo->toPlainText().toStdString(), window.form().Memo.text());
    const QTextBlock heading = line_block(QString::fromUtf8("Gestion de la société : ") +
                                          QString::fromStdString("Domaine des Tilleuls"));
    ASSERT_TRUE(heading.isValid());
    EXPECT_EQ(heading.charFormat().foreground().color(), QColor(0, 128, 0));
    const QTextBlock reference = line_block("Synchronisation des tables de référence");
    ASSERT_TRUE(reference.isValid());
    EXPECT_EQ(reference.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
    const QTextBlock synchro_kind = line_block("Synchronisation des taxes");
    ASSERT_TRUE(synchro_kind.isValid());
    EXPECT_EQ(synchro_kind.begin().fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(synchro_kind.begin().fragment().charFormat().fontPointSize(), 10);
}

// "Simulation (aucune écriture)" beside the backup box: ticked, the backup box is greyed out
// and the run writes nothing, neither the backup it asks for nor any company row nor the log
// file; unticked again, the next run is a real one.
TEST_F(WindowTest, ThePreviewBoxRunsASimulationThatWritesNothing) {
    MainWindow& window = open_window();
    EXPECT_EQ(window.cxCheckBox_Preview->text(), QString::fromUtf8("Simulation (aucune écriture)"));
    EXPECT_FALSE(window.cxCheckBox_Preview->isChecked());
    EXPECT_TRUE(window.cxCheckBox_BackUp->isChecked());
    EXPECT_LE(window.cxCheckBox_Preview->geometry().bottom(), window.cxCheckBox_BackUp->y());
    EXPECT_EQ(window.cxCheckBox_Preview->geometry().right(),
              window.cxCheckBox_BackUp->geometry().right());
    std::vector<std::map<std::string, std::vector<std::string>>> before;
    for (const auto& base : demo_.company_bases)
        before.push_back(test::dump_base(base));

    window.cxCheckBox_Preview->click();
    EXPECT_TRUE(window.form().controls().cxCheckBox_Preview);
    EXPECT_FALSE(window.cxCheckBox_BackUp->isEnabled());
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);

    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().kind, MessageKind::Information);
    EXPECT_EQ(messages_.back().text, "Simulation terminée.");
    EXPECT_NE(window.Memo->toPlainText().indexOf("\nSimulation terminée.\n"), -1);
    for (std::size_t i = 0; i < demo_.company_bases.size(); ++i)
        EXPECT_EQ(test::dump_base(demo_.company_bases[i]), before[i]);
    for (const auto& entry : std::filesystem::directory_iterator(demo_.install_dir))
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        EXPECT_EQ(entry.path().filename().string().find("BackupTramex"), std::string::npos);

    window.cxCheckBox_Preview->click();
    EXPECT_TRUE(window.cxCheckBox_BackUp->isEnabled());
    window.cxCheckBox_BackUp->setChecked(false);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    EXPECT_EQ(messages_.back().text, "Synchronisation terminée avec succès.");
    EXPECT_NE(test::dump_base(demo_.company_bases[0]), before[0]);
}

TEST_F(WindowTest, ClosingTheWindowDuringTheRunOfGoEndsTheProgram) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    QObject guard; // cancels the probe below when the test ends
    bool loop_entered = false;
    QtInteraction::message_hook = [&](MessageKind kind, const std::string& text) {
        messages_.push_back({kind, text, window.cxButton_Synchro->isEnabled()});
        if (kind == MessageKind::Information) {
            // The user closes the window while the outcome box is up.
            window.close();
            QTimer::singleShot(0, &guard, [&] {
                loop_entered = true;
                QCoreApplication::exit(1);
            });
        }
    };

    EXPECT_EQ(window.runProgram(parse_window_arguments({"/GO"})), 0);
    EXPECT_FALSE(loop_entered) << "a message loop was started for a closed window";
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().text, "Synchronisation terminée avec succès.");
}

TEST_F(WindowTest, ReportPrintsTheWholeLogOverSeveralPagesUnderItsJobName) {
    MainWindow& window = open_window();
    for (int i = 0; i < 300; ++i)
        window.form().Memo.add("Ligne " + std::to_string(i));
    // A selection of one line marked in the view does not shorten the report.
    QTextCursor first_line(window.Memo->document());
    first_line.select(QTextCursor::LineUnderCursor);
    window.Memo->setTextCursor(first_line);

    const auto pdf = folder_.path() / "rapport.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    printer.setPrintRange(QPrinter::Selection);
    print_report(*window.Memo->document(), printer);

    EXPECT_EQ(printer.docName(), "Rapport de Synchronisation des bases de Tramex/Ardelis");
    const std::string content = test::read_file(pdf);
    ASSERT_TRUE(content.starts_with("%PDF"));
    std::size_t pages = 0;
    for (std::size_t at = content.find("/Type /Page\n"); at != std::string::npos;
         at = content.find("/Type /Page\n", at + 1))
        ++pages;
    EXPECT_GE(pages, 3u) << "300 lines of 8 pt cannot fit on two pages";
}

TEST_F(WindowTest, PageRangeChosenInTheDialogDoesNotShortenTheReport) {
    MainWindow& window = open_window();
    for (int i = 0; i < 300; ++i)
        window.form().Memo.add("Ligne " + std::to_string(i));

    const auto pdf = folder_.path() / "pages.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    // What the dialog leaves in the printer when the user asks for page 2 only.
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 2);
    print_report(*window.Memo->document(), printer);

    const std::string content = test::read_file(pdf);
    ASSERT_TRUE(content.starts_with("%PDF"));
    std::size_t pages = 0;
    for (std::size_t at = content.find("/Type /Page\n"); at != std::string::npos;
         at = content.find("/Type /Page\n", at + 1))
        ++pages;
    EXPECT_GE(pages, 3u);
}

} // namespace
} // namespace synchro::ui
