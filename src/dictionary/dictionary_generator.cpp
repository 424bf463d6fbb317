/*
 * Fills the report dictionary tables RBTABLE and RBFIELD from the catalogue of the base open on
 * UniConnectionUpdateV8: one row per table name that IsExcludedTable keeps, then one row per
 * column of each such table, with a dictionary type name. Each pass empties its target with
 * DeleteTable, sorts the names without regard to case, prepares its insert and runs the loop
 * inside run_then_finish, so that statements are unprepared and transactions committed even when a
 * row fails. FieldGenerateItems takes the catalogue query and the type mapping from gTypeBase: SQL
 * Server's for SqlServer, Firebird's for any other recognised kind.
 */
#include "dictionary/dictionary_generator.h"

#include "data/request_helpers.h"
#include "db/params.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>

namespace synchro {
namespace {

// Works byte by byte through std::tolower; the cast to unsigned char keeps bytes above 127 from
// reaching tolower as negative values.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// CUSTOMER gives Customer.
std::string alias_of(const std::string& name) {
    // The whole name is lowered first and only its first character raised again, so "ORDER_LINE"
    // gives "Order_line", not "Order_Line".
    std::string alias = lower(name);
    // The guard keeps an empty name empty instead of writing to its first character.
    if (!alias.empty())
        alias[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(alias[0])));
    return alias;
}

// IsExcludedTable compares these with the upper-cased name, so an entry only matches while it is
// written in capitals.
constexpr std::array<std::string_view, 10> ExcludedNames = {
    "RBTABLE", "RBJOIN", "RBFIELD",  "REPORT",        "REPORTBASE",
    "DEFSYS",  "LOCK",   "SECUREID", "LOGCONNECTION", "LOGACTIVECONNECTION"};

// Label tables are left out as a family; the one whose number is 1000 is described.
constexpr std::array<std::string_view, 3> LabelFamilies = {"LABEL", "LOGISTICLABEL", "ORDERLABEL"};

// stable_sort keeps names that differ only by case, such as "Taxe" and "TAXE", in the order
// table_names gave them; lower() copies both strings on every comparison.
void sort_without_case(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lower(a) < lower(b);
    });
}

// Runs `body`, then `finish` on success and on error alike; the body's error is the one
// the caller sees, and a failure of `finish` after it is told to the connection.
template <typename Body, typename Finish>
void run_then_finish(db::Connection& connection, Body&& body, Finish&& finish) {
    try {
        body();
    } catch (...) {
        // finish runs inside a try of its own so that its std::exception cannot take the place of
        // the body's error.
        try {
            finish();
        } catch (const std::exception& e) {
            connection.notice(std::string("Fin de l'écriture du dictionnaire : ") + e.what());
        }
        // The bare throw rethrows the body's exception unchanged, after finish has run.
        throw;
    }
    // On success finish runs outside any try, so its error reaches the caller directly.
    finish();
}

} // namespace

// Column name, type and maximum length in declaration order; the three aliases are the fields that
// describe reads, and :TableName is bound once per table.
const char* const DictionaryGenerator::SqlServerColumnQuery =
    "SELECT COLUMN_NAME AS DATANAME, DATA_TYPE AS DATATYPE, CHARACTER_MAXIMUM_LENGTH AS "
    "DATALENGTH FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME= :TableName ORDER BY "
    "ORDINAL_POSITION";

// The same three fields from the Firebird system tables, with a numeric type code in DATATYPE;
// having no ORDER BY, it returns the columns in whatever order the server gives.
const char* const DictionaryGenerator::FirebirdColumnQuery =
    "select RDB$RELATION_FIELDS.RDB$FIELD_NAME AS DATANAME, RDB$FIELDS.RDB$FIELD_TYPE AS "
    "DATATYPE, RDB$FIELD_LENGTH AS DATALENGTH from RDB$RELATION_FIELDS join RDB$FIELDS on "
    "RDB$RELATION_FIELDS.RDB$FIELD_SOURCE = RDB$FIELDS.RDB$FIELD_NAME where "
    "RDB$RELATION_FIELDS.RDB$RELATION_NAME= :TableName";

