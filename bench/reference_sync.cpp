// Times the reference engine (ReferenceSynchronizer::SynchronizeTable on a company base,
// through the data module) against a floor written on the bare Firebird OO API: the same
// reference rows read by the same SELECT, copied column by column into the buffer of one
// prepared INSERT and executed in one transaction. The floor always inserts into an empty
// table; the engine runs three scenarios: first sync (every row new), re-sync where every row
// changed, re-sync where nothing changed.
//
// Each round runs both sides on fresh copies of the bases, the order alternating from round
// to round, and gives one ratio engine / floor; min, median and max of the ratios are printed.
// For the re-syncs the engine is also set against what each cannot do without, on the bare
// API: where every row changed, last year's rows updated by their key with one prepared
// UPDATE; where nothing changed, both tables read.
// Peak memory is measured per size in child processes (their own VmHWM), one child per side.
//
//   bench_reference_sync [--server HOST/PORT] [--rounds N] [--sizes N,N,...]
//   bench_reference_sync --floor TABLE REFERENCE COMPANY
//   bench_reference_sync --prepare FOLDER ROWS
//   bench_reference_sync --probe engine|floor|journal TABLE SCENARIO REFERENCE COMPANY ROWS
//   bench_reference_sync --journal-cost ROUNDS SIZE
//   bench_reference_sync --memory [--server HOST/PORT] [--rounds N] [--sizes N,N,...]
//                        [--table Produit|TAXEPERIOD]
//
// --prepare leaves the bases of one size in FOLDER (reference.fdb, older.fdb, and the company
// bases empty.fdb, stale.fdb, current.fdb that scenarios 0, 1, 2 start from); --probe runs one
// side once on a copy of one of them and prints its peak memory in kB: together they let a
// profiler watch a single run.
// The second form runs the floor alone on given bases (the company's table empty, its columns
// those of the reference table) and prints its seconds and rows: scripts/bench-end-to-end.sh
// sets it against the headless front end.
//
// --memory runs, per size and table, the floor and the two re-syncs of the engine, as it runs
// and holding the company table whole, each in a child process of its own: peak memory (VmHWM)
// and seconds, with the time ratios against the floor and against the engine holding it whole.
//
// --journal-cost sets the engine writing the run's journal against the same engine without
// it (embedded, first sync and every row changed), with the peak memory of each.
//
// Without --server every base is opened embedded. With it the company bases are reached over
// TCP through that server (e.g. localhost/37311) while the reference base stays embedded on
// both sides, as the updater's local copy is; ISC_PASSWORD must be the server's SYSDBA
// password. scripts/bench-reference.sh starts a private server and runs both modes.

#include "backup/installation_backup.h"
#include "data/dm_synchro.h"
#include "data/settings.h"
#include "db/firebird/client.h"
#include "db/firebird/firebird_backend.h"
#include "journal/journal.h"
#include "reference/reference_synchronizer.h"
#include "runlog/interaction.h"
#include "runlog/run_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <firebird/Interface.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace synchro;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The columns as the company and reference bases declare them: Windows-1252 texts in the
// PXW_INTL850 collation, which the key index and every comparison of text go through. The
// period key gets an index: without one each existence test reads the whole table.
const char* const Tables = R"(
CREATE DOMAIN T10 AS VARCHAR(10) CHARACTER SET WIN1252 COLLATE PXW_INTL850;
CREATE DOMAIN T15 AS VARCHAR(15) CHARACTER SET WIN1252 COLLATE PXW_INTL850;
CREATE DOMAIN T30 AS VARCHAR(30) CHARACTER SET WIN1252 COLLATE PXW_INTL850;
CREATE DOMAIN T60 AS VARCHAR(60) CHARACTER SET WIN1252 COLLATE PXW_INTL850;
CREATE TABLE PRODUIT (
  PRTCODEPRODUIT T15 NOT NULL PRIMARY KEY, PRTCODE_COULEUR T10, PRTCODE_TYPEPRODUIT T10,
  PRTCODE_SOUSFAMILLE T10, PRTCODE_REGION T10, PRTCODE_NOMENCLATURE T10, PRTCODE_COMITE T10,
  PRTCODE_INTERPROF T10, PRTCODE_FAMILLE T10, PRTDESIGNATION T60, PRTCODE_NOMCEEGRANDVOLUME T15,
  PRTNOMCEECOEFGRANDVOLUME NUMERIC(15,5), PRTCREATEDBYUSER INTEGER, PRTEBACCHUS T15,
  PRTCODE_NOMCEEVOLUMEINTERMED T15, PRTNOMCEECOEFVOLUMEINTERMED NUMERIC(15,5),
  PRTCODE_CANA T10, PRT_TYPEVITI INTEGER
);
CREATE TABLE TAXEPERIOD (
  TAPCODE T10 NOT NULL, TAPBEGINDATE TIMESTAMP NOT NULL, TAPENDDATE TIMESTAMP,
  TAPTAUX NUMERIC(15,5), TAPCREATEDBYUSER INTEGER, TAPCREATOR T30,
  TAPENTRYDATE TIMESTAMP, TAPLASTMODIFDATE TIMESTAMP, TAPVESMIN NUMERIC(15,5),
  TAPVESMAX NUMERIC(15,5)
);
CREATE INDEX TAXEPERIOD_KEY ON TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPVESMIN);
)";

