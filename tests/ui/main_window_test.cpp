#include "journal/journal.h"
#include "platform/stop_signals.h"
#include "runlog/stop_request.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "ui/changes_dialog.h"
#include "ui/main_window.h"
#include "ui/report_printer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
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

    // A demo whose Produit is long enough to watch a run in (1,500 rows), the registry
    // pointing at it.
    devtools::DemoInstallation big_demo() {
        devtools::DemoOptions options;
        options.generated_products = 1500;
        devtools::DemoInstallation big = test::make_demo(folder_.path() / "grande", options);
        registry_.reset();
        registry_.emplace(big.registry_file);
        return big;
    }
    // Produit's rows in the demo's first company, to tell whether a run wrote any of them.
    static std::vector<std::vector<std::string>>
    products_of(const devtools::DemoInstallation& demo) {
        db::Connection connection;
        test::connect_firebird(connection, demo.company_bases.at(0));
        return test::text_rows(connection, "SELECT PRTCODEPRODUIT, PRTCODE_REGION FROM PRODUIT "
                                           "ORDER BY PRTCODEPRODUIT");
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
    EXPECT_FALSE(plain.parallel);
    EXPECT_EQ(parse_window_arguments({"/GO", "--parallel", "3"}).parallel, 3u);
    for (const auto& [arguments, error] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"/GO", "--paquet", "x"}, "Option inconnue : --paquet"},
             {{"--package"}, "L'option --package attend un nom de dossier."},
             {{"--install-dir", "--package", "x"},
              "L'option --install-dir attend un nom de dossier."},
             {{"--parallel"}, "L'option --parallel attend un nombre de sociétés."},
             {{"--parallel", "0"},
              "L'option --parallel attend un nombre de sociétés de 1 à 64 : \"0\""},
             {{"--parallel", "2x"},
              "L'option --parallel attend un nombre de sociétés de 1 à 64 : \"2x\""}}) {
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

// While a long table is written, the company's name is followed by the table and its rows
// done of rows to do, and the log view keeps to its last line; short tables show nothing.
TEST_F(WindowTest, LongTableShowsItsProgressBesideTheCompany) {
    const devtools::DemoInstallation big = big_demo();
    MainWindow& window = open_window(big.package_dir);
    window.cxCheckBox_BackUp->setChecked(false);

    // What a person would see each time the window gets a turn during the run.
    struct Seen {
        QString company;
        QString progress;
        bool fits;       // on the company's line, clear of the check box
        bool at_the_end; // the log view shows its last line
        bool bar_visible;
        int bar_value;
        int bar_maximum;
    };
    std::vector<Seen> seen;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QLabel* progress = window.cxLabel_Progress;
        const QScrollBar* bar = window.Memo->verticalScrollBar();
        seen.push_back({window.cxLabel_ProcessingSociety->text(), progress->text(),
                        progress->y() == window.cxLabel_ProcessingSociety->y() &&
                            progress->geometry().right() < window.cxCheckBox_BackUp->x() &&
                            progress->x() > window.cxLabel_ProcessingSociety->geometry().right(),
                        bar->value() == bar->maximum(), window.cxProgressBar->isVisible(),
                        window.cxProgressBar->value(), window.cxProgressBar->maximum()});
    });
    watch.start();
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    watch.stop();
    ASSERT_EQ(messages_.back().text, "Synchronisation terminée avec succès.");

    // Thousands apart by a no-break space: "1 500".
    const QRegularExpression shown("^, Produit : ([\\d\u00A0]+) / ([\\d\u00A0]+) lignes$");
    const auto number = [](QString text) { return text.remove(QChar(0x00A0)).toInt(); };
    std::vector<int> done;
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.at_the_end) << "the log view left its last line during the run";
        if (s.progress.isEmpty())
            continue;
        const QRegularExpressionMatch match = shown.match(s.progress);
        ASSERT_TRUE(match.hasMatch()) << s.progress.toStdString();
        // The company followed; the other one may be named after it while in progress.
        EXPECT_TRUE(s.company.startsWith("Domaine des Tilleuls")) << s.company.toStdString();
        EXPECT_TRUE(s.fits) << s.progress.toStdString();
        EXPECT_GT(number(match.captured(2)), 1500);
        EXPECT_LT(number(match.captured(1)), number(match.captured(2)));
        EXPECT_TRUE(s.bar_visible);
        EXPECT_EQ(s.bar_value, number(match.captured(1)));
        EXPECT_EQ(s.bar_maximum, number(match.captured(2)));
        if (done.empty() || done.back() != number(match.captured(1)))
            done.push_back(number(match.captured(1)));
    }
    EXPECT_GE(done.size(), 2u) << "a table of 1500 rows shows its progress as it goes";
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_TRUE(window.cxLabel_Progress->text().isEmpty()) << "the run is over";
    EXPECT_FALSE(window.cxProgressBar->isVisible());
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

