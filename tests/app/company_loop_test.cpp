/*
 * Tests CompanyLoop::SynchronizeSocieties on Firebird bases copied from fixtures, and on SQL
 * Server companies that fail to connect. The fixture writes each case's settings file, whose
 * password section names each company's kind, and runs the loop with the real structure upgrade
 * and reference synchroniser. Assertions read the run log company by company through section(),
 * along with the recorded captions and the interaction's busy changes. Two more tests check the
 * default number of companies run side by side, and that running them side by side leaves the same
 * log, results and bases as one after another.
 */
#include "app/company_loop.h"
#include "app/company_station.h"
#include "backup/installation_backup.h"
#include "data/crypt_pwd.h"
#include "data/request_helpers.h"
#include "data/settings.h"
#include "reference/reference_bases.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/recording_interaction.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace synchro {

// Google Test finds this printer by argument-dependent lookup in LogLine's namespace and uses it
// to show lines in failure messages.
void PrintTo(const LogLine& line, std::ostream* os) {
    *os << '"' << line.text << "\" color " << static_cast<int>(line.color)
        << (line.bold ? " bold " : " ") << line.point_size;
}

namespace {

namespace fs = std::filesystem;
using test::BaseKind;

// Texts of the run log, compared exactly as they stand.
const std::string Unrecognised = " n'est pas une base d'un type reconnu (Firebird ou SQL Server).";
const std::string Problems = "Il y a eu des problèmes de synchronisation des tables";
const std::string ReferenceHeading = "Synchronisation des tables de référence";
const std::string NothingToSynchronise = "Pas de table à Synchroniser";
const std::string UserPeriods = "Suppression enregistrements utilisateur de la table TAXEPERIOD ";

// The loop with the steps a run gives it: the real structure upgrade and reference driver,
// on company bases copied from the fixtures and a staged reference copy.
class CompanyLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(step.CheminTemp);
        // Each test gets a fresh copy, so what one run writes into it never reaches another test.
        test::copy_base(BaseKind::Reference, step.CheminTemp / "IBRivo.GDB");
        // Every caption the loop shows is recorded, including the closing empty one.
        loop.on_processing_society = [&](const std::string& name) { shown.push_back(name); };
    }

    fs::path company(const std::string& name, BaseKind kind = BaseKind::NewerCompany) {
        // The same name always gives the same path in the test's folder.
        return test::copy_base(kind, folder.path() / (name + ".fdb"));
    }
    bool run(const std::string& ini_text, std::vector<std::string> names,
             std::vector<std::string> aliases) {
        // The file is rewritten on each call, so a test can change the settings between runs.
        const fs::path ini = folder.path() / "Marlet.ini";
        test::write_file(ini, ini_text);
        return loop.SynchronizeSocieties({std::move(names), std::move(aliases), ini},
                                         "Synchronisation des taxes", step);
    }
    // The lines from the heading of company `name` up to the next company's heading.
    std::vector<LogLine> section(const std::string& name) const {
        const auto& lines = log.lines();
        const auto is_heading = [](const LogLine& line) {
            // Every company's block opens with this prefix, which is how the end of a block is
            // found.
            return line.text.starts_with("Gestion de la société : ");
        };
        auto begin = std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.text == "Gestion de la société : " + name;
        });
        // A company with no heading in the log gives an empty section.
        if (begin == lines.end())
            return {};
        const auto end = std::find_if(begin + 1, lines.end(), is_heading);
        // The two empty lines before the next heading belong to it.
        return {begin, end == lines.end() ? end : end - 2};
    }
    static std::vector<std::string> texts(const std::vector<LogLine>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines)
            out.push_back(line.text);
        return out;
    }
    static bool contains(const std::vector<LogLine>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LogLine& line) { return line.text == text; });
    }
    static LogLine line(std::string text, LogColor color = LogColor::Default) {
        return {std::move(text), color, false, RunLog::NormalSize};
    }
    // The section heading; its empty line is still in the heading's style.
    static std::vector<LogLine> heading_lines() {
        return {{"Synchronisation des taxes", LogColor::Default, true, RunLog::HeadingSize},
                {"", LogColor::Default, true, RunLog::HeadingSize}};
    }

    // No such driver: SQL Server companies fail at connect, right after configuration.
    test::ScopedVariable driver{"SYNCHRO_ODBC_DRIVER", "Pilote absent des tests"};
    // Fields are built in declaration order: the variable is set before anything connects, folder
    // exists before step names a path inside it, and each service receives the ones declared above
    // it.
    test::TempFolder folder{"company-loop"};
    // The base kind starts as tSynchroUnknown; tests that expect reference tables to be written
    // set tSynchroTaxe first.
    ReferenceStep step{TSynchroBase::tSynchroUnknown, folder.path() / "PrivTemp"};
    TDMSynchro dm;
    RunLog log;
    test::RecordingInteraction ui;
    DialectKeywords keywords;
    RequestHelpers requests{dm, log};
    StructureUpgrade structure{dm, requests, log, keywords};
    InstallationBackup files{log, ui};
    ReferenceSynchronizer reference{dm, log, ui, files};
    CompanyLoop loop{dm, log, ui, keywords, structure, reference};
    std::vector<std::string> shown;
};

