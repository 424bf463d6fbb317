// The Windows window, run under Wine on a display of its own: created in this process,
// driven through its controls with window messages, on the paths that need no Firebird
// client (none is to be had for Windows here).

#include "app/run_lock.h"
#include "lib/pe_writer.h"
#include "platform/path_text.h"
#include "support/demo_folder.h"
#include "support/sample_journal.h"
#include "support/temp_folder.h"
#include "support/test_registry.h"
#include "winui/changes_window.h"
#include "winui/main_window.h"
#include "winui/report_printer.h"

#include <algorithm>
#include <commctrl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <richedit.h>

namespace synchro::winui {
namespace {

namespace fs = std::filesystem;

struct ShownMessage {
    MessageKind kind;
    std::string text;
};

bool enabled(const Control& control) {
    return IsWindowEnabled(control.handle()) != 0;
}

// What the run log control holds, as its user reads it: lines separated by "\n".
std::string log_text(const RichLog& log) {
    GETTEXTLENGTHEX length_query{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const auto length =
        SendMessageW(log.handle(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length_query), 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GETTEXTEX query{};
    query.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    query.flags = GT_DEFAULT;
    query.codepage = 1200;
    text.resize(static_cast<std::size_t>(SendMessageW(log.handle(), EM_GETTEXTEX,
                                                      reinterpret_cast<WPARAM>(&query),
                                                      reinterpret_cast<LPARAM>(text.data()))));
    std::string lines = utf8(text);
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    return lines;
}

// The character format the control gives the first character of `line`.
CHARFORMAT2W format_of(const RichLog& log, const std::string& line) {
    const std::string text = log_text(log);
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << text;
    // RichEdit counts UTF-16 units.
    const auto position = static_cast<LONG>(wide(text.substr(0, at)).size());
    CHARRANGE range{position, position + 1};
    SendMessageW(log.handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    SendMessageW(log.handle(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
}

// An installation with an executable of version `version` that the registry names, an
// update package beside it, and a window on them whose boxes are recorded, not shown.
class WinWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(install_);
        fs::create_directories(package_);
        WinInteraction::message_hook = [this](MessageKind kind, const std::string& text) {
            messages_.push_back({kind, text});
        };
    }
    void TearDown() override {
        WinInteraction::message_hook = nullptr;
        WinInteraction::question_hook = nullptr;
    }

    void install(const std::string& version) {
        devtools::write_pe_with_version(install_ / "Rivo.exe", version);
        test::write_file(install_ / "Marlet.ini", "[society]\r\nCave=C:\\cave.fdb\r\n");
        registry_.set(platform::RegistryRoot::LocalMachine,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rivo.exe", "Path",
                      platform::path_to_utf8(install_));
    }
    MainWindow& open_window() {
        window_ = std::make_unique<MainWindow>(package_);
        ShowWindow(window_->handle(), SW_SHOW);
        return *window_;
    }
    void click(const Control& button) { SendMessageW(button.handle(), BM_CLICK, 0, 0); }

    test::TempFolder folder_{"synchro-winui"};
    fs::path install_ = folder_.path() / "Tramex";
    fs::path package_ = folder_.path() / "MiseAJour";
    test::TestRegistry registry_{folder_.path()};
    std::vector<ShownMessage> messages_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(WinWindowTest, StartsCentredInTheWorkAreaWithTheCaptionsAndTheVersionLine) {
    install("7.1.0.0");
    MainWindow& window = open_window();

    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(log_text(window.Memo), "Version Courante : 7.1.0.0");
    EXPECT_EQ(window.cxTextEdit_Path.text(), platform::path_to_utf8(install_));
    EXPECT_EQ(window.cxLabel_CurrentVersion.text(), "7.1.0.0");
    EXPECT_EQ(window.cxLabel_SynchroBase.text(), "Synchronisation des taxes");
    EXPECT_EQ(window.cxButton_Print.text(), "Impression du Rapport");
    EXPECT_EQ(window.cxCheckBox_BackUp.text(), "Faire une sauvegarde");
    EXPECT_TRUE(window.cxCheckBox_BackUp.checked());
    for (const Control* button :
         {&window.cxButton_Synchro, &window.cxButton_Print, &window.cxButton_Close})
        EXPECT_TRUE(enabled(*button));

    RECT frame{}, client{};
    GetWindowRect(window.handle(), &frame);
    GetClientRect(window.handle(), &client);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window.handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_EQ(client.right, MulDiv(556, window.dpi(), 96));
    EXPECT_GE(frame.left, work.left);
    EXPECT_GE(frame.top, work.top);
    EXPECT_LE(frame.right, work.right);
    EXPECT_LE(frame.bottom, work.bottom);
    EXPECT_LE(std::abs((frame.left - work.left) - (work.right - frame.right)), 1);
}

TEST_F(WinWindowTest, NoInstallationFoundShowsTheBoxAndLocksSynchronisation) {
    MainWindow& window = open_window();

    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].kind, MessageKind::Error);
    EXPECT_EQ(messages_[0].text, "Répertoire d'installation non trouvé, veuillez entrer le "
                                 "chemin d'accès à Tramex ou Ardelis.");
    EXPECT_FALSE(enabled(window.cxButton_Synchro));
    EXPECT_TRUE(enabled(window.cxButton_Print));
    EXPECT_TRUE(enabled(window.cxButton_Close));
    EXPECT_EQ(window.cxTextEdit_Path.text(), "");
    // The design text "Memo" is never shown.
    EXPECT_EQ(log_text(window.Memo), "Version Courante : \n"
                                     "Aucune installation trouvée : choisissez le répertoire de "
                                     "l'application.");
}

// Each refusal that needs no Firebird client: its box, the same text in red in the run log,
// the buttons given back, nothing staged.
TEST_F(WinWindowTest, RefusedRunsShowTheirReasonAndFreeTheButtons) {
    install("7.1.0.0");
    struct Case {
        const char* name;
        std::function<std::string()> prepare; // returns the start of the expected refusal
    };
    std::optional<RunLock> other_run;
    const std::vector<Case> cases = {
        {"package without its reference base",
         [&] {
             return "Base de référence introuvable : " +
                    platform::path_to_utf8(package_ / "IBRivo.GDB");
         }},
        {"no Firebird client",
         [&] {
             test::write_file(package_ / "IBRivo.GDB", "never opened");
             return std::string("Bibliothèque cliente Firebird introuvable : aucune des "
                                "bibliothèques fbclient.dll ni gds32.dll");
         }},
        {"another run on the installation",
         [&] {
             other_run.emplace(install_, db::DateTime{});
             return std::string("Une synchronisation est déjà en cours sur cette installation");
         }},
    };
    MainWindow& window = open_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.prepare();
        messages_.clear();
        click(window.cxButton_Synchro);

        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].kind, MessageKind::Error);
        EXPECT_TRUE(messages_[0].text.starts_with(expected)) << messages_[0].text;
        EXPECT_TRUE(enabled(window.cxButton_Synchro));
        EXPECT_TRUE(enabled(window.cxButton_Close));
        EXPECT_FALSE(fs::exists(install_ / "PrivTemp"));
        if (!other_run) {
            EXPECT_EQ(format_of(window.Memo, expected).crTextColor, RGB(255, 0, 0));
        }
    }
    EXPECT_EQ(log_text(window.Memo).find("Version de Synchronisation"), std::string::npos);
    // No backup was made beside the installation.
    for (const auto& entry : fs::directory_iterator(folder_.path()))
        EXPECT_TRUE(entry.path().filename() == "Tramex" || entry.path().filename() == "MiseAJour" ||
                    entry.path().filename() == "registry.ini")
            << entry.path();
}

// « Annuler la synchronisation… »: nothing to undo says so; a journal's companies
// are offered all at once, then one by one; declining them all does nothing, accepting one
// runs the undo as a run (refused here, without a Firebird client).
TEST_F(WinWindowTest, TheUndoButtonAsksWhichCompaniesBeforeTheUndo) {
    install("7.1.0.0");
    MainWindow& window = open_window();
    EXPECT_EQ(window.cxButton_Undo.text(), "Annuler la synchronisation…");
    click(window.cxButton_Undo);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Aucune synchronisation à annuler sur cette installation.");

    fs::create_directories(install_ / "Modifications");
    test::write_file(install_ / "Modifications" / "synchro-20240305-103000.jsonl",
                     "{\"journal\":1,\"preview\":false,\"started\":\"2024-03-05T10:30:00\"}\n"
                     "{\"company\":\"Cave\",\"action\":\"schema\",\"text\":\"Champ\"}\n");
    std::vector<std::string> questions;
    std::vector<bool> answers = {false, false};
    WinInteraction::question_hook = [&](const std::string& question) {
        questions.push_back(question);
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    messages_.clear();
    click(window.cxButton_Undo);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_TRUE(questions[0].starts_with("Annuler la synchronisation du relevé "
                                         "synchro-20240305-103000.jsonl pour toutes les "
                                         "sociétés (Cave) ?"))
        << questions[0];
    EXPECT_EQ(questions[1], "Annuler pour la seule société « Cave » ?");
    EXPECT_TRUE(messages_.empty());

    answers = {true};
    click(window.cxButton_Undo);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_TRUE(messages_[0].text.starts_with("Bibliothèque cliente Firebird introuvable"))
        << messages_[0].text;
    EXPECT_TRUE(enabled(window.cxButton_Undo));
    EXPECT_TRUE(enabled(window.cxButton_Synchro));
}

TEST_F(WinWindowTest, TheRunLogKeepsColourWeightAndSizeAndPrintsOnNumberedPages) {
    install("7.1.0.0");
    MainWindow& window = open_window();
    window.form().Memo.add("Société Cave", LineStyle{LogColor::Green, true, 10});
    window.form().Memo.add("Erreur de la société", LogColor::Red);
    for (int i = 0; i < 150; ++i)
        window.form().Memo.add("Table " + std::to_string(i) + " : 12 lignes ajoutées");

    const CHARFORMAT2W heading = format_of(window.Memo, "Société Cave");
    EXPECT_EQ(heading.crTextColor, RGB(0, 128, 0));
    EXPECT_TRUE(heading.dwEffects & CFE_BOLD);
    EXPECT_EQ(heading.yHeight, 200);
    const CHARFORMAT2W error = format_of(window.Memo, "Erreur de la société");
    EXPECT_EQ(error.crTextColor, RGB(255, 0, 0));
    EXPECT_FALSE(error.dwEffects & CFE_BOLD);
    EXPECT_EQ(error.yHeight, 160);

    // 150 lines of 8 points do not fit on one A4 page; each page gets its number.
    const fs::path pages_folder = folder_.path() / "pages";
    fs::create_directories(pages_folder);
    BitmapPages pages(pages_folder, 100);
    const int count = print_report(pages, window.form().Memo.lines(), window.form().Facts());
    EXPECT_GE(count, 2);
    ASSERT_EQ(pages.files().size(), static_cast<std::size_t>(count));

    // The first page holds red text (the error line); every page holds its number in the
    // bottom margin, below the text.
    const auto pixels = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        return bytes;
    };
    const int width = MulDiv(2100, 100, 254);
    const int height = MulDiv(2970, 100, 254);
    const int footer_top = height - MulDiv(200, 100, 254); // rows from the top
    for (int page = 0; page < count; ++page) {
        const std::string bmp = pixels(pages.files()[page]);
        ASSERT_EQ(bmp.size(), 54u + 4u * width * height);
        bool red = false, footer_ink = false;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                // Bottom-up rows of blue, green, red, unused.
                const std::size_t at = 54 + 4 * (std::size_t(height - 1 - row) * width + column);
                const auto b = static_cast<unsigned char>(bmp[at]);
                const auto g = static_cast<unsigned char>(bmp[at + 1]);
                const auto r = static_cast<unsigned char>(bmp[at + 2]);
                red |= r > 200 && g < 80 && b < 80;
                footer_ink |= row > footer_top && r < 100 && g < 100 && b < 100;
            }
        EXPECT_EQ(red, page == 0) << "page " << page + 1;
        EXPECT_TRUE(footer_ink) << "page " << page + 1;
    }
    if (const char* keep = std::getenv("SYNCHRO_KEEP_PAGES"))
        fs::copy_file(pages.files().front(), fs::path(keep) / "page-1.bmp",
                      fs::copy_options::overwrite_existing);
}

