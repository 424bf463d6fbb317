// Each fault a user can meet, produced on a real base, and the French line the run log then
// shows: what it is about, what to do, and the engine's own text in parentheses.

#include "data/database_messages.h"
#include "db/command.h"
#include "db/transaction.h"
#include "platform/path_text.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/process.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace synchro {
namespace {

namespace fs = std::filesystem;

// Runs the action and returns the db::Error it threw, or nothing when it succeeded; exceptions of
// other types are not caught.
std::optional<db::Error> error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const db::Error& e) {
        return e;
    }
    return std::nullopt;
}

// Takes the usual Firebird settings, then sets the database name back to the given text as is.
// Names that are not plain file paths, such as the over-long path or a host/port prefix, then
// reach the engine unchanged.
void connect_to(db::Connection& connection, const std::string& database) {
    connection.settings = test::firebird_settings(platform::path_from_utf8(database));
    connection.settings.database = database;
    connection.connect();
}

// Binds each named value as a text parameter and executes without committing, so the change stays
// pending in the transaction until it ends.
void run(db::Connection& connection, db::Transaction& transaction, const std::string& sql,
         const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    db::Statement statement(connection, transaction);
    statement.set_sql(sql);
    for (const auto& [name, value] : texts) {
        statement.declare(name, db::DataType::Text);
        statement.param(name).set_string(value);
    }
    statement.execute();
}

TEST(DatabaseMessages, EachFaultOnARealBaseGivesItsFrenchLine) {
    test::TempFolder temp{"messages"};
    const fs::path base = temp.path() / "societe.fdb";
    // LIBELLE holds 4 characters and TAUX is an integer; the value-too-long and conversion cases
    // rely on both.
    test::create_base_from_sql(base, "CREATE TABLE TIMBRE (CODE INTEGER NOT NULL PRIMARY KEY, "
                                     "LIBELLE VARCHAR(4), TAUX INTEGER);\n"
                                     "INSERT INTO TIMBRE VALUES (1, 'un', 1);\n");
    const std::string name = platform::path_to_utf8(base);
    // A second copy, held open by a separate program for the base-in-use case.
    const fs::path held = temp.path() / "ouverte.fdb";
    fs::copy_file(base, held);
    const fs::path damaged = temp.path() / "abimee.fdb";
    // A file of plain text where a base is expected.
    test::write_file(damaged, "pas une base");
    // A 300-character file name for the path-too-long case.
    const std::string too_long =
        platform::path_to_utf8(temp.path() / (std::string(300, 'x') + ".fdb"));
    // Never created.
    const std::string missing = platform::path_to_utf8(temp.path() / "absente.fdb");

    db::Connection writer;
    test::connect_firebird(writer, base);
    // The update is left uncommitted, so row 1 stays locked by this transaction until the rollback
    // at the end of the test, and the first case's update of the same row conflicts with it.
    db::Transaction holding(writer);
    run(writer, holding, "UPDATE TIMBRE SET TAUX = 2 WHERE CODE = 1");
    // Waits for the helper program to print 'held', so the copy is open before any case runs.
    test::ChildProcess other_program(test::test_program("hold-base"),
                                     {platform::path_to_utf8(held)});
    ASSERT_EQ(other_program.read_line(), "held");

    // The expected lines show place's first three fields as the company, the database and the
    // table. An empty company switches the wording to the reference base, as in the damaged-base
    // case.
    struct Case {
        const char* fault;
        std::function<void()> produce;
        ErrorPlace place;
        std::string french;
    };
    const std::vector<Case> cases = {
        {"row held by another user",
         [&] {
             db::Connection second;
             test::connect_firebird(second, base);
             db::Transaction transaction(second);
             run(second, transaction, "UPDATE TIMBRE SET TAUX = 3 WHERE CODE = 1");
         },
         {"Seule", name, "Timbre", "", ""},
         "La table Timbre de la société \"Seule\" a été laissée telle qu'elle était : une de "
         "ses lignes est en cours de modification par un autre utilisateur. Relancez la "
         "synchronisation quand cet utilisateur aura terminé."},
        {"base in use by another program",
         [&] {
             db::Connection connection;
             test::connect_firebird(connection, held);
         },
         {"Seule", platform::path_to_utf8(held), "", "", ""},
         "La base " + platform::path_to_utf8(held) +
             " de la société \"Seule\" est ouverte par un autre programme : fermez-le, puis "
             "relancez la synchronisation."},
        {"missing file",
         [&] {
             db::Connection connection;
             connect_to(connection, missing);
         },
         {"Seule", missing, "", "", ""},
         "La base " + missing +
             " de la société \"Seule\" est introuvable : vérifiez son chemin dans le fichier "
             "ini de l'application."},
        {"damaged base",
         [&] {
             db::Connection connection;
             test::connect_firebird(connection, damaged);
         },
         {"", platform::path_to_utf8(damaged), "", "", ""},
         "La base de référence " + platform::path_to_utf8(damaged) +
             " est endommagée ou n'est pas une base de données : faites-la vérifier, ou "
             "restaurez sa dernière sauvegarde."},
        {"path too long",
         [&] {
             db::Connection connection;
             connect_to(connection, too_long);
         },
         {"Seule", too_long, "", "", ""},
         "Le chemin de la base " + too_long +
             " de la société \"Seule\" est trop long pour le système : placez la base dans un "
             "dossier plus court."},
        {"server that cannot be reached",
         [&] {
             db::Connection connection;
             // Port 1 on the local host, where no server is expected to listen.
             connect_to(connection, "127.0.0.1/1:" + name);
         },
         {"Seule", "127.0.0.1/1:" + name, "", "", ""},
         "Le serveur de la base 127.0.0.1/1:" + name +
             " de la société \"Seule\" ne répond pas : vérifiez qu'il est démarré et joignable "
             "depuis ce poste."},
        {"value too long",
         [&] {
             db::Connection connection;
             test::connect_firebird(connection, base);
             db::Transaction transaction(connection);
             // 'bien trop long' is 14 characters for a 4-character column.
             run(connection, transaction, "INSERT INTO TIMBRE (CODE, LIBELLE) VALUES (2, :L)",
                 {{"L", "bien trop long"}});
         },
         {"Seule", name, "Timbre", "", ""},
         "La table Timbre de la société \"Seule\" a été laissée telle qu'elle était : une "
         "valeur est trop longue pour sa colonne."},
        {"type that does not convert",
         [&] {
             db::Connection connection;
             test::connect_firebird(connection, base);
             db::Transaction transaction(connection);
             // 'abc' cannot become the integer TAUX.
             run(connection, transaction, "UPDATE TIMBRE SET TAUX = 'abc' WHERE CODE = 1");
         },
         {"Seule", name, "Timbre", "", ""},
         "La table Timbre de la société \"Seule\" a été laissée telle qu'elle était : une "
         "valeur ne se convertit pas au type de sa colonne."},
    };
    // Every case must fail. The French line must be the expected text followed by the engine's
    // message in parentheses, with the message's line breaks turned into spaces.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::optional<db::Error> error = error_of(c.produce);
        ASSERT_TRUE(error) << "no error";
        const std::string line = french_database_message(*error, c.place);
        std::string engine = error->what();
        std::replace(engine.begin(), engine.end(), '\n', ' ');
        EXPECT_EQ(line, c.french + " (" + engine + ")");
    }
    // Releases the lock on row 1 held since the start.
    holding.rollback();
}