// « Annuler la synchronisation… » asks which companies, then takes the last run
// back with its log in the window; given up, it does nothing; with no run left, it says so.
TEST_F(WindowTest, TheUndoButtonTakesTheLastRunBackAfterAsking) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    EXPECT_EQ(window.cxButton_Undo->text(), QString::fromUtf8("Annuler la synchronisation…"));
    EXPECT_LE(window.cxButton_Undo->geometry().bottom(), window.cxCheckBox_Preview->y());
    const auto before = products_of(demo_);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    const auto after_run = products_of(demo_);
    std::vector<std::vector<std::string>> asked;
    const auto restore = qScopeGuard([] { MainWindow::undo_choice_hook = nullptr; });

    MainWindow::undo_choice_hook = [&](const std::vector<std::string>& companies) {
        asked.push_back(companies);
        return std::optional<std::string>();
    };
    QTest::mouseClick(window.cxButton_Undo, Qt::LeftButton);
    EXPECT_EQ(products_of(demo_), after_run);
    ASSERT_EQ(asked.size(), 1u);
    // The second company receives no reference table, but its columns were patched.
    EXPECT_EQ(asked[0], (std::vector<std::string>{"Domaine des Tilleuls", "Cave du Port"}));

    MainWindow::undo_choice_hook = [](const std::vector<std::string>&) {
        return std::optional<std::string>("");
    };
    QTest::mouseClick(window.cxButton_Undo, Qt::LeftButton);
    EXPECT_EQ(messages_.back().text, "Annulation terminée avec des conflits ou des erreurs.");
    EXPECT_NE(window.Memo->toPlainText().indexOf("Résumé de l'annulation :"), -1);
    EXPECT_EQ(products_of(demo_), before);
    EXPECT_TRUE(window.cxButton_Undo->isEnabled());

    QTest::mouseClick(window.cxButton_Undo, Qt::LeftButton);
    EXPECT_EQ(messages_.back().text, "Aucune synchronisation à annuler sur cette installation.");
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
    EXPECT_FALSE(window.cxCheckBox_BackUp->isChecked()) << "a greyed box that says it backs up";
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
    EXPECT_TRUE(window.cxCheckBox_BackUp->isChecked()) << "the user's choice is back";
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