// The name is upper-cased first, so both lists match whatever case the catalogue uses. A name
// starting with a label family is dropped unless it is that family followed by 1000: "LABEL1000"
// is kept, while "LABEL" and "LABEL2" are dropped.
bool DictionaryGenerator::IsExcludedTable(const std::string& name) {
    const std::string key = db::ascii_upper(name);
    if (std::find(ExcludedNames.begin(), ExcludedNames.end(), key) != ExcludedNames.end())
        return true;
    // The first family that prefixes the name decides; none of the three is a prefix of another,
    // so their order does not matter.
    for (std::string_view family : LabelFamilies) {
        if (key.starts_with(family))
            return key != std::string(family) + "1000";
    }
    return false;
}

std::string DictionaryGenerator::FirebirdTypeName(int code, int length, const std::string& table,
                                                  const std::string& column) {
    // A code with no case here throws DictionaryError naming the table, the column and the code,
    // which ends the whole field pass.
    switch (code) {
    case 7:
    case 8:
        return "dtInteger";
    case 14:
        return "dtString";
    case 27:
        return "dtDouble";
    case 35:
        return "dtDateTime";
    // This code is split by length: 255 or less stays dtString, 256 and over becomes dtMemo.
    case 37:
        return length >= 256 ? "dtMemo" : "dtString";
    case 261:
        return "dtBLOB";
    default:
        throw DictionaryError("Ce type de champs n'est pas géré !\rTable : " + table +
                              " Champ : " + column + " : " + std::to_string(code));
    }
}

std::string DictionaryGenerator::SqlServerTypeName(const std::string& data_type, int length) {
    // The type is compared lower-cased, so "VARCHAR" maps like "varchar"; a varchar of length 300
    // gives dtMemo, one of 100 gives dtString.
    const std::string type = lower(data_type);
    if (type == "char")
        return "dtString";
    if (type == "varchar" || type == "nvarchar")
        return length >= 256 ? "dtMemo" : "dtString";
    if (type == "datetime")
        return "dtDateTime";
    if (type == "decimal" || type == "float" || type == "numeric")
        return "dtDouble";
    if (type == "int")
        return "dtInteger";
    if (type == "image")
        return "dtBLOB";
    // Other SQL Server types (smallint, bit, money, date...) get no type name rather than
    // the previous column's, which would describe them wrongly.
    return {};
}

bool DictionaryGenerator::recognised_kind() const {
    return dm_.gTypeBase != DatabaseKind::Unrecognised;
}

void DictionaryGenerator::DeleteTable(const std::string& TableName) {
    try {
        // The table name is concatenated into the statement, not bound; the callers here pass only
        // RBTABLE and RBFIELD.
        dm_.UniSqlDeleteTable.set_sql("DELETE FROM " + TableName);
        dm_.UniSqlDeleteTable.execute();
        // Committed at once: the rebuild inserts rows under the same keys from other
        // transactions, which an uncommitted deletion would keep locked.
        dm_.UniTrDeleteTable.commit();
    } catch (const std::exception&) {
        // A missing dictionary table shows at the first insert instead.
    }
}

void DictionaryGenerator::TableGenerateItems() {
    if (!recognised_kind())
        return;
    // Views are described too: reports read them like tables.
    std::vector<std::string> names = dm_.UniConnectionUpdateV8.table_names(true);
    // The deletion is committed before the loop, so a later failure leaves RBTABLE empty or partly
    // filled rather than holding its previous rows.
    DeleteTable("RBTABLE");
    sort_without_case(names);

    db::Statement& insert = dm_.UniSqlRbTable;
    run_then_finish(
        dm_.UniConnectionUpdateV8,
        [&] {
            // Prepared once; each row only rebinds TABLENAME and TABLEALIAS.
            insert.prepare();
            for (const std::string& name : names) {
                // Excluded names are skipped before logging, so the log lists only the tables that
                // are described.
                if (IsExcludedTable(name))
                    continue;
                log_.add("Table " + name);
                // Lets the interface handle pending events between rows of a long catalogue.
                ui_.process_events();
                // "customer" is stored as CUSTOMER with the alias Customer.
                insert.param("TABLENAME").set_string(db::ascii_upper(name));
                insert.param("TABLEALIAS").set_string(alias_of(name));
                insert.execute();
            }
        },
        [&] {
            // The prepared test lets finish run after a failed prepare; the commit keeps the rows
            // inserted before any error.
            if (insert.prepared())
                insert.unprepare();
            dm_.UniTrRbTable.commit();
        });
}