// A wrong password needs a server that checks it (an embedded base asks for none): the test
// script starts a private one and names it in SYNCHRO_TEST_SERVER ("host/port"), with its
// SYSDBA password in SYNCHRO_TEST_SERVER_PASSWORD.
TEST(DatabaseMessages, AWrongPasswordOnAServerIsSaidSo) {
    const char* server = std::getenv("SYNCHRO_TEST_SERVER");
    const char* password = std::getenv("SYNCHRO_TEST_SERVER_PASSWORD");
    // Both variables must be set; otherwise the test is skipped rather than failed.
    if (!server || !password)
        GTEST_SKIP() << "no private Firebird server (scripts/test.sh starts one)";
    test::TempFolder temp{"password"};
    const fs::path base = temp.path() / "societe.fdb";
    test::create_base_from_sql(base, "CREATE TABLE TIMBRE (CODE INTEGER);\n");
    // The database name has the form host/port:path, so the attach goes through that server and
    // its password check.
    const std::string database = std::string(server) + ":" + platform::path_to_utf8(base);

    const auto attach = [&](const std::string& with) {
        db::Connection connection;
        connection.settings = test::firebird_settings(base);
        connection.settings.database = database;
        connection.settings.username = "SYSDBA";
        connection.settings.password = with;
        connection.connect();
    };
    // The right password must work first, so a refusal below can only come from the password.
    ASSERT_FALSE(error_of([&] { attach(password); })) << "the right password is refused";
    const std::string wrong = std::string(password) + "x";
    const std::optional<db::Error> error = error_of([&] { attach(wrong); });
    ASSERT_TRUE(error) << "a wrong password was taken";
    const std::string line = french_database_message(*error, {"Seule", database, "", "", ""});
    EXPECT_TRUE(line.starts_with("La base " + database +
                                 " de la société \"Seule\" refuse la connexion : nom "
                                 "d'utilisateur ou mot de passe incorrect. ("))
        << line;
    // The wrong password must not appear anywhere in the line.
    EXPECT_EQ(line.find(wrong), std::string::npos) << "the password is shown";
}

// An error whose code says nothing we can explain keeps the engine's text as it is.
TEST(DatabaseMessages, AnErrorOfAnotherKindKeepsTheEngineText) {
    test::TempFolder temp{"messages"};
    const fs::path base = temp.path() / "societe.fdb";
    test::create_base_from_sql(base, "CREATE TABLE TIMBRE (CODE INTEGER NOT NULL PRIMARY KEY);\n");
    db::Connection connection;
    test::connect_firebird(connection, base);
    const auto error = error_of([&] {
        db::Transaction transaction(connection);
        // A syntax error, a fault the messages do not explain.
        run(connection, transaction, "SELEKT 1 FROM RDB$DATABASE");
    });
    ASSERT_TRUE(error);
    // Such an error gives the engine's text alone, with no French wording and no parentheses.
    EXPECT_EQ(
        french_database_message(*error, {"Seule", platform::path_to_utf8(base), "Timbre", "", ""}),
        error->what());
}

} // namespace
} // namespace synchro