// A benchmarked table: the reference read is the engine's own (its rule's selection line), the
// INSERT names every column in the table's order, so the read row and the INSERT's parameters
// line up one to one.
struct Shape {
    const char* name; // as the driver names it
    const char* select;
    const char* insert;
    // The bare UPDATE of every non-key column by the key, and the read column that fills
    // each of its "?" in order: the floor of a re-sync where every row changed.
    const char* update;
    std::vector<unsigned> update_columns;
};

const Shape Shapes[] = {
    {"Produit",
     "SELECT * FROM PRODUIT Where PRTCODE_TYPEPRODUIT<>'HOR'",
     "INSERT INTO PRODUIT (PRTCODEPRODUIT, PRTCODE_COULEUR, PRTCODE_TYPEPRODUIT, "
     "PRTCODE_SOUSFAMILLE, PRTCODE_REGION, PRTCODE_NOMENCLATURE, PRTCODE_COMITE, "
     "PRTCODE_INTERPROF, PRTCODE_FAMILLE, PRTDESIGNATION, PRTCODE_NOMCEEGRANDVOLUME, "
     "PRTNOMCEECOEFGRANDVOLUME, PRTCREATEDBYUSER, PRTEBACCHUS, PRTCODE_NOMCEEVOLUMEINTERMED, "
     "PRTNOMCEECOEFVOLUMEINTERMED, PRTCODE_CANA, PRT_TYPEVITI) "
     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     "UPDATE PRODUIT SET PRTCODE_COULEUR = ?, PRTCODE_TYPEPRODUIT = ?, PRTCODE_SOUSFAMILLE = ?, "
     "PRTCODE_REGION = ?, PRTCODE_NOMENCLATURE = ?, PRTCODE_COMITE = ?, PRTCODE_INTERPROF = ?, "
     "PRTCODE_FAMILLE = ?, PRTDESIGNATION = ?, PRTCODE_NOMCEEGRANDVOLUME = ?, "
     "PRTNOMCEECOEFGRANDVOLUME = ?, PRTCREATEDBYUSER = ?, PRTEBACCHUS = ?, "
     "PRTCODE_NOMCEEVOLUMEINTERMED = ?, PRTNOMCEECOEFVOLUMEINTERMED = ?, PRTCODE_CANA = ?, "
     "PRT_TYPEVITI = ? WHERE PRTCODEPRODUIT = ?",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0}},
    {"TAXEPERIOD",
     "SELECT * FROM TAXEPERIOD ORDER BY TAPCODE, TAPBEGINDATE, TAPVESMIN ",
     "INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPENDDATE, TAPTAUX, TAPCREATEDBYUSER, "
     "TAPCREATOR, TAPENTRYDATE, TAPLASTMODIFDATE, TAPVESMIN, TAPVESMAX) "
     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
     "UPDATE TAXEPERIOD SET TAPENDDATE = ?, TAPTAUX = ?, TAPCREATEDBYUSER = ?, TAPCREATOR = ?, "
     "TAPENTRYDATE = ?, TAPLASTMODIFDATE = ?, TAPVESMAX = ? "
     "WHERE TAPCODE = ? AND TAPBEGINDATE = ? AND TAPVESMIN = ?",
     {2, 3, 4, 5, 6, 7, 9, 0, 1, 8}},
};

const Shape& shape_named(const std::string& name) {
    for (const auto& shape : Shapes)
        if (name == shape.name)
            return shape;
    throw std::runtime_error("unknown table " + name);
}

enum class Scenario { First, Changed, Unchanged };
constexpr Scenario Scenarios[] = {Scenario::First, Scenario::Changed, Scenario::Unchanged};

const char* scenario_label(Scenario scenario) {
    switch (scenario) {
    case Scenario::First:
        return "first sync (all new)";
    case Scenario::Changed:
        return "re-sync, every row changed";
    case Scenario::Unchanged:
        return "re-sync, nothing changed";
    }
    return "";
}

// The company base a scenario starts from, among the bases prepared for one size.
const char* start_base(Scenario scenario) {
    switch (scenario) {
    case Scenario::First:
        return "empty.fdb";
    case Scenario::Changed:
        return "stale.fdb";
    case Scenario::Unchanged:
        return "current.fdb";
    }
    return "";
}

struct Options {
    std::string server; // "" = embedded
    int rounds = 5;
    std::vector<int> sizes = {20000, 100000};
    bool memory = false; // --memory: peak memory and time of the re-syncs against the floor
    std::string table;   // --table: that table's shape alone
};

// Where a side opens a company base: the file itself, or the file through the server.
std::string company_address(const Options& options, const fs::path& file) {
    return options.server.empty() ? file.string() : options.server + ":" + file.string();
}

db::ConnectionSettings settings_for(const std::string& database) {
    db::ConnectionSettings settings;
    settings::configure_firebird(settings, database);
    settings.auto_commit = false;
    return settings;
}

