/*
 * Drives CompanyLoop::SynchronizeSocieties end to end against a copied Firebird company base. It
 * checks the run log line by line, the companies announced, the busy toggles and the settings left
 * on the data module. Each run writes an ini file with society and password sections, then passes
 * company names, aliases and that file to the loop. The later steps are replaced by
 * RecordingSteps, so only the loop's own choices are observed. The base copy is made once and
 * shared by every test, so a test that changes it must put it back.
 */
#include "data/company_loop.h"
#include "data/crypt_pwd.h"
#include "data/settings.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/recording_interaction.h"

#include <gtest/gtest.h>

namespace synchro {

// Lets GoogleTest print a LogLine in failure messages as its quoted text, colour number, bold
// marker and point size, so a mismatching log shows which attribute differs.
void PrintTo(const LogLine& line, std::ostream* os) {
    *os << '"' << line.text << "\" color " << static_cast<int>(line.color)
        << (line.bold ? " bold " : " ") << line.point_size;
}

namespace {

namespace fs = std::filesystem;

// The later steps of a company, recorded: which company got which skip flag, and a
// problem to report for chosen companies.
class RecordingSteps : public CompanySteps {
  public:
    // One call to SynchronizeReferenceTables; the defaulted equality lets whole call lists be
    // compared with EXPECT_EQ.
    struct Call {
        bool skip;
        std::string alias;
        bool operator==(const Call&) const = default;
    };
    // Counts upgrades and reports an error on the upgrade whose 1-based number equals
    // fail_upgrade_of. The count is at least 1 after the increment, so the default 0 never fails,
    // while 1 fails only the first company's upgrade.
    void UpgradeSocietyStructure(bool& ErrorMessage) override {
        ++upgrades;
        if (fail_upgrade_of == upgrades)
            ErrorMessage = true;
    }
    // Records the skip flag and alias and always reports success, so any problem line in the log
    // comes from the upgrade or the loop.
    bool SynchronizeReferenceTables(bool skip, const std::string& alias) override {
        calls.push_back({skip, alias});
        return true;
    }
    int upgrades = 0;
    int fail_upgrade_of = 0;
    std::vector<Call> calls;
};

// Tail of the red line written for a company whose password-section kind is not recognised; the
// quoted company name comes in front of it.
const std::string Unrecognised = " n'est pas une base d'un type reconnu (Firebird ou SQL Server).";
// Red line expected once when a company's upgrade reported an error.
const std::string Problems = "Il y a eu des problèmes de synchronisation des tables";

class CompanyLoopTest : public ::testing::Test {
  protected:
    // Runs once for the suite: one temporary folder and one copy of the company fixture, shared by
    // all tests.
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder("company-loop");
        base_ = folder_->path() / "company.fdb";
        test::copy_fixture_base("company", base_);
    }
    static void TearDownTestSuite() { delete folder_; }
    void SetUp() override {
        // No such driver: SQL Server companies fail at connect, right after configuration.
        ::setenv("SYNCHRO_ODBC_DRIVER", "Pilote absent des tests", 1);
        // Records every name the loop announces; the loop also announces an empty name once after
        // the last company, even when the list is empty.
        loop.on_processing_society = [&](const std::string& name) { shown.push_back(name); };
    }

    // Writes the ini text into the suite folder, replacing the previous test's file, and runs the
    // loop with names and aliases paired by position. The result is 1 when every company went
    // through and 0 when any failed.
    int run(const std::string& ini_text, std::vector<std::string> names,
            std::vector<std::string> aliases) {
        const fs::path ini = folder_->path() / "Marlet.ini";
        test::write_file(ini, ini_text);
        return loop.SynchronizeSocieties({std::move(names), std::move(aliases), ini},
                                         "Synchronisation des taxes");
    }
    // Copies the log from index first onwards, so only what one run added is inspected in a log
    // that grows across loop iterations.
    std::vector<LogLine> lines_from(std::size_t first) const {
        return {log.lines().begin() + static_cast<std::ptrdiff_t>(first), log.lines().end()};
    }
    // A plain line: not bold, normal size, default colour unless one is given.
    static LogLine line(std::string text, LogColor color = LogColor::Default) {
        return {std::move(text), color, false, RunLog::NormalSize};
    }
    // The section heading; its empty line is still in the heading's style.
    static std::vector<LogLine> heading_lines() {
        return {{"Synchronisation des taxes", LogColor::Default, true, RunLog::HeadingSize},
                {"", LogColor::Default, true, RunLog::HeadingSize}};
    }
    // The three lines written before each company: an empty default line, an empty green one and
    // the green company name.
    std::vector<LogLine> heading(const std::string& name) const {
        return {line(""), line("", LogColor::Green),
                line("Gestion de la société : " + name, LogColor::Green)};
    }

