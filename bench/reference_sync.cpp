// Times the synchronisation of a Produit-shaped and a TAXEPERIOD-shaped table of N rows into
// an empty company base (all inserts) and again (all updates), against a bare loop that reads
// the same reference rows and inserts them with one prepared statement in one transaction.
// Each round gives a ratio; the median over the rounds is printed.
//
//   bench_reference_sync [rows=5000] [rounds=5]

#include "backup/installation_backup.h"
#include "data/dm_synchro.h"
#include "data/settings.h"
#include "db/firebird/firebird_backend.h"
#include "reference/reference_synchronizer.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace synchro;

namespace {

const char* const Tables = R"(
CREATE TABLE PRODUIT (
  PRTCODEPRODUIT VARCHAR(15) NOT NULL PRIMARY KEY, PRTCODE_COULEUR VARCHAR(10),
  PRTCODE_TYPEPRODUIT VARCHAR(10), PRTCODE_SOUSFAMILLE VARCHAR(10), PRTCODE_REGION VARCHAR(10),
  PRTCODE_NOMENCLATURE VARCHAR(10), PRTCODE_COMITE VARCHAR(10), PRTCODE_INTERPROF VARCHAR(10),
  PRTCODE_FAMILLE VARCHAR(10), PRTDESIGNATION VARCHAR(60), PRTCODE_NOMCEEGRANDVOLUME VARCHAR(15),
  PRTNOMCEECOEFGRANDVOLUME NUMERIC(15,5), PRTCREATEDBYUSER INTEGER, PRTEBACCHUS VARCHAR(15),
  PRTCODE_NOMCEEVOLUMEINTERMED VARCHAR(15), PRTNOMCEECOEFVOLUMEINTERMED NUMERIC(15,5),
  PRTCODE_CANA VARCHAR(10), PRT_TYPEVITI INTEGER
);
CREATE TABLE TAXEPERIOD (
  TAPCODE VARCHAR(10) NOT NULL, TAPBEGINDATE TIMESTAMP NOT NULL, TAPENDDATE TIMESTAMP,
  TAPTAUX NUMERIC(15,5), TAPCREATEDBYUSER INTEGER, TAPCREATOR VARCHAR(30),
  TAPENTRYDATE TIMESTAMP, TAPLASTMODIFDATE TIMESTAMP, TAPVESMIN NUMERIC(15,5),
  TAPVESMAX NUMERIC(15,5)
);
CREATE INDEX TAXEPERIOD_KEY ON TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPVESMIN);
)";

const char* const InsertProduit =
    "INSERT INTO PRODUIT (PRTCODEPRODUIT, PRTCODE_COULEUR, PRTCODE_TYPEPRODUIT, "
    "PRTCODE_SOUSFAMILLE, PRTCODE_REGION, PRTCODE_NOMENCLATURE, PRTCODE_COMITE, "
    "PRTCODE_INTERPROF, PRTCODE_FAMILLE, PRTDESIGNATION, PRTCODE_NOMCEEGRANDVOLUME, "
    "PRTNOMCEECOEFGRANDVOLUME, PRTCREATEDBYUSER, PRTEBACCHUS, PRTCODE_NOMCEEVOLUMEINTERMED, "
    "PRTNOMCEECOEFVOLUMEINTERMED, PRTCODE_CANA, PRT_TYPEVITI) VALUES (:PRTCODEPRODUIT, "
    ":PRTCODE_COULEUR, :PRTCODE_TYPEPRODUIT, :PRTCODE_SOUSFAMILLE, :PRTCODE_REGION, "
    ":PRTCODE_NOMENCLATURE, :PRTCODE_COMITE, :PRTCODE_INTERPROF, :PRTCODE_FAMILLE, "
    ":PRTDESIGNATION, :PRTCODE_NOMCEEGRANDVOLUME, :PRTNOMCEECOEFGRANDVOLUME, "
    ":PRTCREATEDBYUSER, :PRTEBACCHUS, :PRTCODE_NOMCEEVOLUMEINTERMED, "
    ":PRTNOMCEECOEFVOLUMEINTERMED, :PRTCODE_CANA, :PRT_TYPEVITI)";

const char* const InsertPeriod =
    "INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPENDDATE, TAPTAUX, TAPCREATEDBYUSER, "
    "TAPCREATOR, TAPENTRYDATE, TAPLASTMODIFDATE, TAPVESMIN, TAPVESMAX) VALUES (:TAPCODE, "
    ":TAPBEGINDATE, :TAPENDDATE, :TAPTAUX, :TAPCREATEDBYUSER, :TAPCREATOR, :TAPENTRYDATE, "
    ":TAPLASTMODIFDATE, :TAPVESMIN, :TAPVESMAX)";

