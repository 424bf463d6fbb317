#include "data/dm_synchro.h"

#include "data/request_helpers.h"

#include <cmath>
#include <utility>

namespace synchro {

namespace {

const char* const SocietyVersionSql = "SELECT SocNoSociety, SocTableVersion FROM Society";

// The first row's SocTableVersion.
std::string read_society_version(db::Query& query) {
    ReadingGuard reading(query);
    query.close();
    query.set_sql(SocietyVersionSql);
    query.set_key_fields("SocNoSociety");
    query.open();
    const std::string version = query.eof() ? "" : query.field("SocTableVersion").as_string();
    reading.finish();
    return version;
}

// Characters from a 1-based position, as many as there are: a short text gives what it has.
std::string copy_at(const std::string& text, std::size_t position, std::size_t count) {
    if (position - 1 >= text.size())
        return {};
    return text.substr(position - 1, count);
}

} // namespace

TDMSynchro::TDMSynchro(Clock run_clock) : clock(std::move(run_clock)) {
    // The dictionary's column query reads one row per column name.
    UniQuListOfField.set_key_fields("DATANAME");

    // The dictionary inserts, with their parameters declared once for every use.
    for (const char* line : {"insert into RbTable", "  (TABLENAME, TABLEALIAS)", "values",
                             "  (:TABLENAME, :TABLEALIAS)"})
        UniSqlRbTable.add_line(line);
    for (const char* name : {"TABLENAME", "TABLEALIAS"})
        UniSqlRbTable.declare(name, db::DataType::Text);
    for (const char* line :
         {"insert into RbField", "  (TABLENAME, FIELDNAME, FIELDALIAS, SELECTABLE, SEARCHABLE, ",
          "SORTABLE, DATATYPE, AUTOSEARCH, MANDATORY)", "values",
          "  (:TABLENAME, :FIELDNAME, :FIELDALIAS, :SELECTABLE, :SEARCHABLE, ",
          ":SORTABLE, :DATATYPE, :AUTOSEARCH, :MANDATORY)"})
        UniSqlRbField.add_line(line);
    for (const char* name : {"TABLENAME", "FIELDNAME", "FIELDALIAS", "SELECTABLE", "SEARCHABLE",
                             "SORTABLE", "DATATYPE", "AUTOSEARCH", "MANDATORY"})
        UniSqlRbField.declare(name, db::DataType::Text);
}

std::string TDMSynchro::GiveVersionSocieteCurrentBase() {
    return read_society_version(UniQuVersionSociety);
}

std::string TDMSynchro::GiveVersionSocieteBaseRef() {
    return read_society_version(UniQuVersionBaseRef);
}

void TDMSynchro::SetPreview(bool preview) {
    preview_ = preview;
    for (db::Transaction* writing :
         {&UniTrUpdateRequest, &UniTrSQLUpdateOrInsertTable, &UniTransReserveSecureID,
          &UniTrRbField, &UniTrRbTable, &UniTrDeleteTable})
        writing->set_read_only(preview);
}

void TDMSynchro::SetDateFormat() {
    if (gTypeBase != DatabaseKind::SqlServer)
        return;
    // Lasts as long as the connection: must run after every connect. A session setting,
    // no write: a preview sends it too.
    db::Transaction transaction(UniConnectionUpdateV8, {preview_, db::Isolation::ReadCommitted});
    db::Statement statement(UniConnectionUpdateV8, transaction);
    statement.set_sql("SET DATEFORMAT MDY");
    statement.execute();
    transaction.commit();
}

double TDMSynchro::Roundnd(double Value, int Rang) {
    // The factor comes from the single-precision power, as the product always formed it.
    const float b = std::pow(10.0f, static_cast<float>(Rang));
    const double c = std::fabs(Value) * b;
    const double whole = std::trunc(c);
    // Two quotients summed in extended precision and rounded once: 1.2 + 0.1 gives 1.3.
    long double magnitude = static_cast<long double>(whole) / b;
    if (c - whole >= 0.5)
        magnitude += 1.0L / b;
    const double result = static_cast<double>(magnitude);
    return Value >= 0 ? result : -result;
}

std::string TDMSynchro::TransDate(const std::string& Date) {
    return copy_at(Date, 4, 3) + copy_at(Date, 1, 3) + copy_at(Date, 7, 4);
}

} // namespace synchro