// With no company, the loop still writes its section heading and succeeds; busy goes on and off
// once and the caption is cleared.
TEST_F(CompanyLoopTest, EmptyListSucceedsWithOnlyTheHeading) {
    EXPECT_TRUE(run("[society]\r\n", {}, {}));
    EXPECT_EQ(log.lines(), heading_lines());
    EXPECT_EQ(shown, std::vector<std::string>{""});
    EXPECT_EQ(ui.busy_changes, (std::vector<bool>{true, false}));
}

// Five companies: a reachable base, one with no kind in the password section, a missing file, a
// kind the loop rejects, and the first base again. Three casings of the kind all reach a
// connection, so kinds are matched without regard to case.
TEST_F(CompanyLoopTest, EachCompanyIsAttemptedWhateverHappenedBefore) {
    const std::string base = company("good").string();
    const std::string missing = (folder.path() / "absent.fdb").string();
    const std::string ini = "[society]\r\nGood=" + base + "\r\nNoKind=x\r\nGone=" + missing +
                            "\r\nOdd=x\r\nAgain=" + base +
                            "\r\n[password]\r\nGood=INTERBASE\r\nGone=interbase\r\nOdd=ORACLE\r\n"
                            "Again=Interbase\r\n";
    // One failed company makes the run return false, yet every later company is still processed.
    EXPECT_FALSE(
        run(ini, {"Good", "NoKind", "Gone", "Odd", "Again"}, {base, "x", missing, "x", base}));

    // The steps run, straight after the version line, for the companies that connect; the
    // first one initialises the defaulted columns its rows left null and removes the user
    // periods, so the second finds neither.
    const LogLine version = line("Version de la base    : 6.9.4.0", LogColor::Green);
    const LogLine heading = line(ReferenceHeading, LogColor::Blue);
    EXPECT_EQ(section("Good"),
              (std::vector<LogLine>{
                  line("Gestion de la société : Good", LogColor::Green), version,
                  line("Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" "
                       "initialisé"),
                  line("Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" initialisé"), heading,
                  line(NothingToSynchronise), line(UserPeriods),
                  line("Suppression période de taxe utilisateur \"DAVT\" du 01/06/2024 au "
                       "31/12/2024 au taux de 4.5"),
                  line("Suppression période de taxe utilisateur \"SUCRE\" du 01/07/2024 au "
                       "31/12/2024 au taux de 3.17 au taux de sucre min de 0")}));
    EXPECT_EQ(section("Again"),
              (std::vector<LogLine>{line("Gestion de la société : Again", LogColor::Green), version,
                                    heading, line(NothingToSynchronise), line(UserPeriods)}));
    // A company of no accepted kind gets the same red line and red empty line whether or not it
    // has a password entry.
    for (const char* name : {"NoKind", "Odd"})
        EXPECT_EQ(
            section(name),
            (std::vector<LogLine>{
                line(std::string("Gestion de la société : ") + name, LogColor::Green),
                line("La société \"" + std::string(name) + "\"" + Unrecognised, LogColor::Red),
                line("", LogColor::Red)}))
            << name;
    // The connection error's text is the database's own.
    const auto gone = section("Gone");
    // Only the heading and the red error appear, with no version line, so nothing ran after the
    // failed connection.
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[1].color, LogColor::Red);
    EXPECT_FALSE(gone[1].text.empty());

    // Each company starts with its own two empty lines, the second one green.
    const auto& lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    // The section heading's two lines come before the first company's own empty pair.
    EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + 4),
              (std::vector<LogLine>{heading_lines()[0], heading_lines()[1], line(""),
                                    line("", LogColor::Green)}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Good", "NoKind", "Gone", "Odd", "Again", ""}));
    // The dialect keywords, connection options and commit mode are those left by the last company,
    // and the connection is closed after the run.
    EXPECT_EQ(keywords.kwADD, " ADD ");
    EXPECT_FALSE(dm.UniConnectionUpdateV8.connected());
    EXPECT_EQ(dm.UniConnectionUpdateV8.settings.specific_options,
              (std::vector<std::string>{"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                        "InterBase.SQLDialect=1"}));
    EXPECT_FALSE(dm.UniConnectionUpdateV8.settings.auto_commit);
}

TEST_F(CompanyLoopTest, ApplicationLevelDecidesTheReferenceData) {
    // The cases share one base, so each runs on what the earlier runs left; the log is cleared so
    // that section sees only the current run.
    step.CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    const fs::path base = company("level");
    struct Case {
        std::string sql;
        bool receives;
    };
    // A30 and an unknown level receive the reference tables and the user period removal. B10 and a
    // missing DEFSYS row get "Pas de table à Synchroniser" instead.
    const Case cases[] = {
        {"UPDATE DEFSYS SET DEFLEVELAPPLICATION = 'A30' WHERE DEFIDDEFSYS = 1", true},
        {"UPDATE DEFSYS SET DEFLEVELAPPLICATION = 'XXX' WHERE DEFIDDEFSYS = 1", true},
        {"UPDATE DEFSYS SET DEFLEVELAPPLICATION = 'B10' WHERE DEFIDDEFSYS = 1", false},
        {"DELETE FROM DEFSYS WHERE DEFIDDEFSYS = 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        devtools::execute_on_base(base, c.sql);
        log.clear();
        EXPECT_TRUE(run("[password]\r\nC=INTERBASE\r\n", {"C"}, {base.string()})) << log.text();
        const auto lines = section("C");
        EXPECT_EQ(contains(lines, "Synchronisation de la table Comite"), c.receives);
        EXPECT_EQ(contains(lines, UserPeriods), c.receives);
        EXPECT_EQ(contains(lines, NothingToSynchronise), !c.receives);
        // The DEFSYS query's transaction must be over after every run, whichever branch was taken.
        EXPECT_FALSE(dm.UniTrSelectDefSys.active());
    }
}

// A company whose column patch fails gets the problems line; the next company starts clear,
// receives every patch, the one its predecessor missed among them, and its reference tables
// are written into the patched columns right after.
TEST_F(CompanyLoopTest, AFailedPatchMarksItsCompanyOnlyAndPatchedColumnsTakeTheReferenceData) {
    step.CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    const fs::path broken = company("broken", BaseKind::OlderCompany);
    const fs::path sound = company("sound", BaseKind::OlderCompany);
    // Dropping COUNTRY makes the patch adding PARNUMISO and PARNUMCIVC fail on this company alone.
    devtools::execute_on_base(broken, "DROP TABLE COUNTRY");
    const std::string ini = "[password]\r\nBroken=INTERBASE\r\nSound=INTERBASE\r\n";

    EXPECT_FALSE(run(ini, {"Broken", "Sound"}, {broken.string(), sound.string()}));

    const auto first = section("Broken");
    ASSERT_FALSE(first.empty()) << log.text();
    EXPECT_TRUE(contains(first, "Erreur sur la requête : ALTER TABLE COUNTRY  ADD PARNUMISO  "
                                "VARCHAR(3)   CHARACTER SET WIN1252   COLLATE PXW_INTL850 , "
                                "ADD  PARNUMCIVC  VARCHAR(3)   CHARACTER SET WIN1252   COLLATE "
                                "PXW_INTL850 "));
    ASSERT_GE(first.size(), 2u);
    // The problems line comes exactly once, as the second-to-last line, with the red empty line
    // closing the section.
    EXPECT_EQ(*(first.end() - 2), line(Problems, LogColor::Red));
    EXPECT_EQ(first.back(), line("", LogColor::Red));
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const LogLine& l) { return l.text == Problems; }),
              1);

    const auto second = section("Sound");
    // Sound is also an older base, so it lacks the two columns and receives the patch that Broken
    // missed.
    EXPECT_TRUE(
        contains(second, "Champs \"PARNUMISO\", \"PARNUMCIVC\" de la table \"COUNTRY\" ajoutés"));
    EXPECT_TRUE(contains(second, "Synchronisation de la table TypeProduit"));
    EXPECT_FALSE(contains(second, Problems)) << log.text();
    EXPECT_FALSE(contains(second, "Erreur sur la synchronisation : ")) << log.text();
    EXPECT_EQ(test::rows(sound, "SELECT PARNUMISO FROM COUNTRY WHERE PARCODEPARAM = 'BE'"),
              (std::vector<std::vector<std::string>>{{"56"}})); // through its integer parameter
}

TEST_F(CompanyLoopTest, SqlServerSettingsComeFromTheCompanySection) {
    // The ciphered form of the password, built with the settings' own key, so the loop can
    // decipher it back.
    const std::string enciphered =
        TCryptPwd::Encrypt(std::string("s\xE9same"), settings::cipher_key()); // "sésame"
    struct Case {
        std::string section;
        std::string user;
        std::string password;
        std::string authentication_line;
    };
    // A PasswordC that deciphers wins over Password, and one that does not ("Q") falls back to
    // Password. Without PasswordC, Password is used. Any Authentication value other than auServer
    // in exactly that case, or none at all, means a Windows login with no user or password.
    const Case cases[] = {
        {"Authentication=auServer\r\nUserName=sa\r\nPasswordC=" + enciphered +
             "\r\nPassword=plain\r\n",
         "sa", "sésame", "SQL Server.Authentication=auServer"},
        {"Authentication=auServer\r\nUserName=sa\r\nPasswordC=Q\r\nPassword=plain\r\n", "sa",
         "plain", "SQL Server.Authentication=auServer"},
        {"Authentication=auServer\r\nUserName=sa\r\nPassword=plain\r\n", "sa", "plain",
         "SQL Server.Authentication=auServer"},
        {"Authentication=AUSERVER\r\nUserName=sa\r\nPassword=plain\r\n", "", "",
         "SQL Server.Authentication=auWindows"},
        {"", "", "", "SQL Server.Authentication=auWindows"},
    };
    // Both companies use empty aliases, because the server and database come from the company's
    // section.
    for (const Case& c : cases) {
        // The company before has a server login: a Windows login must not inherit it.
        const std::string ini = "[password]\r\nBefore=SQLSERVER\r\nC=sqlserver\r\n"
                                "[Before]\r\nAuthentication=auServer\r\nUserName=other\r\n"
                                "Password=other-secret\r\n"
                                "[C]\r\nServerName=srv\\inst\r\nDatabaseName=Cave;x=1\r\n" +
                                c.section;
        // The log is not cleared between cases, so first marks where this case's lines begin.
        const std::size_t first = log.lines().size();
        // Both connections fail for want of the driver, so the run returns false, and the settings
        // checked are those left by C.
        EXPECT_FALSE(run(ini, {"Before", "C"}, {"", ""}));

        const db::ConnectionSettings& s = dm.UniConnectionUpdateV8.settings;
        EXPECT_EQ(dm.gTypeBase, DatabaseKind::SqlServer);
        EXPECT_EQ(s.provider_name, "SQL Server");
        EXPECT_EQ(s.server, "srv\\inst");
        EXPECT_EQ(s.database, "Cave;x=1");
        EXPECT_EQ(s.username, c.user) << c.section;
        EXPECT_EQ(s.password, c.password) << c.section;
        EXPECT_EQ(s.specific_options,
                  (std::vector<std::string>{
                      c.authentication_line, "SQL Server.ApplicationName=SynchroTaxesTramex",
                      "SQL Server.MultipleActiveResultSets=True", "MultipleActiveResultSets=True",
                      "OLEDBProvider=prNativeClient"}));
        EXPECT_TRUE(s.auto_commit);
        // The keywords follow the company's kind even though C never connected.
        EXPECT_EQ(keywords.kwDATETIME, " DATETIME ");

        // Heading, then the red connection error: no version line, no unrecognised kind, no
        // later step.
        const std::vector<LogLine> lines(
            log.lines().begin() + static_cast<std::ptrdiff_t>(first) + 2, log.lines().end());
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[7].color, LogColor::Red);
        // Neither Before's password nor C's may show up in any line.
        for (const auto& l : lines) {
            EXPECT_EQ(l.text.find("Version de la base"), std::string::npos);
            EXPECT_EQ(l.text.find(Unrecognised), std::string::npos);
            EXPECT_NE(l.text, ReferenceHeading);
            EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
            EXPECT_EQ(l.text.find("plain"), std::string::npos) << l.text;
        }
    }
}