// A second run in the same session: its report holds the start-up lines and its own, headed
// with its outcome; the first run's lines are left out.
TEST(WinReport, HoldsTheStartupLinesAndTheLastRunOnly) {
    const std::vector<LogLine> log = {
        {"Version Courante : 7.2.0.0"}, {"Répertoire"}, {"Première synchronisation"},
        {"Synchronisation terminée"},   {"Simulation"}, {"Résumé de la simulation :"}};
    RunFacts run;
    run.outcome_text = "Simulation terminée.";
    run.startup_lines = 2;
    run.log_start = 4;
    std::vector<std::wstring> texts;
    for (const ReportItem& item : report_items(log, run))
        texts.push_back(item.text);
    const auto heading = report_heading(run);
    ASSERT_EQ(texts.size(), 1 + heading.size() + 1 + 2 + 1 + 2);
    EXPECT_EQ(texts[1], L"Résultat : Simulation terminée.");
    const std::vector<std::wstring> body(texts.end() - 5, texts.end());
    EXPECT_EQ(body, (std::vector<std::wstring>{L"Version Courante : 7.2.0.0", L"Répertoire", L"",
                                               L"Simulation", L"Résumé de la simulation :"}));

    // The first run of a session follows the start-up lines at once.
    run.log_start = 2;
    EXPECT_EQ(report_items(log, run).size(), 1 + heading.size() + 1 + log.size());
}

