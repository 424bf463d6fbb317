#include "reference/reference_synchronizer.h"

#include "backup/installation_backup.h"
#include "data/request_helpers.h"
#include "data/settings.h"
#include "db/error.h"
#include "platform/system.h"

#include <array>
#include <string_view>
#include <variant>
#include <vector>

namespace synchro {
namespace {

constexpr std::string_view ReferenceBaseFile = "IBRivo.GDB";

// The tables a company receives, in the order they are synchronised: the periods come after
// the taxes they date.
constexpr std::array<std::string_view, 12> ReferenceTables = {
    "Comite",      "Famille", "Incoterm",   "Country",         "Produit", "Region",
    "SousFamille", "Taxe",    "TAXEPERIOD", "LIBELLESFISCAUX", "Timbre",  "TypeProduit"};

// A number the product passes through its text form. The column must receive the same
// number, which a 15-digit text cannot promise, so a number goes across unchanged; a null
// names no number and arrives as 0, as it does when read as a number.
db::Value number_through_text(const db::Value& field) {
    if (!std::holds_alternative<std::string>(field.variant()))
        return field.is_null() ? db::Value(0) : field;
    if (field.as_string().find_first_not_of(' ') == std::string::npos)
        return db::Value(0);
    return field;
}

db::Value read_value(const db::Query& row, const ParamRule& rule) {
    if (rule.constant)
        return *rule.constant;
    const db::Value field = row.field(rule.column);
    switch (rule.read_as) {
    case db::DataType::Text:
        if (rule.declared == db::DataType::Integer || rule.declared == db::DataType::Float)
            return number_through_text(field);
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

// A parameter of a prepared command with the rule that fills it, looked up once per table.
struct Binding {
    db::Parameter* parameter;
    const ParamRule* rule;
};

std::vector<Binding> bind_params(db::Command& command, const std::vector<ParamRule>& params) {
    for (const auto& param : params)
        command.declare(param.name, param.declared);
    // Bound only once every declaration is made: the parameter list no longer moves.
    std::vector<Binding> bindings;
    for (const auto& param : params)
        bindings.push_back({&command.param(param.name), &param});
    return bindings;
}

std::vector<Binding> declare(db::Command& command, const std::vector<std::string>& lines,
                             const std::vector<ParamRule>& params) {
    command.clear_sql();
    for (const auto& line : lines)
        command.add_line(line);
    if (lines.empty())
        return {};
    return bind_params(command, params);
}

void assign(const std::vector<Binding>& bindings, const db::Query& row) {
    for (const auto& binding : bindings)
        binding.parameter->set(read_value(row, *binding.rule));
}

struct UserTaxPeriod {
    std::string code;
    db::DateTime begin;
    db::DateTime end;
    db::Value rate;
    db::Value sugar_min;
};

// The field's own text form: the general form of the number, "" for a null.
std::string number_text(const db::Value& value) {
    return value.is_null() ? std::string() : db::format_float(value.as_float());
}

std::string removal_message(const UserTaxPeriod& period) {
    std::string message = "Suppression période de taxe utilisateur \"" + period.code + "\" du " +
                          period.begin.date_text() + " au " + period.end.date_text() +
                          " au taux de " + number_text(period.rate);
    if (!period.sugar_min.is_null())
        message += " au taux de sucre min de " + number_text(period.sugar_min);
    return message;
}

} // namespace

std::string ReferenceSynchronizer::GiveComputerName() {
    return platform::computer_name();
}

void ReferenceSynchronizer::OpenReferenceCopy(const std::filesystem::path& local_copy) {
    auto& connection = dm_.UniConnectionBaseRef;
    connection.disconnect();
    auto& settings = connection.settings;
    settings::configure_firebird(settings, local_copy.string());
    try {
        connection.connect();
    } catch (const db::Error&) {
        // Some servers only accept the base named through the computer itself.
        settings.database = GiveComputerName() + ":" + local_copy.string();
        connection.connect();
    }
}

ReferenceSynchronizer::StagedReference
ReferenceSynchronizer::PrepareReferenceBase(const std::filesystem::path& updater_folder,
                                            const std::filesystem::path& CheminTemp) {
    ui_.set_busy(true);
    log_.add("Copie base de référence", LogColor::Blue);

    StagedReference staged;
    try {
        const auto local_copy = CheminTemp / ReferenceBaseFile;
        if (!files_.FileCopy(updater_folder / ReferenceBaseFile, local_copy)) {
            add_red_lines(log_, {"", "Erreur sur la recopie en local pour la synchronisation", ""});
        } else {
            OpenReferenceCopy(local_copy);
            staged.version = dm_.GiveVersionSocieteBaseRef();
            dm_.UniConnectionBaseRef.disconnect();
        }
    } catch (const std::exception& e) {
        try {
            dm_.UniConnectionBaseRef.disconnect();
        } catch (const std::exception&) {
            // The error that stopped the staging is the one the user needs.
        }
        // Without its reason the user would only learn that the version is not valid.
        add_red_lines(log_, {e.what()});
        staged = {"", true};
    }
    ui_.set_busy(false);
    return staged;
}

void ReferenceSynchronizer::ReportSynchronisationError(const std::string& message) {
    log_.add_empty();
    add_red_lines(log_, {"Erreur sur la synchronisation : ", message, ""});
}

bool ReferenceSynchronizer::SynchronizeReferenceTables(bool SkipReferenceTables,
                                                       TSynchroBase CurrentSynchroBase,
                                                       const std::filesystem::path& CheminTemp) {
    ui_.set_busy(true);
    log_.add("Synchronisation des tables de référence", LogColor::Blue);

    bool succeeded = true;
    try {
        OpenReferenceCopy(CheminTemp / ReferenceBaseFile);
        dm_.UniConnectionUpdateV8.connect();

        const bool synchronise =
            CurrentSynchroBase == TSynchroBase::tSynchroTaxe && !SkipReferenceTables;
        if (!synchronise)
            log_.add("Pas de table à Synchroniser");
        if (!SkipReferenceTables)
            DeleteUserTaxPeriods();
        if (synchronise) {
            for (const auto table : ReferenceTables) {
                try {
                    SynchronizeTable(std::string(table));
                } catch (const std::exception& e) {
                    ReportSynchronisationError(e.what());
                    ui_.set_busy(false);
                    succeeded = false;
                }
            }
        }
    } catch (const std::exception& e) {
        ReportSynchronisationError(e.what());
        succeeded = false;
    }

    // Disconnecting commits what the last tables left open: a failure there loses rows.
    for (auto* connection : {&dm_.UniConnectionBaseRef, &dm_.UniConnectionUpdateV8}) {
        try {
            connection->disconnect();
        } catch (const std::exception& e) {
            ReportSynchronisationError(e.what());
            succeeded = false;
        }
    }
    ui_.set_busy(false);
    return succeeded;
}

bool ReferenceSynchronizer::ExistCode(const std::string& pFieldName, const std::string& pCode,
                                      const std::string& pFieldName2, const std::string& pCode2) {
    auto& query = dm_.QuSelectRequest;
    query.close();
    query.param("Code").set_string(pCode);
    if (!pFieldName2.empty())
        query.param("Code2").set_string(pCode2);
    query.open();
    return !query.eof() && !query.field(pFieldName).as_string().empty();
}

void ReferenceSynchronizer::SynchronizeTable(const std::string& pTableName) {
    log_.add("Synchronisation de la table " + pTableName);
    ui_.process_events();

    // Checked before any text is built from the name: only the rules' names reach the SQL.
    const std::optional<TableRule> found = find_table_rule(pTableName);
    if (!found)
        throw ReferenceError("Table de référence non reconnue : " + pTableName);
    const TableRule& rule = *found;

    auto& reference = dm_.UniQuBaseRef;
    reference.close();
    reference.set_sql("SELECT * FROM " + rule.table);
    if (!rule.selection_line.empty())
        reference.add_line(rule.selection_line);
    reference.open();

    auto& existence = dm_.QuSelectRequest;
    existence.close();
    existence.set_sql("SELECT * FROM " + rule.table);
    for (const auto& line : rule.key_lines)
        existence.add_line(line);
    const auto key_bindings = bind_params(existence, rule.key_params);
    existence.prepare();

    auto& update = dm_.UniSQLUpdateTable;
    auto& insert = dm_.UniSQLInsertTable;
    const auto update_bindings = declare(update, rule.update_lines, rule.update_params);
    const auto insert_bindings = declare(insert, rule.insert_lines, rule.insert_params);

    // Both statements share one transaction; an earlier failed table may have left it open.
    update.transaction().start();
    if (!rule.update_lines.empty())
        update.prepare();
    insert.transaction().start();
    insert.prepare();

    const ParamRule& key = rule.key_params.front();
    const ParamRule* second_key = rule.key_params.size() > 1 ? &rule.key_params[1] : nullptr;
    while (!reference.eof()) {
        bool exists = false;
        if (rule.existence == ExistenceTest::KeyField) {
            exists = ExistCode(key.column, reference.field(key.column).as_string(),
                               second_key ? second_key->column : std::string(),
                               second_key ? reference.field(second_key->column).as_string()
                                          : std::string());
        } else {
            existence.close();
            assign(key_bindings, reference);
            existence.open();
            exists = !existence.eof();
        }

        if (!exists) {
            assign(insert_bindings, reference);
            insert.execute();
        } else if (rule.existing == ExistingRow::Update) {
            assign(update_bindings, reference);
            update.execute();
        }
        reference.next();
    }

    if (update.prepared())
        update.unprepare();
    update.transaction().commit();
    if (insert.prepared())
        insert.unprepare();
    insert.transaction().commit();
    existence.close();
    if (existence.prepared())
        existence.unprepare();
    existence.transaction().commit();
    CloseAndCommit(reference);
}

void ReferenceSynchronizer::DeleteUserTaxPeriods() {
    log_.add("Suppression enregistrements utilisateur de la table TAXEPERIOD ");
    ui_.process_events();

    // Every user period is read before the first removal.
    std::vector<UserTaxPeriod> periods;
    auto& selection = dm_.QuSelectRequest;
    ReadingGuard guard(selection);
    selection.close();
    selection.set_sql("SELECT * FROM TAXEPERIOD WHERE TAPCREATEDBYUSER = 1 ");
    selection.set_key_fields("TAPCODE;TAPBEGINDATE;TAPVESMIN");
    selection.open();
    for (; !selection.eof(); selection.next()) {
        periods.push_back({selection.field("TAPCODE").as_string(),
                           selection.field("TAPBEGINDATE").as_datetime(),
                           selection.field("TAPENDDATE").as_datetime(), selection.field("TAPTAUX"),
                           selection.field("TAPVESMIN")});
    }
    guard.finish();

    auto& remove = dm_.UniSQLUpdateTable;
    auto& audit = dm_.UniSQLInsertTable;
    audit.clear_sql();
    audit.add_line("INSERT INTO LOG (LOGNOLOG, LOGTABLE, LOGTABLEID, LOGDATE, LOGUSER, "
                   "LOGCOMMENT) ");
    audit.add_line(" VALUES ");
    audit.add_line(" (:LOGNOLOG, :LOGTABLE, :LOGTABLEID, :LOGDATE, :LOGUSER, :LOGCOMMENT ) ");
    audit.declare("LOGNOLOG", db::DataType::Integer);
    audit.declare("LOGTABLE", db::DataType::Text);
    audit.declare("LOGTABLEID", db::DataType::Text);
    audit.declare("LOGDATE", db::DataType::DateTime);
    audit.declare("LOGUSER", db::DataType::Text);
    audit.declare("LOGCOMMENT", db::DataType::Text);
    for (const auto& period : periods) {
        const std::string message = removal_message(period);
        log_.add(message);

        remove.clear_sql();
        if (period.sugar_min.is_null()) {
            // "= 0" would match nothing and leave the period in place.
            remove.add_line("DELETE FROM TAXEPERIOD WHERE TAPCODE = :Code and TAPBEGINDATE = "
                            ":BeginDate and TAPVESMIN IS NULL");
        } else {
            remove.add_line("DELETE FROM TAXEPERIOD WHERE TAPCODE = :Code and TAPBEGINDATE = "
                            ":BeginDate and TAPVESMIN = :VESMin");
            remove.declare("VESMin", db::DataType::Float);
            remove.param("VESMin").set_float(period.sugar_min.as_float());
        }
        remove.declare("Code", db::DataType::Text);
        remove.declare("BeginDate", db::DataType::DateTime);
        remove.param("Code").set_string(period.code);
        remove.param("BeginDate").set_datetime(period.begin);
        remove.execute();

        const int number = dm_.GiveSecureID("LOG", "LOGNOLOG");
        audit.param("LOGNOLOG").set_integer(number);
        audit.param("LOGTABLE").set_string("TAXEPERIOD");
        audit.param("LOGTABLEID").set_string(period.code);
        audit.param("LOGDATE").set_datetime(dm_.clock());
        audit.param("LOGUSER").set_string("UpdateTramex");
        audit.param("LOGCOMMENT").set_string(message);
        audit.execute();
    }
}

} // namespace synchro