// Companies side by side leave what one after another leaves: the same run log, line for
// line and style for style, the same results and the same bases. The first company is held
// back until the second is over and the third has begun, so its block is emitted after
// lines that were written later; the failing one in the middle fails alone.
TEST(DefaultSideBySide, EachCompanyBehindAServerAddsOneUpToTheMost) {
    // Only the password section is written: each company Sn gets its kind there, and its alias
    // goes into the list.
    const test::TempFolder folder{"side-by-side"};
    struct Case {
        std::vector<std::pair<std::string, std::string>> companies; // kind, alias
        unsigned expected;
    };
    const std::pair<std::string, std::string> local{"INTERBASE", "C:\\Bases\\A.fdb"},
        unc{"INTERBASE", "\\\\serveur\\bases\\A.fdb"}, tcp{"Interbase", "serveur/3051:/b/a.fdb"},
        sql{"SQLSERVER", "ignored"}, unknown{"ORACLE", "serveur:/b/a.fdb"};
    // Six local bases expect 4; a local base, a server/port alias and a SQL Server company expect
    // 6; a share path beside a rejected kind expects 5; twelve server/port aliases stop at 10.
    const Case cases[] = {
        {{local, local, local, local, local, local}, 4},
        {{local, tcp, sql}, 6},
        {{unc, unknown}, 5},
        {std::vector(12, tcp), 10},
    };
    for (const Case& c : cases) {
        CompanyList list{{}, {}, folder.path() / "Marlet.ini"};
        std::string ini = "[password]\r\n";
        for (const auto& [kind, alias] : c.companies) {
            list.SectionList.push_back("S" + std::to_string(list.SectionList.size()));
            list.AliasList.push_back(alias);
            ini += list.SectionList.back() + "=" + kind + "\r\n";
        }
        test::write_file(list.CurrentIniFile, ini);
        EXPECT_EQ(DefaultSideBySideFor(list), c.expected) << ini;
    }
}