// Closing the window during a run asks first. "Non" lets the run go on; "Oui" stops it at its
// next safe point: the table being written stays as it was, no outcome box comes up for a
// window the user left, and the window closes once the run has stopped.
TEST_F(WindowTest, ClosingTheWindowDuringARunAsksThenStopsTheRunAndCloses) {
    const devtools::DemoInstallation big = big_demo();
    const auto products_before = products_of(big);
    MainWindow& window = open_window(big.package_dir);
    window.cxCheckBox_BackUp->setChecked(false);

    std::vector<std::string> questions;
    QtInteraction::question_hook = [&](const std::string& question) {
        questions.push_back(question);
        return questions.size() == 2;
    };
    const auto forget_hook = qScopeGuard([] { QtInteraction::question_hook = nullptr; });
    // The user closes the window whenever Produit shows its progress.
    QTimer user;
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!window.cxLabel_Progress->text().isEmpty() && questions.size() < 2)
            window.close();
    });
    user.start();
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    user.stop();

    ASSERT_EQ(questions.size(), 2u) << "the run ended before the second close";
    EXPECT_EQ(questions[0], MainWindow::StopQuestion);
    EXPECT_FALSE(window.isVisible());
    for (const ShownMessage& message : messages_)
        EXPECT_EQ(message.text.find("Synchronisation"), std::string::npos) << message.text;
    const std::string log = window.form().Memo.text();
    EXPECT_NE(log.find("\nSynchronisation interrompue.\n"), std::string::npos) << log;
    EXPECT_EQ(products_of(big), products_before) << "Produit written in part";
    EXPECT_EQ(window.form().Facts().reason->code, "stopped_by_user");
}

// SIGTERM during a run, as a session's end or a scheduler sends it: the run stops at its next
// safe point as if the window had been closed, and the window then closes by itself. One
// signal per test program: a second one ends the process, as it should.
TEST_F(WindowTest, ASignalDuringARunStopsItAndClosesTheWindow) {
    const devtools::DemoInstallation big = big_demo();
    const auto products_before = products_of(big);
    platform::catch_stop_signals(request_stop);
    MainWindow& window = open_window(big.package_dir);
    window.cxCheckBox_BackUp->setChecked(false);

    bool signalled = false;
    QTimer session;
    session.setInterval(0);
    QObject::connect(&session, &QTimer::timeout, [&] {
        if (!window.cxLabel_Progress->text().isEmpty() && !signalled) {
            signalled = true;
            std::raise(SIGTERM);
        }
    });
    session.start();
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    session.stop();

    ASSERT_TRUE(signalled) << "Produit never showed its progress";
    const std::string log = window.form().Memo.text();
    EXPECT_NE(log.find("\nSynchronisation interrompue.\n"), std::string::npos) << log;
    EXPECT_EQ(products_of(big), products_before) << "Produit written in part";
    EXPECT_EQ(window.form().Facts().reason->code, "stopped_by_user");
    for (const ShownMessage& message : messages_)
        EXPECT_EQ(message.text.find("Synchronisation"), std::string::npos) << message.text;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000))
        << "the window stayed open after the signal";
    clear_stop_request();
}

// The report printed to a PDF file, read back as text, one entry per page.
std::vector<std::string> printed_pages(const QTextDocument& log, const RunFacts& run,
                                       QPrinter& printer, const std::filesystem::path& pdf,
                                       const std::vector<LogLine>& detail = {}) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    print_report(log, run, printer, detail);
    const std::filesystem::path text = pdf.string() + ".txt";
    const std::string command =
        "pdftotext -enc UTF-8 '" + pdf.string() + "' '" + text.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("pdftotext could not read " + pdf.string());
    // pdftotext ends every page with a form feed.
    std::vector<std::string> pages;
    std::string all = test::read_file(text);
    for (std::size_t at = all.find('\f'); at != std::string::npos; at = all.find('\f')) {
        pages.push_back(all.substr(0, at));
        all.erase(0, at + 1);
    }
    return pages;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// After a run, the report starts with what the paper must tell by itself (which run, where,