db::ConnectionSettings settings_for(const fs::path& base) {
    db::ConnectionSettings settings;
    settings.provider_name = "Interbase";
    settings.database = base.string();
    settings.username = "SYSDBA";
    settings.password = settings::firebird_password();
    settings.specific_options = {"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                 "InterBase.SQLDialect=1"};
    settings.auto_commit = false;
    return settings;
}

void create_base(const fs::path& base) {
    db::firebird::CreateOptions options;
    options.forced_writes = false;
    db::firebird::create_database(base.string(), options);
    db::Connection connection;
    connection.settings = settings_for(base);
    connection.connect();
    db::firebird::run_script(connection, Tables);
}

// The reference rows: every column filled, as in a real shipment.
void fill_reference(const fs::path& base, int rows) {
    db::Connection connection;
    connection.settings = settings_for(base);
    connection.connect();
    db::Transaction transaction(connection);
    db::Statement products(connection, transaction);
    products.set_sql(InsertProduit);
    db::Statement periods(connection, transaction);
    periods.set_sql(InsertPeriod);
    products.prepare();
    periods.prepare();
    std::mt19937 random(42);
    for (int i = 0; i < rows; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "P%07d", i);
        for (const auto& name :
             {"PRTCODE_COULEUR", "PRTCODE_TYPEPRODUIT", "PRTCODE_SOUSFAMILLE", "PRTCODE_REGION",
              "PRTCODE_NOMENCLATURE", "PRTCODE_COMITE", "PRTCODE_INTERPROF", "PRTCODE_FAMILLE",
              "PRTEBACCHUS", "PRTCODE_NOMCEEGRANDVOLUME", "PRTCODE_NOMCEEVOLUMEINTERMED",
              "PRTCODE_CANA"})
            products.param(name).set_string("C" + std::to_string(random() % 1000));
        products.param("PRTCODEPRODUIT").set_string(code);
        products.param("PRTDESIGNATION").set_string(std::string("Produit de référence ") + code);
        products.param("PRTNOMCEECOEFGRANDVOLUME").set_float((random() % 100000) / 1000.0);
        products.param("PRTNOMCEECOEFVOLUMEINTERMED").set_float((random() % 100000) / 1000.0);
        products.param("PRTCREATEDBYUSER").set_integer(0);
        products.param("PRT_TYPEVITI").set_integer(static_cast<int>(random() % 3));
        products.execute();

        periods.param("TAPCODE").set_string("T" + std::to_string(i / 40));
        periods.param("TAPBEGINDATE").set_datetime(db::DateTime::from_parts(2000 + i % 40, 1, 1));
        periods.param("TAPENDDATE").set_datetime(db::DateTime::from_parts(2000 + i % 40, 12, 31));
        periods.param("TAPTAUX").set_float((random() % 1000000) / 100.0);
        periods.param("TAPCREATEDBYUSER").set_integer(0);
        periods.param("TAPCREATOR").set_string("REFERENCE");
        periods.param("TAPENTRYDATE").set_datetime(db::DateTime::from_parts(1999, 12, 15));
        periods.param("TAPLASTMODIFDATE").set_datetime(db::DateTime::from_parts(1999, 12, 15));
        periods.param("TAPVESMIN").set_float((i % 7) * 1.5);
        periods.param("TAPVESMAX").set_float((i % 7) * 1.5 + 1.5);
        periods.execute();
    }
    transaction.commit();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bare pattern: read each reference row, bind every column, execute one prepared INSERT.
double plain_insert(const fs::path& reference, const fs::path& company, const char* table,
                    const char* insert) {
    db::Connection source;
    source.settings = settings_for(reference);
    source.connect();
    db::Connection target;
    target.settings = settings_for(company);
    target.connect();
    db::Transaction reading(source, {true, db::Isolation::ReadCommitted});
    db::Transaction writing(target);
    db::Query rows(source, reading);
    db::Statement statement(target, writing);

    const auto start = std::chrono::steady_clock::now();
    rows.set_sql(std::string("SELECT * FROM ") + table);
    statement.set_sql(insert);
    statement.prepare();
    for (rows.open(); !rows.eof(); rows.next()) {
        for (const auto& column : rows.field_names())
            statement.param(column).set(rows.field(column));
        statement.execute();
    }
    writing.commit();
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long peak_memory_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path folder =
        fs::temp_directory_path() / ("bench-reference-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);

    try {
        const auto reference = folder / "reference.fdb";
        const auto empty_company = folder / "empty.fdb";
        create_base(reference);
        fill_reference(reference, rows);
        create_base(empty_company);

        RunLog log;
        SilentInteraction ui;
        InstallationBackup files(log, ui);
        std::printf("%d rows per table, %d rounds, embedded Firebird\n", rows, rounds);
        for (const auto& [table, physical, insert] :
             {std::tuple{"Produit", "PRODUIT", InsertProduit},
              std::tuple{"TAXEPERIOD", "TAXEPERIOD", InsertPeriod}}) {
            std::vector<double> first_ratios, again_ratios, plain_times, first_times, again_times;
            for (int round = 0; round < rounds; ++round) {
                const auto company = folder / "company.fdb";
                const auto plain = folder / "plain.fdb";
                fs::copy_file(empty_company, company, fs::copy_options::overwrite_existing);
                fs::copy_file(empty_company, plain, fs::copy_options::overwrite_existing);

                TDMSynchro dm;
                ReferenceSynchronizer sync(dm, log, ui, files);
                dm.UniConnectionBaseRef.settings = settings_for(reference);
                dm.UniConnectionUpdateV8.settings = settings_for(company);
                dm.UniConnectionBaseRef.connect();
                dm.UniConnectionUpdateV8.connect();

                auto start = std::chrono::steady_clock::now();
                sync.SynchronizeTable(table);
                const double first = seconds_since(start);
                start = std::chrono::steady_clock::now();
                sync.SynchronizeTable(table);
                const double again = seconds_since(start);
                dm.UniConnectionBaseRef.disconnect();
                dm.UniConnectionUpdateV8.disconnect();

                const double bare = plain_insert(reference, plain, physical, insert);
                first_times.push_back(first);
                again_times.push_back(again);
                plain_times.push_back(bare);
                first_ratios.push_back(first / bare);
                again_ratios.push_back(again / bare);
                log.clear();
            }
            std::printf("%-10s plain insert %8.0f rows/s | first sync %8.0f rows/s, ratio %.2f | "
                        "re-sync %8.0f rows/s, ratio %.2f\n",
                        table, rows / median(plain_times), rows / median(first_times),
                        median(first_ratios), rows / median(again_times), median(again_ratios));
        }
        std::printf("peak memory %ld kB\n", peak_memory_kb());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
