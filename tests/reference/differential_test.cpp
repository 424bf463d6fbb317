// The engine against an independent per-row implementation of the rules, on random bases.
//
// Each seed builds a reference base and a company base whose key and value columns vary in
// type, length, CHAR or VARCHAR, character set and collation, with and without a primary key,
// and whose rows vary by case, accents, ligatures, trailing blanks, empty keys, near floats,
// negative zeros and dates with or without a time. The per-row implementation asks the
// company base, for each reference row, the rule's own key query, then runs the rule's own
// INSERT or UPDATE (an UPDATE that changes no stored byte is undone and counted unchanged; a
// key met again in a row this table wrote fails the table). The engine runs on a copy of the
// same company base, once deciding rows as it does, once reading the company rows by chunks of
// three reference keys and once with every row left to its server block; every row of the
// three tables is then compared, after a first and a second pass.
//
// SYNC_DIFF_FIRST_SEED and SYNC_DIFF_SEEDS choose the seeds (scripts/differential.sh runs
// long ranges); each mismatch is reported with its seed, its table and the differing rows.

#include "db/error.h"
#include "reference/table_engine.h"
#include "reference_bases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace synchro::test {
namespace {

using Rows = std::vector<std::string>;

// Every row of `table`, each value exactly as read (a double by its bits), in sorted order.
Rows exact_rows(const std::filesystem::path& base, const std::string& table) {
    db::Connection connection;
    connect_firebird(connection, base);
    db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
    db::Query query(connection, transaction);
    query.set_sql("SELECT * FROM " + table);
    query.open();
    Rows rows;
    for (; !query.eof(); query.next()) {
        std::string row;
        for (std::size_t i = 0; i < query.field_names().size(); ++i) {
            const db::Value value = query.field(i);
            if (value.is_null()) {
                row += "<null>";
            } else if (const auto* number = std::get_if<double>(&value.variant())) {
                char text[64];
                std::snprintf(text, sizeof text, "%a", *number);
                row += text;
            } else {
                row += "[" + value.as_string() + "]";
            }
            row += " | ";
        }
        rows.push_back(row);
    }
    query.close();
    transaction.commit();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What a table's pass did, as both implementations count it.
struct Outcome {
    std::size_t inserted = 0, updated = 0, unchanged = 0;
    bool failed = false;
    std::string error;

    bool operator==(const Outcome& other) const {
        return failed == other.failed &&
               (failed || (inserted == other.inserted && updated == other.updated &&
                           unchanged == other.unchanged));
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (o.failed)
        return out << "failed (" << o.error << ")";
    return out << o.inserted << " inserted, " << o.updated << " updated, " << o.unchanged
               << " unchanged";
}

// A reference value as the rule reads it, before its parameter converts it.
db::Value rule_value(const ParamRule& param, const db::Query& row) {
    if (param.constant)
        return *param.constant;
    const db::Value field = row.field(param.column);
    switch (param.read_as) {
    case db::DataType::Text:
        if (param.declared == db::DataType::Integer || param.declared == db::DataType::Float) {
            if (field.is_null())
                return db::Value(0);
            if (const auto* text = std::get_if<std::string>(&field.variant()))
                if (text->find_first_not_of(' ') == std::string::npos)
                    return db::Value(0);
            return field;
        }
        return field.as_string();
    case db::DataType::Integer:
        return field.as_integer();
    case db::DataType::Float:
        return field.as_float();
    case db::DataType::DateTime:
        return field.as_datetime();
    }
    return field;
}

void prepare(db::Command& command, const std::vector<std::string>& lines,
             const std::vector<ParamRule>& params) {
    for (const auto& line : lines)
        command.add_line(line);
    for (const auto& param : params)
        command.declare(param.name, param.declared);
}

void assign(db::Command& command, const std::vector<ParamRule>& params, const db::Query& row) {
    for (const auto& param : params)
        command.param(param.name).set(rule_value(param, row));
}

// The rows the key lines find, exactly as read, in storage order.
std::string found_rows(db::Query& query) {
    std::string rows;
    query.open();
    for (; !query.eof(); query.next())
        for (std::size_t i = 0; i < query.field_names().size(); ++i) {
            const db::Value value = query.field(i);
            char text[64] = "";
            if (const auto* number = std::get_if<double>(&value.variant()))
                std::snprintf(text, sizeof text, "%a", *number);
            rows += value.is_null() ? "<null>" : *text ? text : "[" + value.as_string() + "]";
        }
    query.close();
    return rows;
}

// The per-row implementation of one table's rule.
Outcome per_row(const std::filesystem::path& reference, const std::filesystem::path& company,
                const TableRule& rule) {
    db::Connection from;
    db::Connection to;
    connect_firebird(from, reference);
    connect_firebird(to, company);
    db::Transaction reading(from, {true, db::Isolation::ReadCommitted});
    db::Transaction writing(to, {false, db::Isolation::ReadCommitted});
    db::Query rows(from, reading);
    rows.set_sql("SELECT * FROM " + rule.table + " " + rule.selection_line);

    db::Query existence(to, writing);
    std::vector<std::string> lines = {
        "SELECT T.*, CASE WHEN RDB$RECORD_VERSION = CURRENT_TRANSACTION THEN 1 ELSE 0 END AS "
        "SYNC_MINE FROM " +
        rule.table + " T"};
    lines.insert(lines.end(), rule.key_lines.begin(), rule.key_lines.end());
    prepare(existence, lines, rule.key_params);
    db::Query matched(to, writing);
    lines = {"SELECT * FROM " + rule.table};
    lines.insert(lines.end(), rule.key_lines.begin(), rule.key_lines.end());
    lines.push_back("ORDER BY RDB$DB_KEY");
    prepare(matched, lines, rule.key_params);
    db::Statement insert(to, writing);
    prepare(insert, rule.insert_lines, rule.insert_params);
    db::Statement update(to, writing);
    if (rule.existing == ExistingRow::Update)
        prepare(update, rule.update_lines, rule.update_params);
    db::Statement savepoint(to, writing);
    savepoint.set_sql("SAVEPOINT SYNC_ROW");
    db::Statement undo(to, writing);
    undo.set_sql("ROLLBACK TO SAVEPOINT SYNC_ROW");

    Outcome outcome;
    try {
        rows.open();
        for (; !rows.eof(); rows.next()) {
            assign(existence, rule.key_params, rows);
            existence.open();
            bool found = false;
            bool mine = false;
            for (; !existence.eof(); existence.next()) {
                if (rule.existence == ExistenceTest::KeyField &&
                    existence.field(rule.key_params.front().column).as_string().empty())
                    continue;
                found = true;
                mine = mine || existence.field("SYNC_MINE").as_integer() == 1;
            }
            existence.close();
            if (!found) {
                assign(insert, rule.insert_params, rows);
                insert.execute();
                ++outcome.inserted;
            } else if (mine) {
                throw std::runtime_error("clé rencontrée deux fois");
            } else if (rule.existing == ExistingRow::Leave) {
                ++outcome.unchanged;
            } else {
                assign(matched, rule.key_params, rows);
                const std::string before = found_rows(matched);
                savepoint.execute();
                assign(update, rule.update_params, rows);
                update.execute();
                if (found_rows(matched) == before) {
                    undo.execute();
                    ++outcome.unchanged;
                } else {
                    ++outcome.updated;
                }
            }
        }
        rows.close();
        writing.commit();
    } catch (const std::exception& e) {
        outcome = Outcome{};
        outcome.failed = true;
        outcome.error = e.what();
        writing.rollback();
    }
    reading.commit();
    return outcome;
}

std::size_t tables_by_chunks = 0; // runs of the engine that read the company rows by chunks

Outcome by_engine(const std::filesystem::path& reference, const std::filesystem::path& company,
                  const TableRule& rule, bool decide_here, bool by_chunks = false) {
    TDMSynchro dm;
    connect_firebird(dm.UniConnectionBaseRef, reference);
    connect_firebird(dm.UniConnectionUpdateV8, company);
    TableEngine engine(dm);
    engine.decide_here = decide_here;
    if (by_chunks)
        engine.company_reading = {0, 3}; // chunk boundaries inside every table
    TableCounts counts;
    try {
        engine.Synchronize(rule, counts);
    } catch (const std::exception&) {
    }
    if (counts.company_by_chunks)
        ++tables_by_chunks;
    dm.UniConnectionBaseRef.disconnect();
    dm.UniConnectionUpdateV8.disconnect();
    Outcome outcome;
    outcome.inserted = counts.inserted;
    outcome.updated = counts.updated;
    outcome.unchanged = counts.unchanged;
    outcome.failed = counts.failed;
    outcome.error = counts.error;
    return outcome;
}

// Random bases of one seed.
class Generator {
  public:
    Generator(std::uint64_t seed, std::vector<std::string> collations)
        : random_(seed), collations_(std::move(collations)) {}

    // The statements that build the reference base and the company base.
    std::pair<std::string, std::string> bases() {
        std::string reference;
        std::string company;
        // The reference tells its keys apart more finely than most companies: case, accents.
        const std::string reference_text = "VARCHAR(16) CHARACTER SET WIN1252 COLLATE PXW_INTL850";

        // Code lists: a text key tested by the key field.
        reference += "CREATE TABLE Comite (PARCODEPARAM " + reference_text +
                     ", PARDESIGNATION VARCHAR(30) CHARACTER SET WIN1252);\n";
        // Without a primary key a plain index leads with the key, which lets a company table
        // be read by chunks of keys.
        const std::string comite_key = primary_key();
        company += "CREATE TABLE Comite (PARCODEPARAM " + key_text(comite_key) +
                   ", PARDESIGNATION " + value_text() + ");\n";
        if (comite_key.empty())
            company += "CREATE INDEX SYNC_COMITE ON Comite (PARCODEPARAM);\n";
        // The list of tables: existing rows left as they are.
        reference += "CREATE TABLE TABLETMPLIST (TTLTABLENAME " + reference_text + ");\n";
        const std::string list_key = primary_key();
        company += "CREATE TABLE TABLETMPLIST (TTLTABLENAME " + key_text(list_key) + ");\n";
        if (list_key.empty())
            company += "CREATE INDEX SYNC_LIST ON TABLETMPLIST (TTLTABLENAME);\n";
        // Tax periods: a typed key of a text, a date and a number, values of every kind.
        reference += "CREATE TABLE TAXEPERIOD (TAPCODE " + reference_text +
                     ", TAPBEGINDATE TIMESTAMP, TAPENDDATE TIMESTAMP, TAPTAUX DOUBLE PRECISION, "
                     "TAPCREATEDBYUSER INTEGER, TAPCREATOR VARCHAR(20) CHARACTER SET WIN1252, "
                     "TAPENTRYDATE TIMESTAMP, TAPLASTMODIFDATE TIMESTAMP, TAPVESMIN DOUBLE "
                     "PRECISION, TAPVESMAX DOUBLE PRECISION);\n";
        const bool period_key = coin(0.4);
        company += "CREATE TABLE TAXEPERIOD (TAPCODE " + key_text(period_key ? " NOT NULL" : "") +
                   ", TAPBEGINDATE TIMESTAMP" + (period_key ? " NOT NULL" : "") +
                   ", TAPENDDATE TIMESTAMP, TAPTAUX " + number_type() + ", TAPCREATEDBYUSER " +
                   pick<std::string>({"INTEGER", "SMALLINT", "NUMERIC(9,2)", "DOUBLE PRECISION"}) +
                   ", TAPCREATOR " + value_text() +
                   ", TAPENTRYDATE TIMESTAMP, TAPLASTMODIFDATE TIMESTAMP, TAPVESMIN " +
                   number_type() + (period_key ? " NOT NULL" : "") + ", TAPVESMAX " +
                   number_type() +
                   (period_key ? ", PRIMARY KEY (TAPCODE, TAPBEGINDATE, TAPVESMIN)" : "") + ");\n";
        if (!period_key)
            company += "CREATE INDEX SYNC_PERIOD ON TAXEPERIOD (TAPCODE);\n";

        std::string reference_rows;
        std::string company_rows;
        rows("Comite", reference_rows, company_rows,
             [&](const Key& key) { return "(" + key.code() + ", " + text(0, 3) + ")"; });
        rows("TABLETMPLIST", reference_rows, company_rows,
             [&](const Key& key) { return "(" + key.code() + ")"; });
        rows("TAXEPERIOD", reference_rows, company_rows, [&](const Key& key) {
            return "(" + key.code() + ", " + key.date + ", " + date() + ", " + number() + ", " +
                   std::to_string(static_cast<int>(random_() % 5) - 2) + ", " + text(0, 3) + ", " +
                   date() + ", " + date() + ", " + key.number + ", " + number() + ")";
        });
        return {reference + reference_rows, company + company_rows};
    }

  private:
    // A word: per letter, its class of look-alikes and which of them it is.
    using Word = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Key {
        Word word;
        bool blank = false; // a trailing blank
        std::string date, number;
        std::string code() const {
            std::string text;
            for (const auto& [kind, member] : word)
                text += Letters[kind][member];
            return text_literal(text + (blank ? " " : ""));
        }
    };

    // Letters that collations take for one another (case, accents, ligatures spelt out), and
    // a few they never do.
    static inline const std::vector<std::vector<std::string>> Letters = {
        {"a", "A", "á", "Á"},
        {"e", "E", "é", "É"},
        {"s", "S", "ß", "ss", "SS"},
        {"æ", "Æ", "ae", "AE"},
        {"t", "T", "þ", "Þ", "th"},
        {"o", "O", "ø", "Ø"},
        {"n", "N", "ñ", "Ñ"},
        {"1"},
        {"-", ""},
        {" "},
        {"b", "B"}};

    // Reference rows and company rows of one table: each reference key may come again in the
    // company, exactly or as a near spelling, with values near the reference's or not.
    template <class Values>
    void rows(const std::string& table, std::string& reference, std::string& company,
              const Values& values) {
        const std::size_t count = 4 + random_() % 18;
        std::vector<Key> keys;
        for (std::size_t i = 0; i < count; ++i) {
            Key key = coin(0.15) && !keys.empty() ? keys[random_() % keys.size()] : new_key();
            if (coin(0.2) && !keys.empty())
                key = near(keys[random_() % keys.size()]);
            keys.push_back(key);
            reference += "INSERT INTO " + table + " VALUES " + values(key) + ";\n";
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!coin(0.6))
                continue;
            const Key key = coin(0.5) ? keys[i] : near(keys[i]);
            // A company row the primary key refuses is simply not there.
            company += "EXECUTE BLOCK AS BEGIN INSERT INTO " + table + " VALUES " + values(key) +
                       "; WHEN ANY DO BEGIN END END;\n";
        }
        if (coin(0.3))
            company += "EXECUTE BLOCK AS BEGIN INSERT INTO " + table + " VALUES " +
                       values(new_key()) + "; WHEN ANY DO BEGIN END END;\n";
    }

    Key new_key() { return {word(coin(0.1) ? 0 : 1, 3), coin(0.1), date(), number()}; }

    // The same key spelt otherwise: letters swapped for look-alikes, a trailing blank, a time
    // of day, a neighbouring number.
    Key near(const Key& key) {
        Key other = key;
        switch (random_() % 4) {
        case 0:
            for (auto& [kind, member] : other.word)
                if (coin(0.5))
                    member = random_() % Letters[kind].size();
            break;
        case 1:
            other.blank = !other.blank;
            break;
        case 2:
            other.date = date();
            break;
        default:
            other.number = number();
            break;
        }
        return other;
    }

    Word word(std::size_t least, std::size_t most) {
        Word letters;
        const std::size_t length = least + random_() % (most - least + 1);
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t kind = random_() % Letters.size();
            letters.emplace_back(kind, random_() % Letters[kind].size());
        }
        return letters;
    }

    std::string text(std::size_t least, std::size_t most) {
        return Key{word(least, most), false, "", ""}.code();
    }

    static std::string text_literal(const std::string& text) {
        std::string literal = "'";
        for (const char c : text)
            literal += c == '\'' ? std::string("''") : std::string(1, c);
        return literal + "'";
    }

    std::string date() {
        static const std::vector<std::string> dates = {
            "'2024-01-01'", "'2024-01-01 00:00:01'", "'2024-01-01 12:30:00'",
            "'2023-12-31'", "'1899-12-30'",          "NULL"};
        return dates[random_() % dates.size()];
    }

    // Numbers near one another: one ulp apart, a negative zero, a third, a long decimal.
    std::string number() {
        static const std::vector<double> numbers = {0.0,   -0.0,       1.0,  1.0 / 3,
                                                    0.1,   2.675,      12.5, -3.25,
                                                    1e-5,  123456.789, 4.12, 4.1200000000000001,
                                                    99.995};
        double n = numbers[random_() % numbers.size()];
        if (coin(0.2) && n != 0) // one ulp away (from a zero, a denormal the base refuses)
            n = std::nextafter(n, coin(0.5) ? 1e300 : -1e300);
        if (coin(0.05))
            return "NULL";
        // Written as floating literals, so that the base reads them as doubles.
        char text[64];
        std::snprintf(text, sizeof text, "%.17e", n);
        return text;
    }

    // A key column's type; `constraint` goes before its collation, as the grammar wants.
    std::string key_text(const std::string& constraint = "") {
        // Half the keys under a collation that takes case or accents for nothing, where a
        // wrong guess shows.
        std::vector<std::string> insensitive;
        for (const auto& name : collations_)
            if (name.find("_CI") != std::string::npos || name.find("PTBR") != std::string::npos ||
                name.find("PT_BR") != std::string::npos)
                insensitive.push_back(name);
        const auto& from = coin(0.5) && !insensitive.empty() ? insensitive : collations_;
        const std::string collation = from[random_() % from.size()];
        const auto space = collation.find(' ');
        const std::string charset = collation.substr(0, space);
        const std::string name = collation.substr(space + 1);
        const std::size_t length = coin(0.15) ? 3 : 16;
        return std::string(coin(0.3) ? "CHAR(" : "VARCHAR(") + std::to_string(length) +
               ") CHARACTER SET " + charset + constraint + " COLLATE " + name;
    }

    std::string value_text() {
        return std::string(coin(0.3) ? "CHAR(" : "VARCHAR(") + (coin(0.1) ? "4" : "30") +
               ") CHARACTER SET " + pick<std::string>({"WIN1252", "ISO8859_1", "UTF8"});
    }

    std::string primary_key() { return coin(0.4) ? " NOT NULL PRIMARY KEY" : ""; }

    std::string number_type() {
        return pick<std::string>({"DOUBLE PRECISION", "FLOAT", "NUMERIC(15,5)", "NUMERIC(9,2)",
                                  "NUMERIC(4,1)", "NUMERIC(9,4)", "DECIMAL(9,3)", "INTEGER"});
    }

    template <class T> T pick(const std::vector<T>& options) {
        return options[random_() % options.size()];
    }
    bool coin(double chance) { return std::uniform_real_distribution<>(0, 1)(random_) < chance; }

    std::mt19937_64 random_;
    std::vector<std::string> collations_;
};

// The collations that Firebird ships for the character sets a company base may use: "CHARSET
// COLLATION".
std::vector<std::string> shipped_collations(const std::filesystem::path& base) {
    db::Connection connection;
    connect_firebird(connection, base);
    std::vector<std::string> names;
    for (const auto& row :
         text_rows(connection, "SELECT TRIM(S.RDB$CHARACTER_SET_NAME) || ' ' || "
                               "TRIM(C.RDB$COLLATION_NAME) FROM RDB$COLLATIONS C JOIN "
                               "RDB$CHARACTER_SETS S ON S.RDB$CHARACTER_SET_ID = "
                               "C.RDB$CHARACTER_SET_ID WHERE S.RDB$CHARACTER_SET_NAME IN "
                               "('WIN1252', 'ISO8859_1', 'UTF8') ORDER BY 1"))
        names.push_back(row.front());
    return names;
}

std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Lines in `a` not in `b`, as a short list.
std::string missing_from(const Rows& a, const Rows& b) {
    std::multiset<std::string> rest(b.begin(), b.end());
    std::string text;
    for (const auto& row : a) {
        auto found = rest.find(row);
        if (found != rest.end())
            rest.erase(found);
        else
            text += "\n    " + row;
    }
    return text;
}

TEST(Differential, TheEngineWritesWhatThePerRowRuleWritesOnRandomBases) {
    TempFolder folder("differential");
    const auto scratch = folder.path() / "scratch.fdb";
    create_base_from_sql(scratch, "");
    const auto collations = shipped_collations(scratch);
    ASSERT_GT(collations.size(), 20u);

    const std::uint64_t first = environment_number("SYNC_DIFF_FIRST_SEED", 1);
    const std::uint64_t seeds = environment_number("SYNC_DIFF_SEEDS", 12);
    const std::vector<std::string> tables = {"Comite", "TABLETMPLIST", "TAXEPERIOD"};
    std::size_t rows_compared = 0;
    std::size_t mismatches = 0;
    for (std::uint64_t seed = first; seed < first + seeds; ++seed) {
        Generator generator(seed, collations);
        const auto [reference_sql, company_sql] = generator.bases();
        const auto reference = folder.path() / "reference.fdb";
        const auto company = folder.path() / "company.fdb";
        std::filesystem::remove(reference);
        std::filesystem::remove(company);
        try {
            create_base_from_sql(reference, reference_sql);
            create_base_from_sql(company, company_sql);
        } catch (const db::Error& e) {
            FAIL() << "seed " << seed << ": " << e.what() << "\n" << e.sql();
        }
        struct Side {
            std::string name;
            std::filesystem::path base;
            // -1: the per-row rule; 1: the engine deciding rows; 2: the same reading the
            // company rows by chunks; 0: its block only
            int decide;
        };
        std::vector<Side> sides = {
            {"per-row rule", folder.path() / "oracle.fdb", -1},
            {"engine", folder.path() / "engine.fdb", 1},
            {"engine, company rows by chunks", folder.path() / "chunks.fdb", 2},
            {"engine, server block only", folder.path() / "block.fdb", 0}};
        for (const auto& side : sides)
            std::filesystem::copy_file(company, side.base,
                                       std::filesystem::copy_options::overwrite_existing);

        for (int pass = 1; pass <= 2; ++pass) {
            for (const auto& table : tables) {
                const TableRule rule = *find_table_rule(table);
                std::vector<Outcome> outcomes;
                std::vector<Rows> contents;
                for (const auto& side : sides) {
                    outcomes.push_back(side.decide < 0
                                           ? per_row(reference, side.base, rule)
                                           : by_engine(reference, side.base, rule, side.decide > 0,
                                                       side.decide == 2));
                    contents.push_back(exact_rows(side.base, table));
                }
                rows_compared += contents[0].size();
                for (std::size_t i = 1; i < sides.size(); ++i) {
                    if (outcomes[i] == outcomes[0] && contents[i] == contents[0])
                        continue;
                    ++mismatches;
                    ADD_FAILURE() << "seed " << seed << ", pass " << pass << ", table " << table
                                  << ": " << sides[i].name << " " << outcomes[i] << ", "
                                  << sides[0].name << " " << outcomes[0]
                                  << "\n  rows only after the " << sides[i].name << ":"
                                  << missing_from(contents[i], contents[0])
                                  << "\n  rows only after the " << sides[0].name << ":"
                                  << missing_from(contents[0], contents[i]) << "\n  company base:\n"
                                  << company_sql;
                }
            }
        }
    }
    EXPECT_GT(tables_by_chunks, 0u);
    std::printf("Seeds %llu to %llu: %zu company rows compared after each side, %zu collations "
                "drawn from, %zu mismatches, %zu tables read by chunks\n",
                static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + seeds - 1), rows_compared,
                collations.size(), mismatches, tables_by_chunks);
}

} // namespace
} // namespace synchro::test