// on which versions) and numbers its pages out of their total.
TEST_F(WindowTest, PrintedReportStartsWithItsHeadingAndNumbersEveryPage) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    ASSERT_FALSE(window.form().UpdateVersion.empty());
    for (int i = 0; i < 60; ++i) // the demo's log alone fits on fewer pages
        window.form().Memo.add("Ligne " + std::to_string(i));

    const RunFacts run = window.form().Facts();
    QPrinter printer(QPrinter::HighResolution);
    const std::vector<std::string> pages =
        printed_pages(*window.Memo->document(), run, printer, folder_.path() / "rapport.pdf");

    ASSERT_GE(pages.size(), 2u);
    EXPECT_EQ(printer.docName(), "Rapport de Synchronisation des bases de Tramex/Ardelis");
    const std::string& first = pages.front();
    EXPECT_TRUE(first.starts_with("Rapport de synchronisation\n")) << first;
    const std::string expected[] = {
        "Date : " + run.started.date_text() + " à " + run.started.time_text(),
        "Poste : " + platform::computer_name(),
        "Répertoire de l'application : " + demo_.install_dir.string(),
        "Version installée : 7.2.0.0",
        "Version de référence : " + window.form().UpdateVersion,
        "Simulation : non",
    };
    std::size_t after = 0;
    for (const std::string& line : expected) {
        const std::size_t at = first.find(line + "\n");
        EXPECT_NE(at, std::string::npos) << line << "\n" << first;
        EXPECT_GT(at, after) << "out of order: " << line;
        after = at == std::string::npos ? after : at;
    }
    EXPECT_LT(after, first.find("Version Courante : 7.2.0.0")) << "the heading comes first";
    for (std::size_t page = 0; page < pages.size(); ++page) {
        const std::string number =
            "page " + std::to_string(page + 1) + " / " + std::to_string(pages.size());
        EXPECT_TRUE(has(pages[page], number)) << number << "\n" << pages[page];
    }
    EXPECT_TRUE(has(pages.back(), "Ligne 59")) << "the log's end is missing";

    RunFacts preview = run;
    preview.preview = true;
    const std::vector<std::string> heading = report_heading(preview);
    EXPECT_NE(std::find(heading.begin(), heading.end(), "Simulation : oui, aucune écriture"),
              heading.end());
}

// What the dialog leaves in the printer (a page range, a selection of one line in the view)
// does not shorten the report.
// A real run, then a simulation in the same session: the report printed afterwards is the
// simulation's, headed with its outcome, after the start-up lines; the first run is not in it.
TEST_F(WindowTest, TheReportIsTheLastRunsHeadedWithItsOutcome) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    window.cxCheckBox_Preview->click();
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    ASSERT_EQ(messages_.back().text, "Simulation terminée.");

    QPrinter printer(QPrinter::HighResolution);
    std::string report;
    for (const std::string& page : printed_pages(*window.Memo->document(), window.form().Facts(),
                                                 printer, folder_.path() / "rapport.pdf"))
        report += page;
    EXPECT_TRUE(has(report, "Résultat : Simulation terminée.\n")) << report;
    EXPECT_LT(report.find("Résultat : "), report.find("Date : ")) << "the outcome comes first";
    EXPECT_TRUE(has(report, "Version Courante : 7.2.0.0")) << "the start-up lines are kept";
    EXPECT_TRUE(has(report, "Résumé de la simulation :")) << report;
    EXPECT_FALSE(has(report, "Synchronisation terminée avec succès.")) << "the first run's";
    EXPECT_TRUE(
        has(window.Memo->toPlainText().toStdString(), "Synchronisation terminée avec succès."))
        << "the window still shows both runs";
}

TEST_F(WindowTest, PageRangeOrSelectionChosenInTheDialogDoesNotShortenTheReport) {
    MainWindow& window = open_window();
    for (int i = 0; i < 300; ++i)
        window.form().Memo.add("Ligne " + std::to_string(i));
    QTextCursor first_line(window.Memo->document());
    first_line.select(QTextCursor::LineUnderCursor);
    window.Memo->setTextCursor(first_line);

    QPrinter range(QPrinter::HighResolution);
    range.setPrintRange(QPrinter::PageRange);
    range.setFromTo(2, 2);
    QPrinter selection(QPrinter::HighResolution);
    selection.setPrintRange(QPrinter::Selection);
    int case_number = 0;
    for (QPrinter* printer : {&range, &selection}) {
        const auto pdf = folder_.path() / ("cas" + std::to_string(++case_number) + ".pdf");
        const std::vector<std::string> pages =
            printed_pages(*window.Memo->document(), window.form().Facts(), *printer, pdf);
        ASSERT_GE(pages.size(), 3u) << "300 lines of 8 pt cannot fit on two pages";
        EXPECT_TRUE(pages.front().starts_with("Rapport de synchronisation")) << pages.front();
        EXPECT_TRUE(has(pages.back(), "Ligne 299"));
        EXPECT_TRUE(has(pages.back(), "page " + std::to_string(pages.size()) + " / " +
                                          std::to_string(pages.size())));
    }
}