void create_base(const std::string& database) {
    db::firebird::CreateOptions options;
    options.forced_writes = false;
    db::firebird::create_database(database, options);
    db::Connection connection;
    connection.settings = settings_for(database);
    connection.connect();
    db::firebird::run_script(connection, Tables);
}

// The reference rows: every column filled, as in a real shipment. `older` gives the same keys
// with values that differ in every row (a designation, a coefficient, a rate and an end date),
// as last year's shipment would.
void fill_reference(const fs::path& base, int rows, bool older) {
    db::Connection connection;
    connection.settings = settings_for(base.string());
    connection.connect();
    db::Transaction transaction(connection);
    db::Statement products(connection, transaction);
    products.set_sql(
        "INSERT INTO PRODUIT VALUES (:C1, :C2, :C3, :C4, :C5, :C6, :C7, :C8, :C9, :C10, :C11, "
        ":C12, :C13, :C14, :C15, :C16, :C17, :C18)");
    db::Statement periods(connection, transaction);
    periods.set_sql(
        "INSERT INTO TAXEPERIOD VALUES (:C1, :C2, :C3, :C4, :C5, :C6, :C7, :C8, :C9, :C10)");
    products.prepare();
    periods.prepare();
    const double shift = older ? 1.0 : 0.0;
    std::mt19937 random(42);
    auto code = [&] { return "C" + std::to_string(random() % 1000); };
    for (int i = 0; i < rows; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "P%07d", i);
        products.param("C1").set_string(key);
        for (const char* name : {"C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9"})
            products.param(name).set_string(code());
        products.param("C10").set_string(std::string("Produit de référence ") + key +
                                         (older ? " (ancien)" : ""));
        products.param("C11").set_string(code());
        products.param("C12").set_float((random() % 100000) / 1000.0 + shift);
        products.param("C13").set_integer(0);
        products.param("C14").set_string(code());
        products.param("C15").set_string(code());
        products.param("C16").set_float((random() % 100000) / 1000.0);
        products.param("C17").set_string(code());
        products.param("C18").set_integer(static_cast<int>(random() % 3));
        products.execute();

        const int year = 2000 + i % 40;
        periods.param("C1").set_string("T" + std::to_string(i / 40));
        periods.param("C2").set_datetime(db::DateTime::from_parts(year, 1, 1));
        periods.param("C3").set_datetime(db::DateTime::from_parts(year, 12, older ? 30 : 31));
        periods.param("C4").set_float((random() % 1000000) / 100.0 + shift);
        periods.param("C5").set_integer(0);
        periods.param("C6").set_string("REFERENCE");
        periods.param("C7").set_datetime(db::DateTime::from_parts(1999, 12, 15));
        periods.param("C8").set_datetime(db::DateTime::from_parts(1999, 12, 15));
        periods.param("C9").set_float((i % 7) * 1.5);
        periods.param("C10").set_float((i % 7) * 1.5 + 1.5);
        periods.execute();
    }
    transaction.commit();
}