TEST_F(CompanyLoopTest, SideBySideWritesWhatOneAfterAnotherWrites) {
    step.CurrentSynchroBase = TSynchroBase::tSynchroTaxe;
    const std::string missing = (folder.path() / "absent.fdb").string();
    const std::vector<std::string> names = {"Older", "Gone", "Newer"};
    // Copies the fixture bases again, so both runs start from identical bases at the same paths;
    // the middle alias names a file that does not exist.
    const auto fresh_bases = [&] {
        return std::vector<std::string>{company("older", BaseKind::OlderCompany).string(), missing,
                                        company("newer").string()};
    };
    const std::string ini = "[password]\r\nOlder=INTERBASE\r\nGone=INTERBASE\r\n"
                            "Newer=INTERBASE\r\n";
    struct Outcome {
        bool succeeded = false;
        std::vector<LogLine> lines;
        std::vector<std::string> shown;
        std::vector<std::pair<CompanyResult::Status, std::size_t>> results;
        std::vector<std::map<std::string, std::vector<std::string>>> bases;
    };
    // Gathers what a run leaves: the return value, the log, the captions, each company's status
    // and table count, and the contents of the two real bases.
    const auto outcome = [&](bool succeeded, const std::vector<std::string>& aliases) {
        Outcome o{succeeded, log.lines(), shown, {}, {}};
        for (const CompanyResult& result : loop.results())
            o.results.emplace_back(result.status, result.tables.size());
        for (const std::size_t i : {0, 2})
            o.bases.push_back(test::dump_base(aliases[i]));
        return o;
    };
    const fs::path ini_file = folder.path() / "Marlet.ini";
    test::write_file(ini_file, ini);
    // The audit rows are dated: both runs at the same moment.
    dm.clock = [] { return db::DateTime::from_parts(2024, 3, 5, 10, 30, 0); };
    std::mutex mutex;
    std::condition_variable changed;

    const std::vector<std::string> aliases = fresh_bases();
    // The last argument is how many companies go side by side: 1 here, 2 for the second run.
    const Outcome one_after_another = outcome(
        loop.SynchronizeSocieties({names, aliases, ini_file}, "Synchronisation des taxes", step, 1),
        aliases);

    log.clear();
    shown.clear();
    ui.threads.clear();
    // Progress is wanted in the second run, so the thread check also covers the progress calls.
    ui.progress_wanted = true;
    std::set<std::thread::id> log_threads;
    log.on_append = [&](const LogLine&) { log_threads.insert(std::this_thread::get_id()); };
    loop.on_processing_society = [&](const std::string& name) {
        // Captions are pushed under the mutex because make_station waits on the same condition
        // variable for one of them.
        const std::lock_guard lock(mutex);
        shown.push_back(name);
        changed.notify_all();
    };
    std::vector<std::size_t> stations;
    bool held_too_long = false;
    const auto has = [](const auto& items, const auto& item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    // Called once per company with its index, possibly while other companies are running; the lock
    // guards stations and shown.
    loop.make_station = [&](std::size_t index) {
        std::unique_lock lock(mutex);
        stations.push_back(index);
        changed.notify_all();
        const auto hold_until = [&](auto condition) {
            // wait_for releases the lock while waiting and returns the condition's value. After
            // five minutes a condition still false sets held_too_long instead of hanging the test.
            held_too_long |= !changed.wait_for(lock, std::chrono::minutes(5), condition);
        };
        // Company 0 waits until company 2 has a station, which needs company 1 to be done; company
        // 2 then waits until the caption names Newer beside Older.
        if (index == 0)
            hold_until([&] { return has(stations, std::size_t{2}); });
        if (index == 2)
            hold_until([&] { return has(shown, std::string("Older (en même temps : Newer)")); });
        return std::make_unique<CompanyStation>(dm.clock, false, true, files);
    };
    const std::vector<std::string> same_aliases = fresh_bases();
    // The bases are dumped through the first run's aliases, so the new copies must sit at the same
    // paths.
    ASSERT_EQ(same_aliases, aliases);
    const Outcome side_by_side = outcome(
        loop.SynchronizeSocieties({names, aliases, ini_file}, "Synchronisation des taxes", step, 2),
        aliases);
    // A timeout means company 2 never started while company 0 was held.
    ASSERT_FALSE(held_too_long) << "the companies were not processed side by side";

    EXPECT_FALSE(side_by_side.succeeded);
    EXPECT_EQ(side_by_side.succeeded, one_after_another.succeeded);
    EXPECT_EQ(side_by_side.lines, one_after_another.lines);
    EXPECT_EQ(side_by_side.results, one_after_another.results);
    // Gone fails alone, while Newer still reports 12 tables.
    EXPECT_EQ(side_by_side.results[1].first, CompanyResult::Status::Failed);
    EXPECT_EQ(side_by_side.results[2].second, 12u);
    EXPECT_TRUE(side_by_side.bases == one_after_another.bases);
    // The window followed the first company, naming the other one in progress after it
    // (held above until it did), and ends on an empty caption as always.
    EXPECT_EQ(side_by_side.shown.back(), "");
    // The front end and the run log were only touched from the run's own thread, the
    // tables' progress included.
    const std::set<std::thread::id> this_thread{std::this_thread::get_id()};
    EXPECT_EQ(ui.threads, this_thread);
    EXPECT_EQ(log_threads, this_thread);
    EXPECT_FALSE(ui.progress.empty());
    // One after another, each name is shown once, then the closing empty caption.
    EXPECT_EQ(one_after_another.shown, (std::vector<std::string>{"Older", "Gone", "Newer", ""}));
}

} // namespace
} // namespace synchro
