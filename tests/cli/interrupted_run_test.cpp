// A run killed with SIGKILL in the middle of a large table, then run again: the headless front
// end in a real second process, its stderr on a terminal so that it tells how far the table
// has got.

#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace synchro {
namespace {

// "Produit : 1 500 / 20 000 lignes", the groups of digits apart by a no-break space.
const std::regex
    produit_progress("Produit : ([1-9](?:\\d|\xC2\xA0)*) / ((?:\\d|\xC2\xA0)+) lignes");

unsigned long count_of(const std::string& text) {
    std::string digits;
    for (const char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return std::stoul(digits);
}

namespace fs = std::filesystem;

// synchro-taxes-cli on the demo, stdout to a file, stderr to a pseudo-terminal that this
// object reads.
class TerminalRun {
  public:
    TerminalRun(const devtools::DemoInstallation& demo, const fs::path& out,
                const std::vector<std::string>& more_arguments = {}) {
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string other_end = ::ptsname(terminal_);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, other_end.c_str(),
                                         O_RDWR | O_NOCTTY, 0);
        const std::string program = (fs::path(SYNCHRO_BIN_DIR) / "synchro-taxes-cli").string();
        std::vector<std::string> arguments = {program, "--no-backup", "--package",
                                              demo.package_dir.string()};
        arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = {"SYNCHRO_REGISTRY=" + demo.registry_file.string()};
        for (char** variable = environ; *variable; ++variable)
            if (!std::string(*variable).starts_with("SYNCHRO_REGISTRY="))
                environment.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int spawned =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program);
    }
    ~TerminalRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(terminal_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Reads the terminal until `pattern` matches what it showed; false when the program
    // closed it or the time ran out first.
    bool wait_for(const std::regex& pattern, std::smatch& match, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!std::regex_search(shown_, match, pattern)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{terminal_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[4096];
            const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
            if (got <= 0)
                return false; // the program ended: its terminal is gone
            shown_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    const std::string& shown() const { return shown_; }

    // SIGKILL: nothing of the program's own runs, no rollback, no clean-up.
    int kill() {
        signal(SIGKILL);
        return wait();
    }
    void signal(int signal_number) const { ::kill(pid_, signal_number); }
    // The program's end, as waitpid tells it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

  private:
    int terminal_ = -1;
    pid_t pid_ = 0;
    std::string shown_;
};

// A run to its end, its output kept in `out` for whoever reads the test's files.
int run_to_the_end(const devtools::DemoInstallation& demo, const fs::path& out) {
    const auto run = test::run_program(test::built_program("synchro-taxes-cli"),
                                       {"--no-backup", "--package", demo.package_dir.string()},
                                       {{"SYNCHRO_REGISTRY", demo.registry_file.string()}});
    std::ofstream(out) << run.out << run.err;
    return run.status;
}

std::vector<std::string> columns_of(db::Connection& connection, const std::string& table) {
    std::vector<std::string> columns;
    for (const auto& row :
         test::text_rows(connection, "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                                     "WHERE RDB$RELATION_NAME = '" +
                                         table + "' ORDER BY RDB$FIELD_POSITION"))
        columns.push_back(row.at(0));
    return columns;
}

// The rows of a table, each as its values joined, sorted.
std::vector<std::string> rows_of(db::Connection& connection, const std::string& table,
                                 const std::vector<std::string>& columns) {
    std::string list;
    for (const std::string& column : columns)
        list += (list.empty() ? "" : ", ") + column;
    std::vector<std::string> rows;
    for (const auto& row : test::text_rows(connection, "SELECT " + list + " FROM " + table)) {
        std::string text;
        for (const std::string& value : row)
            text += value + "|";
        rows.push_back(text);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Every row of every table of a base, under the table's name and columns. The moments a run
// stamps (its audit rows' and reservations' dates) are left out: two runs never share them.
using BaseState = std::map<std::string, std::vector<std::string>>;

BaseState state_of(const fs::path& base) {
    static const std::map<std::string, std::string> moments = {{"LOG", "LOGDATE"},
                                                               {"SECUREID", "SIDDATE"}};
    db::Connection connection;
    test::connect_firebird(connection, base);
    BaseState state;
    for (const auto& table :
         test::text_rows(connection, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                     "WHERE RDB$SYSTEM_FLAG = 0 AND RDB$VIEW_BLR IS NULL")) {
        const std::string& name = table.at(0);
        std::vector<std::string> columns = columns_of(connection, name);
        if (const auto moment = moments.find(name); moment != moments.end())
            std::erase(columns, moment->second);
        std::string key = name;
        for (const std::string& column : columns)
            key += " " + column;
        state[key] = rows_of(connection, name, columns);
    }
    return state;
}

TEST(InterruptedRun, KilledInTheMiddleOfATableLeavesItAsItWasAndARunAgainCompletesIt) {
    test::TempFolder temp{"killed-run"};
    devtools::DemoOptions options;
    options.companies = {{"Seule", "A30"}};
    options.generated_products = 5000;
    const devtools::DemoInstallation demo = test::make_demo(temp.path() / "demo", options);
    const fs::path company = demo.company_bases.at(0);
    const fs::path untouched = temp.path() / "avant.fdb";
    fs::copy_file(company, untouched);
    // The columns the table has before the run: the run's column patches, committed each
    // on its own before the tables are written, add to them.
    std::vector<std::string> product_columns;
    std::vector<std::string> products_before;
    {
        db::Connection connection;
        test::connect_firebird(connection, company);
        product_columns = columns_of(connection, "PRODUIT");
        products_before = rows_of(connection, "PRODUIT", product_columns);
    }
    const auto products = [&] {
        db::Connection connection;
        test::connect_firebird(connection, company);
        return rows_of(connection, "PRODUIT", product_columns);
    };

    {
        TerminalRun run(demo, temp.path() / "tuee.txt");
        std::smatch progress;
        ASSERT_TRUE(run.wait_for(produit_progress, progress, std::chrono::seconds(60)))
            << "no progress on Produit: " << run.shown();
        const int status = run.kill();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_LT(count_of(progress[1]), count_of(progress[2]));
    }
    const std::vector<std::string> products_after_kill = products();
    EXPECT_EQ(products_after_kill.size(), products_before.size()) << "Produit written in part";
    EXPECT_TRUE(products_after_kill == products_before) << "Produit rows changed";

    ASSERT_EQ(run_to_the_end(demo, temp.path() / "reprise.txt"), 0)
        << test::read_file(temp.path() / "reprise.txt");
    const BaseState resumed = state_of(company);

    // The same run, uninterrupted, on the base as it was before the killed one.
    fs::copy_file(untouched, company, fs::copy_options::overwrite_existing);
    ASSERT_EQ(run_to_the_end(demo, temp.path() / "directe.txt"), 0)
        << test::read_file(temp.path() / "directe.txt");
    const BaseState straight = state_of(company);
    EXPECT_GE(products().size(), products_before.size() + 5000);
    EXPECT_TRUE(resumed == straight);
    for (const auto& [table, rows] : straight) {
        const auto other = resumed.find(table);
        EXPECT_TRUE(other != resumed.end() && other->second == rows) << table;
    }
}

// Two companies, the first with a Produit table long enough to be caught in the middle.
struct StoppableRun {
    test::TempFolder temp{"stopped-run"};
    devtools::DemoInstallation demo;
    fs::path first;
    std::vector<std::string> product_columns;
    std::vector<std::string> products_before;
    std::vector<std::string> countries_before;
    BaseState second_before;

    StoppableRun() {
        devtools::DemoOptions options;
        options.companies = {{"Première", "A30"}, {"Seconde", "A30"}};
        options.generated_products = 5000;
        demo = test::make_demo(temp.path() / "demo", options);
        first = demo.company_bases.at(0);
        db::Connection connection;
        test::connect_firebird(connection, first);
        product_columns = columns_of(connection, "PRODUIT");
        products_before = rows_of(connection, "PRODUIT", product_columns);
        countries_before = rows_of(connection, "COUNTRY", columns_of(connection, "COUNTRY"));
        second_before = state_of(demo.company_bases.at(1));
    }

    std::vector<std::string> rows(const std::string& table,
                                  const std::vector<std::string>& columns) const {
        db::Connection connection;
        test::connect_firebird(connection, first);
        return rows_of(connection, table,
                       columns.empty() ? columns_of(connection, table) : columns);
    }

    // Waits until the run is in the middle of Produit.
    static void reach_the_middle_of_produit(TerminalRun& run) {
        std::smatch progress;
        ASSERT_TRUE(run.wait_for(produit_progress, progress, std::chrono::seconds(60)))
            << "no progress on Produit: " << run.shown();
        ASSERT_LT(count_of(progress[1]), count_of(progress[2]));
    }
};

TEST(InterruptedRun, SigintStopsInTheMiddleOfATableWhichStaysAsItWas) {
    StoppableRun setup;
    const fs::path report = setup.temp.path() / "rapport.json";
    const fs::path out = setup.temp.path() / "sortie.txt";
    int status = 0;
    {
        // One after another: the second company is not started when the first is stopped.
        TerminalRun run(setup.demo, out, {"--parallel", "1", "--report", report.string()});
        StoppableRun::reach_the_middle_of_produit(run);
        run.signal(SIGINT);
        std::smatch said;
        EXPECT_TRUE(run.wait_for(std::regex("avertissement : Synchronisation interrompue à la "
                                            "demande de l'utilisateur"),
                                 said, std::chrono::seconds(60)))
            << run.shown();
        status = run.wait();
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 4);

    EXPECT_TRUE(setup.rows("PRODUIT", setup.product_columns) == setup.products_before)
        << "Produit written in part";
    EXPECT_NE(setup.rows("COUNTRY", {}), setup.countries_before)
        << "the tables before Produit stay written";
    EXPECT_TRUE(state_of(setup.demo.company_bases.at(1)) == setup.second_before)
        << "the second company was started";

    const std::string log = test::read_file(out);
    EXPECT_NE(log.find("\nSynchronisation interrompue.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Sociétés non traitées : Seconde"), std::string::npos) << log;
    // The engine's own shutdown of its connections is not what the user reads.
    EXPECT_EQ(log.find("shutdown"), std::string::npos) << log;
    EXPECT_EQ(log.find("Gestion de la société : Seconde"), std::string::npos) << log;

    const auto json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["outcome"], "stopped");
    EXPECT_EQ(json["exit_status"], 4);
    EXPECT_EQ(json["reason"]["code"], "stopped_by_user");
    ASSERT_EQ(json["companies"].size(), 1u);
    EXPECT_EQ(json["companies"][0]["status"], "stopped");
    const auto& tables = json["companies"][0]["tables"];
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(tables.back()["name"], "Produit");
    EXPECT_EQ(tables.back()["failed"], true);
    EXPECT_EQ(tables.back()["inserted"], 0);

    // The log file holds the run's record, in the product's code page.
    fs::path log_file;
    for (const auto& entry : fs::directory_iterator(setup.demo.install_dir))
        if (entry.path().extension() == ".log")
            log_file = entry.path();
    ASSERT_FALSE(log_file.empty()) << "no log file record";
    EXPECT_NE(test::read_file(log_file).find("\r\nSynchronisation interrompue.\r\n"),
              std::string::npos);
}

// Side by side, a stop request stops every company in progress at its next stop point: each
// table being written stays as it was, the tables finished stay written, and the run log
// keeps each company's block in the list's order.
TEST(InterruptedRun, SigintStopsEveryCompanyInProgressSideBySide) {
    test::TempFolder temp{"stopped-side-by-side"};
    devtools::DemoOptions options;
    options.companies = {{"Première", "A30"}, {"Deuxième", "A30"}, {"Troisième", "A30"}};
    options.generated_products = 5000;
    const devtools::DemoInstallation demo = test::make_demo(temp.path() / "demo", options);
    std::vector<std::string> product_columns;
    const auto products = [&](const fs::path& base) {
        db::Connection connection;
        test::connect_firebird(connection, base);
        if (product_columns.empty())
            product_columns = columns_of(connection, "PRODUIT");
        return rows_of(connection, "PRODUIT", product_columns);
    };
    std::vector<std::vector<std::string>> before;
    for (const fs::path& base : demo.company_bases)
        before.push_back(products(base));

    const fs::path report = temp.path() / "rapport.json";
    const fs::path out = temp.path() / "sortie.txt";
    int status = 0;
    {
        TerminalRun run(demo, out, {"--parallel", "3", "--report", report.string()});
        StoppableRun::reach_the_middle_of_produit(run);
        run.signal(SIGINT);
        status = run.wait();
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 4);

    const auto json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["outcome"], "stopped");
    ASSERT_EQ(json["companies"].size(), 3u) << "every company was in progress";
    EXPECT_EQ(json["companies"][0]["status"], "stopped");
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& company = json["companies"][i];
        SCOPED_TRACE(company["name"].get<std::string>());
        EXPECT_TRUE(company["status"] == "stopped" || company["status"] == "ok") << company;
        const auto& tables = company["tables"];
        // Only the last table of a company can have been cut, and nothing of it is kept.
        for (std::size_t t = 0; t + 1 < tables.size(); ++t)
            EXPECT_EQ(tables[t]["failed"], false) << tables[t];
        const auto produit = std::find_if(tables.begin(), tables.end(), [](const auto& table) {
            return table["name"] == "Produit";
        });
        const std::vector<std::string> after = products(demo.company_bases[i]);
        if (produit != tables.end() && (*produit)["failed"] == false)
            EXPECT_EQ(after.size(), before[i].size() + (*produit)["inserted"].get<std::size_t>());
        else
            EXPECT_TRUE(after == before[i]) << "Produit written in part";
    }

    const std::string log = test::read_file(out);
    std::size_t at = 0;
    for (const char* name : {"Première", "Deuxième", "Troisième"}) {
        const std::size_t heading = log.find(std::string("Gestion de la société : ") + name);
        ASSERT_NE(heading, std::string::npos) << log;
        EXPECT_GE(heading, at) << name << " out of the list's order";
        at = heading;
    }
    EXPECT_NE(log.find("\nSynchronisation interrompue.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sociétés non traitées"), std::string::npos) << log;
    EXPECT_EQ(log.find("shutdown"), std::string::npos) << log;
}

// A second signal does not wait for the stop point: the process ends at once, and the table
// being written, one transaction, is still as it was.
TEST(InterruptedRun, ASecondSignalEndsTheProcessAtOnce) {
    StoppableRun setup;
    int status = 0;
    {
        TerminalRun run(setup.demo, setup.temp.path() / "sortie.txt");
        StoppableRun::reach_the_middle_of_produit(run);
        // Both signals pending together, so that the first cannot reach its stop point
        // before the second arrives.
        run.signal(SIGSTOP);
        run.signal(SIGINT);
        run.signal(SIGTERM);
        run.signal(SIGCONT);
        status = run.wait();
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM) << WTERMSIG(status);
    EXPECT_TRUE(setup.rows("PRODUIT", setup.product_columns) == setup.products_before)
        << "Produit written in part";
}

} // namespace
} // namespace synchro