double seconds_since(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// ---- The floor: the bare OO API, nothing of this project's layer on the way. ----

using Firebird::IAttachment;
using Firebird::IMessageMetadata;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;
template <class I> using Ref = db::firebird::Ref<I>;

class BareStatus {
  public:
    BareStatus() : status_(db::firebird::Client::instance().master->getStatus()) {}
    ~BareStatus() { status_.dispose(); }
    BareStatus(const BareStatus&) = delete;
    BareStatus& operator=(const BareStatus&) = delete;
    ThrowStatusWrapper* get() { return &status_; }

  private:
    ThrowStatusWrapper status_;
};

std::string status_text(const Firebird::FbException& e) {
    char buffer[2048];
    db::firebird::Client::instance().util->formatStatus(buffer, sizeof buffer, e.getStatus());
    return buffer;
}

Ref<IAttachment> bare_attach(ThrowStatusWrapper* st, const std::string& database) {
    auto& client = db::firebird::Client::instance();
    db::firebird::Owned<IXpbBuilder> dpb(
        client.util->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(st, isc_dpb_password, settings::firebird_password().c_str());
    dpb->insertString(st, isc_dpb_lc_ctype, "WIN1252");
    dpb->insertInt(st, isc_dpb_sql_dialect, 1);
    return Ref<IAttachment>(client.provider->attachDatabase(
        st, database.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st)));
}

Ref<ITransaction> bare_transaction(ThrowStatusWrapper* st, IAttachment* attachment,
                                   bool read_only) {
    const unsigned char tpb[] = {
        isc_tpb_version3, static_cast<unsigned char>(read_only ? isc_tpb_read : isc_tpb_write),
        isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
    return Ref<ITransaction>(attachment->startTransaction(st, sizeof tpb, tpb));
}

// Where one column sits in a message buffer.
struct Slot {
    unsigned offset, null_offset, length;
};

std::vector<Slot> slots_of(ThrowStatusWrapper* st, IMessageMetadata* metadata) {
    std::vector<Slot> slots;
    for (unsigned i = 0; i < metadata->getCount(st); ++i)
        slots.push_back({metadata->getOffset(st, i), metadata->getNullOffset(st, i),
                         metadata->getLength(st, i)});
    return slots;
}

// The read column behind each parameter must have the parameter's type: bytes are copied.
void require_same_columns(ThrowStatusWrapper* st, IMessageMetadata* read, IMessageMetadata* write,
                          const std::vector<unsigned>& order) {
    bool same = order.size() == write->getCount(st);
    for (unsigned i = 0; same && i < order.size(); ++i)
        same = order[i] < read->getCount(st) &&
               read->getType(st, order[i]) == write->getType(st, i) &&
               read->getLength(st, order[i]) == write->getLength(st, i) &&
               read->getScale(st, order[i]) == write->getScale(st, i) &&
               read->getCharSet(st, order[i]) == write->getCharSet(st, i);
    if (!same)
        throw std::runtime_error("the read row and the statement's parameters do not line up");
}

struct Timed {
    double seconds;
    int rows;
};

// Reads the reference rows and writes each with one prepared statement in one transaction,
// its parameters filled from the read columns `order` names; the seconds from the first
// prepare to the commit, and the rows written.
Timed bare_write(const Shape& shape, const char* sql, std::vector<unsigned> order,
                 const std::string& reference, const std::string& company) {
    BareStatus status;
    ThrowStatusWrapper* st = status.get();
    Ref<IAttachment> source = bare_attach(st, reference);
    Ref<IAttachment> target = bare_attach(st, company);

    const auto start = SteadyClock::now();
    Ref<ITransaction> reading = bare_transaction(st, source.get(), true);
    Ref<ITransaction> writing = bare_transaction(st, target.get(), false);
    Ref<IStatement> select(source->prepare(st, reading.get(), 0, shape.select, 1,
                                           IStatement::PREPARE_PREFETCH_METADATA));
    Ref<IStatement> insert(
        target->prepare(st, writing.get(), 0, sql, 1, IStatement::PREPARE_PREFETCH_METADATA));
    Ref<IMessageMetadata> row_format(select->getOutputMetadata(st));
    Ref<IMessageMetadata> param_format(insert->getInputMetadata(st));
    if (order.empty())
        for (unsigned i = 0; i < row_format->getCount(st); ++i)
            order.push_back(i);
    require_same_columns(st, row_format.get(), param_format.get(), order);
    const auto read_slots = slots_of(st, row_format.get());
    const auto write_slots = slots_of(st, param_format.get());
    std::vector<unsigned char> row(row_format->getMessageLength(st));
    std::vector<unsigned char> params(param_format->getMessageLength(st));

    Ref<IResultSet> cursor(
        select->openCursor(st, reading.get(), nullptr, nullptr, row_format.get(), 0));
    int rows = 0;
    while (cursor->fetchNext(st, row.data()) == IStatus::RESULT_OK) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Slot& from = read_slots[order[i]];
            std::memcpy(&params[write_slots[i].offset], &row[from.offset], from.length);
            std::memcpy(&params[write_slots[i].null_offset], &row[from.null_offset], sizeof(short));
        }
        insert->execute(st, writing.get(), param_format.get(), params.data(), nullptr, nullptr);
        ++rows;
    }
    cursor->close(st);
    (void)cursor.release();
    writing->commit(st);
    (void)writing.release();
    reading->commit(st);
    (void)reading.release();
    const double seconds = seconds_since(start);

    insert->free(st);
    (void)insert.release();
    select->free(st);
    (void)select.release();
    target->detach(st);
    (void)target.release();
    source->detach(st);
    (void)source.release();
    return {seconds, rows};
}

Timed bare_insert(const Shape& shape, const std::string& reference, const std::string& company) {
    return bare_write(shape, shape.insert, {}, reference, company);
}

// Reads every reference row and every company row, each into its message buffer, and writes
// nothing: what a re-sync that must compare the two tables cannot do without.
Timed bare_reads(const Shape& shape, const std::string& reference, const std::string& company) {
    BareStatus status;
    ThrowStatusWrapper* st = status.get();
    Ref<IAttachment> source = bare_attach(st, reference);
    Ref<IAttachment> target = bare_attach(st, company);
    const std::string company_select = std::string("SELECT * FROM ") + shape.name;

    const auto start = SteadyClock::now();
    int rows = 0;
    for (const auto& [attachment, sql] : {std::pair{source.get(), std::string(shape.select)},
                                          std::pair{target.get(), company_select}}) {
        Ref<ITransaction> reading = bare_transaction(st, attachment, true);
        Ref<IStatement> select(attachment->prepare(st, reading.get(), 0, sql.c_str(), 1,
                                                   IStatement::PREPARE_PREFETCH_METADATA));
        Ref<IMessageMetadata> row_format(select->getOutputMetadata(st));
        std::vector<unsigned char> row(row_format->getMessageLength(st));
        Ref<IResultSet> cursor(
            select->openCursor(st, reading.get(), nullptr, nullptr, row_format.get(), 0));
        while (cursor->fetchNext(st, row.data()) == IStatus::RESULT_OK)
            ++rows;
        cursor->close(st);
        (void)cursor.release();
        select->free(st);
        (void)select.release();
        reading->commit(st);
        (void)reading.release();
    }
    const double seconds = seconds_since(start);

    target->detach(st);
    (void)target.release();
    source->detach(st);
    (void)source.release();
    return {seconds, rows / 2};
}