    // Static so that SetUpTestSuite and TearDownTestSuite own them; the folder is deleted once all
    // tests have run.
    static inline test::TempFolder* folder_ = nullptr;
    static inline fs::path base_;
    TDMSynchro dm;
    RunLog log;
    test::RecordingInteraction ui;
    DialectKeywords keywords;
    RecordingSteps steps;
    // Built from references to the five members above; members are constructed in declaration
    // order, so it must stay declared after them.
    CompanyLoop loop{dm, log, ui, keywords, steps};
    std::vector<std::string> shown;
};

// With no company nothing is connected: the loop still succeeds, writes only the section heading,
// announces the final empty name and sets the interaction busy, then idle.
TEST_F(CompanyLoopTest, EmptyListSucceedsWithOnlyTheHeading) {
    EXPECT_EQ(run("[society]\r\n", {}, {}), 1);
    EXPECT_EQ(log.lines(), heading_lines());
    EXPECT_EQ(shown, std::vector<std::string>{""});
    EXPECT_EQ(ui.busy_changes, (std::vector<bool>{true, false}));
}

// Five companies, three of them failing in different ways. NoKind has no password entry and Odd an
// unknown kind, so both are unrecognised. Gone has a valid lower-case kind but a missing file, so
// it fails at connect. Each failure is logged, the next company still runs, and the result is 0.
TEST_F(CompanyLoopTest, EachCompanyIsAttemptedWhateverHappenedBefore) {
    const std::string missing = (folder_->path() / "absent.fdb").string();
    const std::string ini = "[society]\r\nGood=" + base_.string() +
                            "\r\nNoKind=x\r\nGone=" + missing +
                            "\r\nOdd=x\r\nAgain=" + base_.string() +
                            "\r\n[password]\r\nGood=INTERBASE\r\nGone=interbase\r\nOdd=ORACLE\r\n"
                            "Again=Interbase\r\n";
    const int result = run(ini, {"Good", "NoKind", "Gone", "Odd", "Again"},
                           {base_.string(), "x", missing, "x", base_.string()});
    EXPECT_EQ(result, 0);

    std::vector<LogLine> expected = heading_lines();
    auto add = [&](const std::vector<LogLine>& more) {
        expected.insert(expected.end(), more.begin(), more.end());
    };
    add(heading("Good"));
    add({line("Version de la base    : 6.9.4.0", LogColor::Green)});
    add(heading("NoKind"));
    // An unrecognised kind gives the message and an empty line, both red, and no connection
    // attempt.
    add({line("La société \"NoKind\"" + Unrecognised, LogColor::Red), line("", LogColor::Red)});
    add(heading("Gone"));
    // Index of the connection error, whose text comes from the engine and is copied from the log
    // before the comparison.
    const std::size_t gone_error = expected.size();
    add({line("(connection error)", LogColor::Red)});
    add(heading("Odd"));
    add({line("La société \"Odd\"" + Unrecognised, LogColor::Red), line("", LogColor::Red)});
    add(heading("Again"));
    add({line("Version de la base    : 6.9.4.0", LogColor::Green)});

    ASSERT_EQ(log.lines().size(), expected.size());
    // The connection error's text is the database's own.
    EXPECT_FALSE(log.lines()[gone_error].text.empty());
    expected[gone_error].text = log.lines()[gone_error].text;
    EXPECT_EQ(log.lines(), expected);
    // The colour is back to default after the red lines.
    EXPECT_EQ(log.color(), LogColor::Default);

    // Only the two companies that connected reach the reference tables, both with skip false for
    // the fixture's application level.
    EXPECT_EQ(steps.calls, (std::vector<RecordingSteps::Call>{{false, base_.string()},
                                                              {false, base_.string()}}));
    EXPECT_EQ(shown, (std::vector<std::string>{"Good", "NoKind", "Gone", "Odd", "Again", ""}));
    EXPECT_EQ(keywords.kwADD, " ADD ");
    // The loop disconnects at the end; the settings kept are those of the last Firebird company:
    // dialect 1, WIN1252 and manual commit.
    EXPECT_FALSE(dm.UniConnectionUpdateV8.connected());
    EXPECT_EQ(dm.UniConnectionUpdateV8.settings.specific_options,
              (std::vector<std::string>{"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                        "InterBase.SQLDialect=1"}));
    EXPECT_FALSE(dm.UniConnectionUpdateV8.settings.auto_commit);
}

// The DEFSYS row with id 1 decides the skip flag: 'A30' and an unknown 'XXX' keep the reference
// tables, while 'B10' or a missing row skips them. Each case changes the shared base before
// running one company.
TEST_F(CompanyLoopTest, ApplicationLevelDecidesTheReferenceData) {
    struct Case {
        std::string sql;
        bool skip;
    };
    const Case cases[] = {
        {"UPDATE DEFSYS SET DEFLEVELAPPLICATION = 'A30' WHERE DEFIDDEFSYS = 1", false},
        {"UPDATE DEFSYS SET DEFLEVELAPPLICATION = 'XXX' WHERE DEFIDDEFSYS = 1", false},
        {"UPDATE DEFSYS SET DEFLEVELAPPLICATION = 'B10' WHERE DEFIDDEFSYS = 1", true},
        {"DELETE FROM DEFSYS WHERE DEFIDDEFSYS = 1", true},
    };
    for (const Case& c : cases) {
        devtools::execute_on_base(base_, c.sql);
        steps.calls.clear();
        // A company with no society entry still connects through its alias, and a single
        // successful company gives 1.
        EXPECT_EQ(run("[password]\r\nC=INTERBASE\r\n", {"C"}, {base_.string()}), 1) << c.sql;
        EXPECT_EQ(steps.calls, (std::vector<RecordingSteps::Call>{{c.skip, base_.string()}}))
            << c.sql;
        // The query reading DEFSYS is closed again, whatever it found.
        EXPECT_FALSE(dm.UniTrSelectDefSys.active());
    }
    // The last case deleted the row, so it is inserted again with 'A30' and later tests on the
    // shared base meet it.
    devtools::execute_on_base(base_, "INSERT INTO DEFSYS (DEFIDDEFSYS, DEFLEVELAPPLICATION) "
                                     "VALUES (1, 'A30')");
}

// The first company's upgrade reports an error and the second's does not: the problem line must
// appear for the first company only, and the result is 0.
TEST_F(CompanyLoopTest, ProblemsOfOneCompanyDoNotCarryOver) {
    steps.fail_upgrade_of = 1;
    const std::string ini = "[password]\r\nFirst=INTERBASE\r\nSecond=INTERBASE\r\n";
    EXPECT_EQ(run(ini, {"First", "Second"}, {base_.string(), base_.string()}), 0);
    std::size_t problem_lines = 0;
    std::size_t problem_index = 0;
    for (std::size_t i = 0; i < log.lines().size(); ++i)
        if (log.lines()[i].text == Problems) {
            ++problem_lines;
            problem_index = i;
            EXPECT_EQ(log.lines()[i].color, LogColor::Red);
        }
    EXPECT_EQ(problem_lines, 1u);
    // After the problem line comes one more line, then the second company's three-line heading:
    // its empty line two lines on and its name four lines on.
    EXPECT_EQ(log.lines()[problem_index + 2].text, "");
    EXPECT_EQ(log.lines()[problem_index + 4].text, "Gestion de la société : Second");
    EXPECT_EQ(steps.calls.size(), 2u); // the first company still got its reference tables
}

// Both companies are SQL Server and fail at connect, so the connection keeps the settings built
// for C, the last one. A PasswordC that deciphers wins over Password. 'Q' deciphers to nothing, so
// Password is used. The authentication value is matched exactly, so 'AUSERVER' or no entry gives a
// Windows login with no user or password.
TEST_F(CompanyLoopTest, SqlServerSettingsComeFromTheCompanySection) {
    const std::string enciphered =
        TCryptPwd::Encrypt(std::string("s\xE9same"), settings::cipher_key()); // "sésame"
    struct Case {
        std::string section;
        std::string user;
        std::string password;
        std::string authentication_line;
    };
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
    for (const Case& c : cases) {
        // The company before has a server login: a Windows login must not inherit it.
        const std::string ini = "[password]\r\nBefore=SQLSERVER\r\nC=sqlserver\r\n"
                                "[Before]\r\nAuthentication=auServer\r\nUserName=other\r\n"
                                "Password=other-secret\r\n"
                                "[C]\r\nServerName=srv\\inst\r\nDatabaseName=Cave;x=1\r\n" +
                                c.section;
        // Log size before this run, since the log keeps growing over the cases.
        const std::size_t first = log.lines().size();
        EXPECT_EQ(run(ini, {"Before", "C"}, {"", ""}), 0);

        const db::ConnectionSettings& s = dm.UniConnectionUpdateV8.settings;
        EXPECT_EQ(dm.gTypeBase, "SQLSERVER");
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
        EXPECT_EQ(keywords.kwDATETIME, " DATETIME ");

        // Heading, then the red connection error: no version line, no unrecognised kind.
        const auto lines = lines_from(first + 2);
        // Past the two section-heading lines, two companies with three heading lines and one red
        // error each make eight lines, the last being C's error. No line may show a password.
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[7].color, LogColor::Red);
        for (const auto& l : lines) {
            EXPECT_EQ(l.text.find("Version de la base"), std::string::npos);
            EXPECT_EQ(l.text.find(Unrecognised), std::string::npos);
            EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
            EXPECT_EQ(l.text.find("plain"), std::string::npos) << l.text;
        }
    }
    // No company connected, so the reference tables were never reached.
    EXPECT_TRUE(steps.calls.empty());
}

} // namespace
} // namespace synchro