// Every item of the tree, one line each, indented by its depth, its columns after " | ".
std::vector<std::string> tree_lines(const QTreeWidget& tree) {
    std::vector<std::string> lines;
    const std::function<void(const QTreeWidgetItem*, int)> add = [&](const QTreeWidgetItem* item,
                                                                     int depth) {
        std::string line =
            std::string(static_cast<std::size_t>(depth), ' ') + item->text(0).toStdString();
        if (!item->text(1).isEmpty() || !item->text(2).isEmpty())
            line += " | " + item->text(1).toStdString() + " | " + item->text(2).toStdString();
        lines.push_back(line);
        for (int i = 0; i < item->childCount(); ++i)
            add(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        add(tree.topLevelItem(i), 0);
    return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Where the documentation's pictures go when SYNCHRO_DOCS_PICTURES names a folder; none
// otherwise.
std::optional<std::filesystem::path> pictures_folder() {
    const char* folder = std::getenv("SYNCHRO_DOCS_PICTURES");
    if (!folder || !*folder)
        return std::nullopt;
    return std::filesystem::path(folder);
}

// The button opens the last run's changes, a simulation's too; the tree holds the tax rate
// the demo's first run changes, from what to what, in each company; the tax filter leaves
// the other tables out; the export writes the CSV.
TEST_F(WindowTest, TheChangesButtonOpensTheLastRunsDetailFilteredAndExported) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    EXPECT_EQ(window.cxButton_Changes->text(), QString::fromUtf8("Détail des modifications…"));
    EXPECT_FALSE(window.cxButton_Changes->isEnabled()) << "no run, no journal";
    for (QWidget* other : {static_cast<QWidget*>(window.cxLabel_Logiciel),
                           static_cast<QWidget*>(window.cxLabel_Titre),
                           static_cast<QWidget*>(window.cxTextEdit_Path)})
        EXPECT_FALSE(window.cxButton_Changes->geometry().intersects(other->geometry()))
            << other->metaObject()->className();

    window.cxCheckBox_Preview->click();
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    ASSERT_EQ(messages_.back().text, "Simulation terminée.");
    ASSERT_TRUE(window.cxButton_Changes->isEnabled()) << "a simulation writes its journal";
    QTest::mouseClick(window.cxButton_Changes, Qt::LeftButton);
    ASSERT_NE(window.changesDialog(), nullptr);
    EXPECT_TRUE(window.changesDialog()->isVisible());
    EXPECT_TRUE(window.changesDialog()->source->text().contains("Simulation"));
    const std::vector<std::string> simulated = tree_lines(*window.changesDialog()->tree);

    window.cxCheckBox_Preview->click();
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    ASSERT_EQ(messages_.back().text, "Synchronisation terminée avec succès.");
    QTest::mouseClick(window.cxButton_Changes, Qt::LeftButton);
    ChangesDialog* dialog = window.changesDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Détail des modifications"));
    EXPECT_FALSE(dialog->source->text().contains("Simulation"));
    const std::vector<std::string> all = tree_lines(*dialog->tree);
    // The simulation told the same rate, which the run then wrote.
    for (const std::vector<std::string>* lines : {&simulated, &all}) {
        const auto at = std::find(lines->begin(), lines->end(), "Domaine des Tilleuls");
        ASSERT_NE(at, lines->end());
        const auto rate = std::find(at, lines->end(), "   FATTAUX | 4,03 | 4,12");
        ASSERT_NE(rate, lines->end());
        EXPECT_EQ(*(rate - 2), "  modifiée : FATCODETAXE = DAVT");
    }
    const auto tables = [](const std::vector<std::string>& lines) {
        std::vector<std::string> names;
        for (const std::string& line : lines)
            if (line.size() > 1 && line[0] == ' ' && line[1] != ' ')
                names.push_back(line.substr(1, line.find(" : ") - 1));
        return names;
    };
    std::vector<std::string> all_tables = tables(all);
    EXPECT_TRUE(std::any_of(all_tables.begin(), all_tables.end(), [](const std::string& table) {
        return !journal::is_tax_table(table);
    })) << "the demo changes other tables than the tax ones";

    dialog->taxTablesOnly->click();
    const std::vector<std::string> tax = tree_lines(*dialog->tree);
    EXPECT_TRUE(holds(tax, "   FATTAUX | 4,03 | 4,12"));
    for (const std::string& table : tables(tax))
        EXPECT_TRUE(journal::is_tax_table(table)) << table;
    EXPECT_LT(tax.size(), all.size());

    if (const auto folder = pictures_folder()) {
        window.grab().save(QString::fromStdString((*folder / "fenetre-principale.png").string()));
        dialog->grab().save(
            QString::fromStdString((*folder / "detail-des-modifications.png").string()));
    }

    const auto csv = folder_.path() / "détail.csv";
    ASSERT_TRUE(dialog->exportCsv(csv));
    const std::string text = test::read_file(csv);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFSociété;Table;Action;Clé;Colonne;Avant;Après\r\n", 0), 0u);
    EXPECT_TRUE(has(text, "Domaine des Tilleuls;Taxe;modification;FATCODETAXE = DAVT;FATTAUX;4,03;"
                          "4,12\r\n"))
        << text;
    EXPECT_FALSE(dialog->exportCsv(folder_.path() / "absent" / "détail.csv"));
    EXPECT_EQ(messages_.back().kind, MessageKind::Error);
}

// The print step offers the tax tables' detail, ticked when the run changed one; printed,
// it follows the run's lines under its heading, each changed rate old -> new.
TEST_F(WindowTest, ThePrintedReportHoldsTheTaxDetailWhenAsked) {
    MainWindow& window = open_window();
    window.cxCheckBox_BackUp->setChecked(false);
    QTest::mouseClick(window.cxButton_Synchro, Qt::LeftButton);
    ASSERT_EQ(messages_.back().text, "Synchronisation terminée avec succès.");
    const RunFacts run = window.form().Facts();

    QPrinter printer(QPrinter::HighResolution);
    {
        QPrintDialog dialog(&printer, &window);
        const QCheckBox* option = add_tax_detail_option(dialog, run);
        EXPECT_TRUE(option->isChecked()) << "the demo's run changes tax rates";
        EXPECT_EQ(option->text(),
                  QString::fromUtf8("Joindre le détail des modifications des tables fiscales"));
    }
    const auto pdf = pictures_folder().value_or(folder_.path()) / "rapport-detail-fiscal.pdf";
    std::string report;
    for (const std::string& page :
         printed_pages(*window.Memo->document(), run, printer, pdf, tax_detail_lines(run)))
        report += page;
    const auto heading = report.find("Détail des modifications des tables fiscales\n");
    ASSERT_NE(heading, std::string::npos) << report;
    EXPECT_GT(heading, report.find("Résumé")) << "after the run's lines";
    EXPECT_TRUE(has(report.substr(heading), "Société : Domaine des Tilleuls\n")) << report;
    EXPECT_TRUE(has(report.substr(heading), "FATTAUX : 4,03 -> 4,12\n")) << report;
    EXPECT_FALSE(has(report.substr(heading), "Produit")) << "only the tax tables";

    std::string without;
    for (const std::string& page :
         printed_pages(*window.Memo->document(), run, printer, folder_.path() / "sans-detail.pdf"))
        without += page;
    EXPECT_FALSE(has(without, "Détail des modifications")) << without;
}

} // namespace
} // namespace synchro::ui
