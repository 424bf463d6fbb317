#include "data/dm_synchro.h"
#include "db/params.h"

#include <cstdint>
#include <exception>
#include <string>

namespace synchro {

namespace {

// Where a new counter starts: the table whose numbering it continues. The special names are
// recognised only in upper case, as the product writes them.
std::string counted_table(const std::string& Table) {
    if (Table == "ANOUVEAUX")
        return "INVOICE";
    if (Table == "ANOUVEAUXSUP")
        return "INVOICESUP";
    return Table;
}

// Customers and suppliers share the reserved number 32767 ("various"), which must not push
// the numbering to its end.
bool skips_various_number(const std::string& Table) {
    return Table == "CUSTOMER" || Table == "SUPPLIER";
}

void declare_counter_row(db::Statement& statement) {
    statement.declare("SIDTABLE", db::DataType::Text);
    statement.declare("SIDFIELDVALUE", db::DataType::Integer);
    statement.declare("SIDUSER", db::DataType::Text);
    statement.declare("SIDDATE", db::DataType::DateTime);
}

} // namespace

int TDMSynchro::GiveSecureID(const std::string& Table, const std::string& Field) {
    // Snapshot on Firebird: a concurrent change of the same counter fails instead of
    // handing out the same number twice.
    UniTransReserveSecureID.set_isolation(gTypeBase == DatabaseKind::InterBase
                                              ? db::Isolation::Snapshot
                                              : db::Isolation::ReadCommitted);
    try {
        const std::string key = db::ascii_upper(Table + "_" + Field);

        // The key travels as a parameter so that no table or column name can change the SQL.
        UniQuReserveSecureID.close();
        UniQuReserveSecureID.set_sql("SELECT * FROM SECUREID WHERE SIDTABLE = :SIDTABLE");
        UniQuReserveSecureID.set_key_fields("SIDTABLE");
        UniQuReserveSecureID.declare("SIDTABLE", db::DataType::Text);
        UniQuReserveSecureID.param("SIDTABLE").set_string(key);
        UniQuReserveSecureID.open();

        if (!UniQuReserveSecureID.eof() &&
            !UniQuReserveSecureID.field("SIDTABLE").as_string().empty()) {
            const db::Value sidTable = UniQuReserveSecureID.field("SIDTABLE");
            const db::Value sidUser = UniQuReserveSecureID.field("SIDUSER");
            const std::int64_t value = UniQuReserveSecureID.field("SIDFIELDVALUE").as_integer() + 1;
            UniQuReserveSecureID.close();

            UniSQLReserveSecureID.clear_sql();
            UniSQLReserveSecureID.add_line("UPDATE SECUREID");
            UniSQLReserveSecureID.add_line("SET");
            UniSQLReserveSecureID.add_line(
                "  SIDTABLE = :SIDTABLE, SIDFIELDVALUE = :SIDFIELDVALUE, "
                "SIDUSER = :SIDUSER, SIDDATE = :SIDDATE");
            UniSQLReserveSecureID.add_line("WHERE");
            UniSQLReserveSecureID.add_line("  SIDTABLE = :Old_SIDTABLE");
            declare_counter_row(UniSQLReserveSecureID);
            UniSQLReserveSecureID.declare("Old_SIDTABLE", db::DataType::Text);
            UniSQLReserveSecureID.param("SIDTABLE").set(sidTable);
            UniSQLReserveSecureID.param("SIDFIELDVALUE").set_integer(value);
            UniSQLReserveSecureID.param("SIDUSER").set(sidUser);
            UniSQLReserveSecureID.param("SIDDATE").set_datetime(clock());
            UniSQLReserveSecureID.param("Old_SIDTABLE").set(sidTable);
            UniSQLReserveSecureID.execute();
            UniTransReserveSecureID.commit();
            return static_cast<int>(value);
        }
        UniQuReserveSecureID.close();

        std::int64_t value = 1;
        if (Table.empty() || Table.front() != '$') {
            db::Query maximum(UniConnectionUpdateV8, UniTransReserveSecureID);
            maximum.set_key_fields(Field);
            maximum.add_line("SELECT MAX(" + Field + ") FROM " + counted_table(Table));
            if (skips_various_number(Table))
                maximum.add_line("WHERE CUSNOCUSTOMER <> 32767");
            maximum.open();
            // An empty table gives a null maximum, read as 0.
            const std::int64_t highest =
                maximum.eof() ? 0 : maximum.field(maximum.field_names().front()).as_integer();
            maximum.close();
            value = highest + 1;
        }

        UniSQLReserveSecureID.clear_sql();
        UniSQLReserveSecureID.add_line("INSERT INTO SECUREID");
        UniSQLReserveSecureID.add_line("  (SIDTABLE, SIDFIELDVALUE, SIDUSER, SIDDATE)");
        UniSQLReserveSecureID.add_line("VALUES");
        UniSQLReserveSecureID.add_line("  (:SIDTABLE, :SIDFIELDVALUE, :SIDUSER, :SIDDATE)");
        declare_counter_row(UniSQLReserveSecureID);
        UniSQLReserveSecureID.param("SIDTABLE").set_string(key);
        UniSQLReserveSecureID.param("SIDFIELDVALUE").set_integer(value);
        UniSQLReserveSecureID.param("SIDUSER").set_string("");
        UniSQLReserveSecureID.param("SIDDATE").set_datetime(clock());
        UniSQLReserveSecureID.execute();
        UniTransReserveSecureID.commit();
        return static_cast<int>(value);
    } catch (...) {
        // Nothing is reserved, and the caller sees the error that stopped the reservation.
        try {
            UniQuReserveSecureID.close();
            UniTransReserveSecureID.rollback();
        } catch (const std::exception& e) {
            UniConnectionUpdateV8.notice(
                std::string("Annulation de la réservation d'identifiant : ") + e.what());
        }
        throw;
    }
}

} // namespace synchro