TEST_F(WinWindowTest, PreviewGreysOutTheBackupBox) {
    install("7.1.0.0");
    MainWindow& window = open_window();
    click(window.cxCheckBox_Preview);
    EXPECT_TRUE(window.form().controls().cxCheckBox_Preview);
    EXPECT_FALSE(enabled(window.cxCheckBox_BackUp));
    click(window.cxCheckBox_Preview);
    click(window.cxCheckBox_BackUp);
    EXPECT_TRUE(enabled(window.cxCheckBox_BackUp));
    EXPECT_FALSE(window.form().controls().cxCheckBox_BackUp);
}

// "/GO" with the command line's installation starts the run before the message loop. A
// close that arrives during the run is asked about: "no" lets the run end (here refused, no
// client), "yes" stops it at its next pause; either way the program ends with status 0.
TEST_F(WinWindowTest, GoRunsAtOnceAndClosingDuringTheRunAsksFirst) {
    devtools::write_pe_with_version(install_ / "Rivo.exe", "7.1.0.0"); // not in the registry
    test::write_file(install_ / "Marlet.ini", "[society]\r\nCave=C:\\cave.fdb\r\n");
    test::write_file(package_ / "IBRivo.GDB", "never opened");
    const WindowOptions options =
        parse_window_arguments({"/GO", "--package", platform::path_to_utf8(package_),
                                "--install-dir", platform::path_to_utf8(install_)});
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "yes: stopped" : "no: the run goes on");
        messages_.clear();
        std::vector<std::string> questions;
        WinInteraction::question_hook = [&](const std::string& question) {
            questions.push_back(question);
            return stop;
        };
        window_ = std::make_unique<MainWindow>(package_, true);
        const HWND handle = window_->handle();
        // The run lets the window handle its messages between its steps.
        PostMessageW(handle, WM_CLOSE, 0, 0);
        // Once the run is over, its box's OK is followed by closing the window.
        WinInteraction::message_hook = [&](MessageKind kind, const std::string& text) {
            messages_.push_back({kind, text});
            PostMessageW(handle, WM_CLOSE, 0, 0);
        };

        EXPECT_EQ(window_->runProgram(options), 0);

        EXPECT_EQ(questions,
                  std::vector<std::string>{"Une synchronisation est en cours. Voulez-vous "
                                           "l'arrêter et fermer la fenêtre ?"});
        EXPECT_EQ(window_->handle(), nullptr);
        EXPECT_FALSE(IsWindow(handle));
        if (stop) {
            EXPECT_TRUE(messages_.empty());
        } else {
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_TRUE(messages_[0].text.starts_with("Bibliothèque cliente Firebird introuvable"))
                << messages_[0].text;
        }
        EXPECT_FALSE(fs::exists(install_ / "PrivTemp"));
        // The program would end here; the next window starts on an empty queue.
        MSG left;
        while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
}