void DictionaryGenerator::FieldGenerateItems() {
    if (!recognised_kind())
        return;
    std::vector<std::string> names = dm_.UniConnectionUpdateV8.table_names(true);
    DeleteTable("RBFIELD");
    sort_without_case(names);

    db::Query& columns = dm_.UniQuListOfField;
    db::Statement& insert = dm_.UniSqlRbField;
    // Any recognised kind other than SqlServer is read with the Firebird query and type codes.
    const bool sql_server = dm_.gTypeBase == DatabaseKind::SqlServer;

    // Opens the column query for one table and inserts a row per column. Every column is marked
    // selectable, searchable and sortable, and never auto-search or mandatory. An unmapped SQL
    // Server type gives an empty DATATYPE, while an unmapped Firebird code throws and ends the
    // pass.
    auto describe = [&](const std::string& name) {
        columns.param("TableName").set_string(name);
        columns.open();
        for (; !columns.eof(); columns.next()) {
            const std::string field = columns.field("DATANAME").as_string();
            const int length = static_cast<int>(columns.field("DATALENGTH").as_integer());
            const std::string type =
                sql_server
                    ? SqlServerTypeName(columns.field("DATATYPE").as_string(), length)
                    : FirebirdTypeName(static_cast<int>(columns.field("DATATYPE").as_integer()),
                                       length, name, field);
            // The table name is stored as the catalogue gives it, whereas RBTABLE stores it
            // upper-cased.
            insert.param("TABLENAME").set_string(name);
            insert.param("FIELDNAME").set_string(field);
            insert.param("FIELDALIAS").set_string(alias_of(field));
            insert.param("SELECTABLE").set_string("T");
            insert.param("SEARCHABLE").set_string("T");
            insert.param("SORTABLE").set_string("T");
            insert.param("DATATYPE").set_string(type);
            insert.param("AUTOSEARCH").set_string("F");
            insert.param("MANDATORY").set_string("F");
            insert.execute();
        }
    };

    run_then_finish(
        dm_.UniConnectionUpdateV8,
        [&] {
            // The query text, key field and parameter type are set once before preparing; only
            // TableName changes from table to table.
            columns.set_sql(sql_server ? SqlServerColumnQuery : FirebirdColumnQuery);
            columns.set_key_fields("DATANAME");
            columns.declare("TableName", db::DataType::Text);
            columns.prepare();
            insert.prepare();

            // number counts every name, excluded ones included, so the commits come after the
            // 50th, 100th, 150th name, not after every 50 described tables.
            int number = 0;
            for (const std::string& name : names) {
                ++number;
                if (!IsExcludedTable(name)) {
                    log_.add("Champs de la table " + name);
                    ui_.process_events();
                    // reading.finish() is reached only when describe returns; on a throw the
                    // guard's destructor runs instead.
                    ReadingGuard reading(columns);
                    describe(name);
                    reading.finish();
                }
                // Long catalogues are committed in slices of 50 entries.
                if (dm_.UniTrRbField.active() && number % 50 == 0) {
                    dm_.UniTrRbField.commit();
                    if (!insert.prepared())
                        insert.prepare();
                }
            }
        },
        [&] {
            // Releases both statements and commits both transactions, the column query's and
            // RBFIELD's, so rows inserted before an error are kept.
            if (columns.prepared())
                columns.unprepare();
            dm_.UniTrListOfField.commit();
            if (insert.prepared())
                insert.unprepare();
            dm_.UniTrRbField.commit();
        });
}

} // namespace synchro
