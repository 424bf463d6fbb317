#pragma once

#include "data/clock.h"
#include "data/database_kind.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/transaction.h"

#include <string>

namespace synchro {

// The data module: the two connections and every transaction, query and statement that
// the run works through, each configured as the product's data module configures it.
// Steps reach the components by name; the module itself holds no logic of the run.
class TDMSynchro {
  public:
    explicit TDMSynchro(Clock run_clock = SystemClock);
    TDMSynchro(const TDMSynchro&) = delete;
    TDMSynchro& operator=(const TDMSynchro&) = delete;

    // The company being processed, and the local copy of the reference base.
    db::Connection UniConnectionUpdateV8;
    db::Connection UniConnectionBaseRef;

    // Reference connection.
    db::Transaction UniTrBaseRef{UniConnectionBaseRef, {true, db::Isolation::ReadCommitted}};
    db::Transaction UniTrVersionBaseRef{UniConnectionBaseRef, {true, db::Isolation::ReadCommitted}};
    // Company connection.
    db::Transaction UniTrSelectRequest{UniConnectionUpdateV8, {true, db::Isolation::ReadCommitted}};
    db::Transaction UniTrUpdateRequest{UniConnectionUpdateV8,
                                       {false, db::Isolation::ReadCommitted}};
    // Atomic, so that a table is all or nothing on SQL Server too.
    db::Transaction UniTrSQLUpdateOrInsertTable{UniConnectionUpdateV8,
                                                {false, db::Isolation::ReadCommitted, true}};
    db::Transaction UniTrSelectDefSys{UniConnectionUpdateV8, {true, db::Isolation::ReadCommitted}};
    db::Transaction UniTrVersionSociety{UniConnectionUpdateV8,
                                        {true, db::Isolation::ReadCommitted}};
    db::Transaction UniTransReserveSecureID{UniConnectionUpdateV8,
                                            {false, db::Isolation::Snapshot}};
    db::Transaction UniTrListOfField{UniConnectionUpdateV8, {true, db::Isolation::ReadCommitted}};
    db::Transaction UniTrRbField{UniConnectionUpdateV8, {false, db::Isolation::ReadCommitted}};
    db::Transaction UniTrRbTable{UniConnectionUpdateV8, {false, db::Isolation::ReadCommitted}};
    db::Transaction UniTrDeleteTable{UniConnectionUpdateV8, {false, db::Isolation::ReadCommitted}};

    db::Query QuSelectRequest{UniConnectionUpdateV8, UniTrSelectRequest};
    db::Query UniQuBaseRef{UniConnectionBaseRef, UniTrBaseRef};
    db::Query UniQuVersionBaseRef{UniConnectionBaseRef, UniTrVersionBaseRef};
    db::Query UniQuVersionSociety{UniConnectionUpdateV8, UniTrVersionSociety};
    db::Query UniQuSelectDefSys{UniConnectionUpdateV8, UniTrSelectDefSys};
    db::Query UniQuListOfField{UniConnectionUpdateV8, UniTrListOfField};

    db::Statement UniSQLUpdateRequest{UniConnectionUpdateV8, UniTrUpdateRequest};
    db::Statement UniSQLUpdateTable{UniConnectionUpdateV8, UniTrSQLUpdateOrInsertTable};
    db::Statement UniSQLInsertTable{UniConnectionUpdateV8, UniTrSQLUpdateOrInsertTable};
    db::Statement UniSqlRbTable{UniConnectionUpdateV8, UniTrRbTable};
    db::Statement UniSqlRbField{UniConnectionUpdateV8, UniTrRbField};
    db::Statement UniSqlDeleteTable{UniConnectionUpdateV8, UniTrDeleteTable};

    // Identifier reservation: reads the SECUREID counter row; UniSQLReserveSecureID posts
    // the changed or new row in the same transaction.
    db::Query UniQuReserveSecureID{UniConnectionUpdateV8, UniTransReserveSecureID};
    db::Statement UniSQLReserveSecureID{UniConnectionUpdateV8, UniTransReserveSecureID};

    // Database kind of the company being processed.
    DatabaseKind gTypeBase = DatabaseKind::Unrecognised;

    // A preview reads everything and writes nothing: every transaction on the company turns
    // read-only, so that the server refuses a write that a step would make by mistake.
    void SetPreview(bool preview);

    // The current date and time of the rows the steps date (counters, audit rows).
    Clock clock;

    // Structure version (Society.SocTableVersion of the first row) of the company base and
    // of the reference base; "" when Society has no row. Database errors propagate after
    // the query is closed and its transaction committed.
    std::string GiveVersionSocieteCurrentBase();
    std::string GiveVersionSocieteBaseRef();

    // On SQL Server companies, "SET DATEFORMAT MDY"; nothing on other kinds.
    void SetDateFormat();

    // Half away from zero to `Rang` places (negative: tens, hundreds...).
    static double Roundnd(double Value, int Rang);
    // dd/mm/yyyy -> mm/dd/yyyy, by character positions, without checks.
    static std::string TransDate(const std::string& Date);

    // Reserves the next identifier of column `Field` of table `Table` through the SECUREID
    // counters, committed at once in its own transaction.
    int GiveSecureID(const std::string& Table, const std::string& Field);

  private:
    bool preview_ = false;
};

} // namespace synchro