double checked(const Timed& floor, int expected_rows) {
    if (floor.rows != expected_rows)
        throw std::runtime_error("the floor wrote " + std::to_string(floor.rows) + " rows of " +
                                 std::to_string(expected_rows));
    return floor.seconds;
}

double bare_insert(const Shape& shape, const std::string& reference, const std::string& company,
                   int expected_rows) {
    return checked(bare_insert(shape, reference, company), expected_rows);
}

// What a scenario cannot do without, on the bare API: for a re-sync where every row changed,
// the same rows written over last year's by the bare UPDATE; for one where nothing changed,
// both tables read. Nothing for a first sync, whose floor is the insert.
double bare_need(Scenario scenario, const Shape& shape, const std::string& reference,
                 const std::string& company, int expected_rows) {
    switch (scenario) {
    case Scenario::Changed:
        return checked(bare_write(shape, shape.update, shape.update_columns, reference, company),
                       expected_rows);
    case Scenario::Unchanged:
        return checked(bare_reads(shape, reference, company), expected_rows);
    case Scenario::First:
        break;
    }
    return 0;
}

const char* need_label(Scenario scenario) {
    return scenario == Scenario::Changed ? "  against the bare UPDATE"
                                         : "  against bare reads of both";
}

// ---- The engine, as a run drives it. ----

// How the engine's last run decided its rows: here, by the server block, the table again.
std::string last_decisions;

// Runs the table's synchronisation and checks that it did what the scenario means; the
// seconds SynchronizeTable took.
double engine_sync(const Shape& shape, Scenario scenario, const std::string& reference,
                   const std::string& company, int expected_rows, const fs::path& journal_file = {},
                   std::size_t held_rows = CompanyReading{}.held_rows) {
    RunLog log;
    SilentInteraction ui;
    InstallationBackup files(log, ui);
    TDMSynchro dm;
    ReferenceSynchronizer sync(dm, log, ui, files);
    sync.company_reading.held_rows = held_rows;
    if (held_rows == SIZE_MAX)
        sync.company_reading.held_bytes = SIZE_MAX;
    dm.UniConnectionBaseRef.settings = settings_for(reference);
    dm.UniConnectionUpdateV8.settings = settings_for(company);
    dm.UniConnectionBaseRef.connect();
    dm.UniConnectionUpdateV8.connect();

    const auto start = SteadyClock::now();
    std::optional<journal::RunJournal> journal;
    if (!journal_file.empty()) {
        fs::remove(journal_file);
        journal.emplace(journal_file, journal::RunHeader{});
        sync.SetJournal(&*journal);
    }
    sync.SynchronizeTable(shape.name);
    journal.reset();
    const double seconds = seconds_since(start);
    dm.UniConnectionBaseRef.disconnect();
    dm.UniConnectionUpdateV8.disconnect();

    const auto& counts = sync.counts().tables.back();
    last_decisions = "rows decided here " + std::to_string(counts.decided_here) +
                     ", by the server block " + std::to_string(counts.decided_by_server) +
                     (counts.decided_again_by_server ? ", the table again by the block" : "") +
                     (counts.company_by_chunks ? ", company rows read by chunks" : "");
    const std::size_t n = static_cast<std::size_t>(expected_rows);
    const bool as_expected = counts.read == n && !counts.failed &&
                             counts.inserted == (scenario == Scenario::First ? n : 0) &&
                             counts.updated == (scenario == Scenario::Changed ? n : 0) &&
                             counts.unchanged == (scenario == Scenario::Unchanged ? n : 0);
    if (!as_expected)
        throw std::runtime_error(std::string(shape.name) + ", " + scenario_label(scenario) +
                                 ": read " + std::to_string(counts.read) + ", inserted " +
                                 std::to_string(counts.inserted) + ", updated " +
                                 std::to_string(counts.updated) + ", unchanged " +
                                 std::to_string(counts.unchanged) + " of " + std::to_string(n));
    return seconds;
}

// ---- Rounds, statistics and memory. ----

struct Spread {
    double min, median, max;
};

Spread spread_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    const double median =
        values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {values.front(), median, values.back()};
}

// The bases of one size: the reference, last year's reference (same keys, other values), and
// the company bases each scenario starts from, made by the engine itself.
void prepare_bases(const fs::path& folder, int rows) {
    fs::create_directories(folder);
    create_base((folder / "reference.fdb").string());
    fill_reference(folder / "reference.fdb", rows, false);
    create_base((folder / "older.fdb").string());
    fill_reference(folder / "older.fdb", rows, true);
    create_base((folder / "empty.fdb").string());
    for (const auto& [made, from] :
         {std::pair{"current.fdb", "reference.fdb"}, std::pair{"stale.fdb", "older.fdb"}}) {
        fs::copy_file(folder / "empty.fdb", folder / made);
        for (const auto& shape : Shapes)
            engine_sync(shape, Scenario::First, (folder / from).string(), (folder / made).string(),
                        rows);
    }
}