// The bar shows only while a table is being written, then hides, as does a new log line.
TEST_F(WinWindowTest, TheProgressBarFollowsTheTableBeingWritten) {
    install("7.1.0.0");
    MainWindow& window = open_window();
    const HWND bar = window.progress.handle();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(IsWindowVisible(bar));

    window.interaction().show_progress("TAXE", 250, 1000);
    EXPECT_TRUE(IsWindowVisible(bar));
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 250);
    window.interaction().show_progress("TAXE", 1000, 1000);
    EXPECT_FALSE(IsWindowVisible(bar));

    window.interaction().show_progress("PRODUIT", 1, 3);
    window.form().Memo.add("Table PRODUIT : 3 lignes");
    EXPECT_FALSE(IsWindowVisible(bar));
}

// Every item of the tree, one line each, indented by its depth.
std::vector<std::string> tree_lines(const TreeView& tree) {
    std::vector<std::string> lines;
    const HWND control = tree.handle();
    const auto next = [&](UINT relation, HTREEITEM item) {
        return reinterpret_cast<HTREEITEM>(
            SendMessageW(control, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
    };
    const std::function<void(HTREEITEM, int)> add = [&](HTREEITEM item, int depth) {
        for (; item; item = next(TVGN_NEXT, item)) {
            wchar_t text[512] = {};
            TVITEMW query{};
            query.mask = TVIF_TEXT;
            query.hItem = item;
            query.pszText = text;
            query.cchTextMax = 512;
            SendMessageW(control, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query));
            lines.push_back(std::string(static_cast<std::size_t>(depth), ' ') + utf8(text));
            add(next(TVGN_CHILD, item), depth + 1);
        }
    };
    add(next(TVGN_ROOT, nullptr), 0);
    return lines;
}

// The changes' window on a journal: company → table → row → column, old -> new; the tax
// filter; the CSV export and its failure.
TEST_F(WinWindowTest, TheChangesWindowShowsTheJournalFilteredAndExportsIt) {
    const fs::path file = folder_.path() / "synchro-20261213-140500.jsonl";
    test::write_sample_journal(file);
    WinInteraction interaction;
    ChangesWindow changes(nullptr, file, interaction);
    ShowWindow(changes.handle(), SW_SHOW);

    wchar_t title[128] = {};
    GetWindowTextW(changes.handle(), title, 128);
    EXPECT_EQ(utf8(title), "Détail des modifications");
    EXPECT_EQ(changes.tax_tables_only.text(), "Tables fiscales seulement");
    EXPECT_FALSE(changes.tax_tables_only.checked());
    const std::vector<std::string> all = tree_lines(changes.tree);
    EXPECT_EQ(all, (std::vector<std::string>{
                       "Domaine",
                       " Structure des tables : 1 modification",
                       "  Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté",
                       " TAXEPERIOD : 1 modifiée, 1 période utilisateur supprimée",
                       "  période utilisateur supprimée : TPECODETAXE = DAVT, TPEDATEDEBUT = "
                       "01/01/2024",
                       "  modifiée : TPECODETAXE = DAVT, TPEDATEDEBUT = 01/01/2025",
                       "   TPETAUX : 3,9 -> 4",
                       " Taxe : 1 ajoutée, 1 modifiée",
                       "  ajoutée : FATCODETAXE = CSS",
                       "  modifiée : FATCODETAXE = DAVT",
                       "   FATTAUX : 4,03 -> 4,12",
                       "   FATDESIGNATION : (vide) -> Droits",
                       " Produit : 1 ajoutée",
                       "  ajoutée : PRTCODEPRODUIT = P1",
                       "Cave",
                       " Timbre : 1 modifiée",
                       "  modifiée : TIMCODE = T1",
                       "   TIMPRIX : 0,5 -> 0,55",
                   }));

    click(changes.tax_tables_only);
    EXPECT_TRUE(changes.tax_tables_only.checked());
    const std::vector<std::string> tax = tree_lines(changes.tree);
    EXPECT_EQ(std::count(tax.begin(), tax.end(), " Produit : 1 ajoutée"), 0);
    EXPECT_EQ(std::count(tax.begin(), tax.end(), "   FATTAUX : 4,03 -> 4,12"), 1);
    EXPECT_EQ(tax.size(), all.size() - 4) << "schema change and Produit left out";

    const fs::path csv = folder_.path() / "détail.csv";
    ASSERT_TRUE(changes.export_csv(csv));
    EXPECT_NE(test::read_file(csv).find("Domaine;Taxe;modification;FATCODETAXE = DAVT;FATTAUX;"
                                        "4,03;4,12\r\n"),
              std::string::npos);
    EXPECT_FALSE(changes.export_csv(folder_.path() / "absent" / "détail.csv"));
    ASSERT_FALSE(messages_.empty());
    EXPECT_EQ(messages_.back().kind, MessageKind::Error);
}

// The button waits for a run's journal: a refused run writes none.
TEST_F(WinWindowTest, TheChangesButtonStaysOffUntilARunWritesItsJournal) {
    install("7.1.0.0");
    MainWindow& window = open_window();
    EXPECT_EQ(window.cxButton_Changes.text(), "Détail des modifications…");
    EXPECT_FALSE(enabled(window.cxButton_Changes));
    RECT button{}, title{}, edition{}, path{};
    GetWindowRect(window.cxButton_Changes.handle(), &button);
    GetWindowRect(window.cxLabel_Titre.handle(), &title);
    GetWindowRect(window.cxLabel_Logiciel.handle(), &edition);
    GetWindowRect(window.cxTextEdit_Path.handle(), &path);
    RECT overlap{};
    for (const RECT& other : {title, edition, path})
        EXPECT_FALSE(IntersectRect(&overlap, &button, &other));

    click(window.cxButton_Synchro); // the package holds no reference base: refused
    ASSERT_FALSE(messages_.empty());
    EXPECT_FALSE(enabled(window.cxButton_Changes));
    EXPECT_TRUE(window.form().Facts().journal.empty());
}

// The print step offers the tax detail, ticked when the run changed a tax table; the
// report then takes it after the run's lines, from the core's lines.
TEST_F(WinWindowTest, ThePrintStepOffersTheTaxDetailThatTheReportThenHolds) {
    RunFacts run;
    run.journal = folder_.path() / "synchro-20261213-140500.jsonl";
    test::write_sample_journal(run.journal);

    PrintStep step(nullptr, run);
    EXPECT_EQ(step.detail.text(), "Joindre le détail des modifications des tables fiscales");
    EXPECT_TRUE(step.detail.checked());
    PostMessageW(step.print_button.handle(), BM_CLICK, 0, 0);
    step.run_modal();
    EXPECT_FALSE(step.is_open());
    EXPECT_TRUE(step.printing());
    EXPECT_TRUE(step.with_detail());

    PrintStep cancelled(nullptr, run);
    click(cancelled.detail);
    PostMessageW(cancelled.cancel_button.handle(), BM_CLICK, 0, 0);
    cancelled.run_modal();
    EXPECT_FALSE(cancelled.printing());

    const std::vector<LogLine> log = {{"Synchronisation terminée avec succès."}};
    const std::vector<LogLine> detail = tax_detail_lines(run);
    const std::vector<ReportItem> items = report_items(log, run, detail);
    ASSERT_EQ(items.size(), report_items(log, run).size() + detail.size());
    const auto heading = std::find_if(items.begin(), items.end(), [](const ReportItem& item) {
        return item.text == wide("Détail des modifications des tables fiscales");
    });
    ASSERT_NE(heading, items.end());
    EXPECT_TRUE(heading->bold);
    EXPECT_EQ((heading - 2)->text, L"Synchronisation terminée avec succès.");
    EXPECT_TRUE(std::any_of(heading, items.end(), [](const ReportItem& item) {
        return item.text == L"        FATTAUX : 4,03 -> 4,12";
    }));
    BitmapPages pages(folder_.path(), 100);
    EXPECT_GE(print_report(pages, log, run, detail), 1);
}

} // namespace
} // namespace synchro::winui