// Runs one side once in a child process of its own and returns the child's peak resident
// memory in kB and the side's seconds, so that no size or side inherits another's peak. The
// child reports its own high-water mark: a spawned child's ru_maxrss would count the parent's
// pages it replaced.
struct Probed {
    long peak_kb = -1;
    double seconds = 0;
};

Probed probe_child(const std::string& program, const std::vector<std::string>& arguments) {
    std::string command = "'" + program + "' --probe";
    for (const auto& argument : arguments) {
        if (argument.find('\'') != std::string::npos)
            throw std::runtime_error("unexpected quote in " + argument);
        command += " '" + argument + "'";
    }
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        throw std::runtime_error("cannot start " + program);
    Probed probed;
    if (std::fscanf(child, "%ld %lf", &probed.peak_kb, &probed.seconds) != 2)
        probed.peak_kb = -1;
    if (pclose(child) != 0 || probed.peak_kb < 0)
        throw std::runtime_error("the memory probe failed: " + command);
    return probed;
}

long peak_of_child(const std::string& program, const std::vector<std::string>& arguments) {
    return probe_child(program, arguments).peak_kb;
}

// The process's own peak resident memory (VmHWM), in kB.
long own_peak_kb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long peak = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld", &peak) == 1)
            break;
    std::fclose(status);
    return peak;
}

// The child's side of peak_of_child: one run of one side.
int probe(char** arguments) {
    const std::string side = arguments[0];
    const Shape& shape = shape_named(arguments[1]);
    const auto scenario = static_cast<Scenario>(std::atoi(arguments[2]));
    const std::string reference = arguments[3];
    const std::string company = arguments[4];
    const int rows = std::atoi(arguments[5]);
    double seconds = 0;
    if (side == "floor")
        seconds = bare_insert(shape, reference, company, rows);
    else if (side == "whole")
        seconds = engine_sync(shape, scenario, reference, company, rows, {}, SIZE_MAX);
    else
        seconds = engine_sync(shape, scenario, reference, company, rows,
                              side == "journal" ? fs::path(company + ".jsonl") : fs::path());
    std::printf("%ld %.4f\n", own_peak_kb(), seconds);
    return 0;
}

void run_size(const Options& options, const std::string& program, const fs::path& folder,
              int rows) {
    const auto started = SteadyClock::now();
    prepare_bases(folder, rows);
    const std::string reference = (folder / "reference.fdb").string();
    std::printf("\n%d rows per table, %d rounds, order alternating (bases prepared in %.1f s)\n",
                rows, options.rounds, seconds_since(started));
    std::printf("%-10s  %-27s  %12s  %12s  %s\n", "table", "scenario", "floor rows/s",
                "engine rows/s", "engine/floor min / median / max");

    const fs::path engine_file = folder / "work-engine.fdb";
    const fs::path floor_file = folder / "work-floor.fdb";
    const fs::path need_file = folder / "work-need.fdb";
    for (const auto& shape : Shapes) {
        for (const auto scenario : Scenarios) {
            std::vector<double> ratios, engine_times, floor_times, need_ratios, need_times;
            const bool has_need = scenario != Scenario::First;
            for (int round = 0; round < options.rounds; ++round) {
                fs::copy_file(folder / start_base(scenario), engine_file,
                              fs::copy_options::overwrite_existing);
                fs::copy_file(folder / "empty.fdb", floor_file,
                              fs::copy_options::overwrite_existing);
                if (has_need)
                    fs::copy_file(folder / start_base(scenario), need_file,
                                  fs::copy_options::overwrite_existing);
                auto engine = [&] {
                    return engine_sync(shape, scenario, reference,
                                       company_address(options, engine_file), rows);
                };
                auto floor = [&] {
                    return bare_insert(shape, reference, company_address(options, floor_file),
                                       rows);
                };
                double engine_time = 0, floor_time = 0, need_time = 0;
                auto need = [&] {
                    if (has_need)
                        need_time = bare_need(scenario, shape, reference,
                                              company_address(options, need_file), rows);
                };
                if (round % 2 == 0) {
                    engine_time = engine();
                    floor_time = floor();
                    need();
                } else {
                    need();
                    floor_time = floor();
                    engine_time = engine();
                }
                engine_times.push_back(engine_time);
                floor_times.push_back(floor_time);
                ratios.push_back(engine_time / floor_time);
                if (has_need) {
                    need_times.push_back(need_time);
                    need_ratios.push_back(engine_time / need_time);
                }
            }
            const auto ratio = spread_of(ratios);
            std::printf("%-10s  %-27s  %12.0f  %12.0f  %.2f / %.2f / %.2f\n", shape.name,
                        scenario_label(scenario), rows / spread_of(floor_times).median,
                        rows / spread_of(engine_times).median, ratio.min, ratio.median, ratio.max);
            std::printf("%-10s  %s\n", "", last_decisions.c_str());
            if (has_need) {
                const auto over_need = spread_of(need_ratios);
                std::printf("%-10s  %-27s  %12.0f  %12s  %.2f / %.2f / %.2f\n", "",
                            need_label(scenario), rows / spread_of(need_times).median, "",
                            over_need.min, over_need.median, over_need.max);
            }
            std::fflush(stdout);
        }
    }

    std::printf("peak resident memory of one run in a child process (kB):\n");
    for (const auto& shape : Shapes) {
        for (const auto& [side, scenario] :
             {std::pair{"floor", Scenario::First}, std::pair{"engine", Scenario::First},
              std::pair{"engine", Scenario::Unchanged}}) {
            const bool floor = std::string(side) == "floor";
            fs::copy_file(folder / (floor ? "empty.fdb" : start_base(scenario)), engine_file,
                          fs::copy_options::overwrite_existing);
            const long peak = peak_of_child(
                program, {side, shape.name, std::to_string(static_cast<int>(scenario)), reference,
                          company_address(options, engine_file), std::to_string(rows)});
            std::printf("  %-10s  %-6s  %-27s  %8ld\n", shape.name, side,
                        floor ? "insert into an empty table" : scenario_label(scenario), peak);
        }
    }
    std::fflush(stdout);
    fs::remove(engine_file);
    fs::remove(floor_file);
    fs::remove(need_file);
}

// Peak memory and time of the re-syncs, each side a child process of its own, the order of
// the sides reversed from round to round: the floor (its insert into an empty table), the
// engine as it runs, and the engine holding the company table whole: this one, or the one
// BENCH_WHOLE_BIN names (an earlier build of this program), to set one engine against another.
void memory_size(const Options& options, const std::string& program, const fs::path& folder,
                 int rows) {
    const char* whole_bin = std::getenv("BENCH_WHOLE_BIN");
    const std::string whole_program = whole_bin && *whole_bin ? whole_bin : program;
    prepare_bases(folder, rows);
    const std::string reference = (folder / "reference.fdb").string();
    const fs::path work = folder / "work.fdb";
    struct Side {
        std::string label;
        const char* side;
        Scenario scenario;
        std::vector<double> peaks_mb, seconds;
    };
    std::printf("\n%d rows per table, %d rounds, order of the sides reversed each round; peak "
                "memory MB and seconds min / median / max\n",
                rows, options.rounds);
    for (const auto& shape : Shapes) {
        if (!options.table.empty() && options.table != shape.name)
            continue;
        std::vector<Side> sides = {
            {"floor, insert", "floor", Scenario::First, {}, {}},
            {"engine, every row changed", "engine", Scenario::Changed, {}, {}},
            {"whole, every row changed", "whole", Scenario::Changed, {}, {}},
            {"engine, nothing changed", "engine", Scenario::Unchanged, {}, {}},
            {"whole, nothing changed", "whole", Scenario::Unchanged, {}, {}}};
        std::vector<std::vector<double>> over_floor(sides.size()), over_whole(sides.size());
        for (int round = 0; round < options.rounds; ++round) {
            for (std::size_t n = 0; n < sides.size(); ++n) {
                Side& side = sides[round % 2 ? sides.size() - 1 - n : n];
                const bool floor = std::string(side.side) == "floor";
                fs::copy_file(folder / (floor ? "empty.fdb" : start_base(side.scenario)), work,
                              fs::copy_options::overwrite_existing);
                const Probed probed = probe_child(
                    std::string(side.side) == "whole" ? whole_program : program,
                    {side.side, shape.name, std::to_string(static_cast<int>(side.scenario)),
                     reference, company_address(options, work), std::to_string(rows)});
                side.peaks_mb.push_back(probed.peak_kb / 1024.0);
                side.seconds.push_back(probed.seconds);
            }
            for (std::size_t n = 1; n < sides.size(); ++n) {
                over_floor[n].push_back(sides[n].seconds.back() / sides[0].seconds.back());
                if (std::string(sides[n].side) == "engine")
                    over_whole[n].push_back(sides[n].seconds.back() / sides[n + 1].seconds.back());
            }
        }
        const double floor_peak = spread_of(sides[0].peaks_mb).median;
        for (std::size_t n = 0; n < sides.size(); ++n) {
            const auto peak = spread_of(sides[n].peaks_mb);
            const auto time = spread_of(sides[n].seconds);
            std::printf("%-10s  %-26s  peak %6.1f / %6.1f / %6.1f (floor %+6.1f)  "
                        "%6.2f / %6.2f / %6.2f s",
                        shape.name, sides[n].label.c_str(), peak.min, peak.median, peak.max,
                        peak.median - floor_peak, time.min, time.median, time.max);
            if (!over_floor[n].empty()) {
                const auto ratio = spread_of(over_floor[n]);
                std::printf("  / floor %.2f / %.2f / %.2f", ratio.min, ratio.median, ratio.max);
            }
            if (!over_whole[n].empty()) {
                const auto ratio = spread_of(over_whole[n]);
                std::printf("  / whole %.2f / %.2f / %.2f", ratio.min, ratio.median, ratio.max);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    fs::remove(work);
}

// The engine with the journal against itself without it, on fresh copies, order alternating.
void journal_cost(const std::string& program, const fs::path& folder, int rounds, int rows) {
    prepare_bases(folder, rows);
    const std::string reference = (folder / "reference.fdb").string();
    const fs::path plain_file = folder / "work-plain.fdb";
    const fs::path journal_file = folder / "work-journal.fdb";
    const fs::path lines = folder / "work-journal.jsonl";
    std::printf("\n%d rows per table, %d rounds, embedded: engine with its journal / without\n",
                rows, rounds);
    for (const auto& shape : Shapes) {
        for (const auto scenario : {Scenario::First, Scenario::Changed}) {
            std::vector<double> ratios, plain_times, journal_times;
            for (int round = 0; round < rounds; ++round) {
                fs::copy_file(folder / start_base(scenario), plain_file,
                              fs::copy_options::overwrite_existing);
                fs::copy_file(folder / start_base(scenario), journal_file,
                              fs::copy_options::overwrite_existing);
                double plain = 0, with_journal = 0;
                auto run_plain = [&] {
                    plain = engine_sync(shape, scenario, reference, plain_file.string(), rows);
                };
                auto run_journal = [&] {
                    with_journal =
                        engine_sync(shape, scenario, reference, journal_file.string(), rows, lines);
                };
                if (round % 2 == 0) {
                    run_plain();
                    run_journal();
                } else {
                    run_journal();
                    run_plain();
                }
                plain_times.push_back(plain);
                journal_times.push_back(with_journal);
                ratios.push_back(with_journal / plain);
            }
            const auto ratio = spread_of(ratios);
            std::error_code ec;
            std::printf("%-10s  %-27s  without %6.2f s  with %6.2f s  journal %8ju bytes  "
                        "ratio %.2f / %.2f / %.2f\n",
                        shape.name, scenario_label(scenario), spread_of(plain_times).median,
                        spread_of(journal_times).median,
                        static_cast<std::uintmax_t>(fs::file_size(lines, ec)), ratio.min,
                        ratio.median, ratio.max);
            for (const char* side : {"engine", "journal"}) {
                fs::copy_file(folder / start_base(scenario), plain_file,
                              fs::copy_options::overwrite_existing);
                const long peak = peak_of_child(
                    program, {side, shape.name, std::to_string(static_cast<int>(scenario)),
                              reference, plain_file.string(), std::to_string(rows)});
                std::printf("%-10s  peak memory, %-7s  %8ld kB\n", "", side, peak);
            }
            std::fflush(stdout);
        }
    }
}

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--memory") {
            options.memory = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            throw std::runtime_error("missing value after " + word);
        ++i;
        if (word == "--server") {
            options.server = value;
        } else if (word == "--table") {
            options.table = value;
        } else if (word == "--rounds") {
            options.rounds = std::max(1, std::atoi(value));
        } else if (word == "--sizes") {
            options.sizes.clear();
            for (const char* p = value; *p;) {
                options.sizes.push_back(std::atoi(p));
                p = std::strchr(p, ',');
                p = p ? p + 1 : "";
            }
        } else {
            throw std::runtime_error("unknown option " + word);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder;
    try {
        if (argc == 8 && std::string(argv[1]) == "--probe")
            return probe(argv + 2);
        if (argc == 4 && std::string(argv[1]) == "--journal-cost") {
            folder = fs::temp_directory_path() /
                     ("bench-journal-" + std::to_string(std::random_device{}()));
            journal_cost(fs::canonical("/proc/self/exe").string(), folder, std::atoi(argv[2]),
                         std::atoi(argv[3]));
            fs::remove_all(folder);
            return 0;
        }
        if (argc == 4 && std::string(argv[1]) == "--prepare") {
            prepare_bases(argv[2], std::atoi(argv[3]));
            return 0;
        }
        if (argc == 5 && std::string(argv[1]) == "--floor") {
            const Timed floor = bare_insert(shape_named(argv[2]), argv[3], argv[4]);
            std::printf("%.3f %d\n", floor.seconds, floor.rows);
            return 0;
        }
        const Options options = read_options(argc, argv);
        folder = fs::temp_directory_path() /
                 ("bench-reference-" + std::to_string(std::random_device{}()));
        std::printf(
            "Firebird %s, company bases %s\n", options.server.empty() ? "embedded" : "over TCP",
            options.server.empty() ? "opened embedded" : ("through " + options.server).c_str());
        const std::string program = fs::canonical("/proc/self/exe").string();
        for (const int rows : options.sizes) {
            if (options.memory)
                memory_size(options, program, folder / std::to_string(rows), rows);
            else
                run_size(options, program, folder / std::to_string(rows), rows);
            fs::remove_all(folder / std::to_string(rows));
        }
    } catch (const Firebird::FbException& e) {
        std::fprintf(stderr, "bench failed: %s\n", status_text(e).c_str());
        if (!folder.empty())
            fs::remove_all(folder);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        if (!folder.empty())
            fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
