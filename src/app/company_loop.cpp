#include "app/company_loop.h"

#include "data/crypt_pwd.h"
#include "data/database_messages.h"
#include "data/request_helpers.h"
#include "data/settings.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "runlog/stop_request.h"

#include <exception>

namespace synchro {

namespace {

// The cipher works on the product's 8-bit code page, the ini text is UTF-8 here.
std::string decipher_password(const std::string& enciphered) {
    const std::string bytes = platform::utf8_to_cp1252(enciphered);
    return platform::cp1252_to_utf8(TCryptPwd::Decrypt(bytes, settings::cipher_key()));
}

} // namespace

bool CompanyLoop::SynchronizeSocieties(const CompanyList& companies,
                                       const std::string& SynchroBaseCaption,
                                       const ReferenceStep& step) {
    ui_.set_busy(true);
    bool succeeded = true;

    log_.add(SynchroBaseCaption, LineStyle::Heading());
    log_.add_empty(LineStyle::Heading());

    results_.clear();
    for (std::size_t i = 0; i < companies.AliasList.size(); ++i) {
        const std::string name = i < companies.SectionList.size() ? companies.SectionList[i] : "";
        if (stop_requested()) {
            ShowProcessingSociety("");
            ui_.set_busy(false);
            throw RunStopped();
        }
        CompanyResult& result = results_.emplace_back();
        result.name = name;
        try {
            succeeded &= ProcessSociety(companies.CurrentIniFile, name, companies.AliasList[i],
                                        step, result);
        } catch (const std::exception& e) {
            // After a stop request, a failure is the stop itself (the engine's own signal
            // handling may have shut the connection down), not the company's.
            if (stop_requested()) {
                result.status = CompanyResult::Status::Stopped;
                try {
                    dm_.UniConnectionUpdateV8.disconnect();
                } catch (const std::exception&) {
                    // Every table is one transaction: nothing half-written is left to lose.
                }
                ShowProcessingSociety("");
                ui_.set_busy(false);
                throw RunStopped();
            }
            // The connection stays as it is: the next company starts by disconnecting it.
            const auto* database_error = dynamic_cast<const db::Error*>(&e);
            const std::string message =
                database_error
                    ? french_database_message(*database_error, {name, result.database, "", "", ""})
                    : e.what();
            add_red_lines(log_, {message});
            result.status = CompanyResult::Status::Failed;
            result.error = message;
            succeeded = false;
        }
    }

    ShowProcessingSociety("");
    ui_.set_busy(false);
    return succeeded;
}

bool CompanyLoop::ProcessSociety(const std::filesystem::path& ini_file, const std::string& name,
                                 const std::string& alias, const ReferenceStep& step,
                                 CompanyResult& result) {
    log_.add_empty();
    log_.add_empty(LogColor::Green);
    log_.add("Gestion de la société : " + name, LogColor::Green);

    ShowProcessingSociety(name);
    ui_.process_events();

    // Which base it is, also when it cannot be opened.
    const auto note_base = [&] {
        const auto& settings = dm_.UniConnectionUpdateV8.settings;
        if (dm_.gTypeBase == DatabaseKind::Unrecognised)
            return;
        result.kind = dm_.gTypeBase;
        result.database = dm_.gTypeBase == DatabaseKind::InterBase
                              ? settings.database
                              : settings.server + " / " + settings.database;
    };
    bool connected = false;
    try {
        connected = ConnectSociety(ini_file, name, alias);
    } catch (const std::exception&) {
        note_base();
        throw;
    }
    note_base();
    if (!connected) {
        const std::string message =
            "La société \"" + name +
            "\" n'est pas une base d'un type reconnu (Firebird ou SQL Server).";
        log_.add(message, LogColor::Red);
        log_.add_empty(LogColor::Red);
        result.status = CompanyResult::Status::Failed;
        result.error = message;
        return false;
    }

    log_.add("Version de la base    : " + dm_.GiveVersionSocieteCurrentBase(), LogColor::Green);

    const bool SkipReferenceTables = !ReceivesReferenceData();

    bool problems = !structure_.UpgradeSocietyStructure(step.preview);
    result.schema_changes = structure_.changes();
    result.columns_changed = structure_.columns_changed();
    if (journal_)
        for (const auto& change : result.schema_changes)
            journal_->schema_change(name, change);
    reference_.SetCompany(name, result.database);
    const auto note_tables = [&] {
        result.tables = reference_.counts().tables;
        result.user_periods_removed = reference_.counts().user_periods_removed;
    };
    try {
        // A preview compares the tables with the columns the patches would have left.
        if (!reference_.SynchronizeReferenceTables(
                SkipReferenceTables, step.CurrentSynchroBase, step.CheminTemp,
                step.preview ? std::optional(structure_.planned()) : std::nullopt))
            problems = true;
    } catch (const RunStopped&) {
        note_tables();
        throw;
    }
    note_tables();
    result.status = problems              ? CompanyResult::Status::Problems
                    : SkipReferenceTables ? CompanyResult::Status::NotReceiving
                                          : CompanyResult::Status::Ok;

    dm_.UniConnectionUpdateV8.disconnect();
    ui_.process_events();

    if (problems) {
        log_.add("Il y a eu des problèmes de synchronisation des tables", LogColor::Red);
        log_.add_empty(LogColor::Red);
    }
    return !problems;
}

bool CompanyLoop::ConnectSociety(const std::filesystem::path& ini_file, const std::string& name,
                                 const std::string& alias) {
    dm_.UniConnectionUpdateV8.disconnect();
    if (!ConfigureConnection(ini_file, name, alias))
        return false;
    keywords_ = dm_.gTypeBase == DatabaseKind::InterBase ? DialectKeywords::Firebird()
                                                         : DialectKeywords::SqlServer();
    dm_.UniConnectionUpdateV8.connect();
    dm_.SetDateFormat();
    return true;
}

bool CompanyLoop::ConfigureConnection(const std::filesystem::path& ini_file,
                                      const std::string& name, const std::string& alias) {
    const platform::IniFile ini(ini_file);
    dm_.gTypeBase = DatabaseKindFromIni(ini.read_string("password", name, "ERROR"));
    db::ConnectionSettings& settings = dm_.UniConnectionUpdateV8.settings;

    if (dm_.gTypeBase == DatabaseKind::InterBase) {
        settings::configure_firebird(settings, alias);
        settings.auto_commit = false;
        return true;
    }
    if (dm_.gTypeBase != DatabaseKind::SqlServer)
        return false;

    settings.provider_name = "SQL Server";
    settings.server = ini.read_string(name, "ServerName", "");
    settings.database = ini.read_string(name, "DatabaseName", "");
    settings.specific_options.clear();
    if (ini.read_string(name, "Authentication", "auWindows") == "auServer") {
        settings.specific_options.push_back("SQL Server.Authentication=auServer");
        settings.username = ini.read_string(name, "UserName", "");
        const std::string deciphered = decipher_password(ini.read_string(name, "PasswordC", ""));
        settings.password =
            !deciphered.empty() ? deciphered : ini.read_string(name, "Password", "");
    } else {
        settings.specific_options.push_back("SQL Server.Authentication=auWindows");
        // Deliberately not inherited from the company before: a Windows login must never
        // carry another company's SQL Server credentials along.
        settings.username.clear();
        settings.password.clear();
    }
    settings.specific_options.push_back("SQL Server.ApplicationName=SynchroTaxesTramex");
    settings.specific_options.push_back("SQL Server.MultipleActiveResultSets=True");
    settings.set_option("MultipleActiveResultSets", "True");
    settings.set_option("OLEDBProvider", "prNativeClient");
    settings.auto_commit = true;
    return true;
}

bool CompanyLoop::ReceivesReferenceData() {
    db::Query& query = dm_.UniQuSelectDefSys;
    ReadingGuard reading(query);
    query.close();
    query.set_sql("SELECT DEFIDDEFSYS FROM DEFSYS WHERE (DEFIDDEFSYS = 1) AND "
                  "((DEFLEVELAPPLICATION LIKE 'A%') OR (DEFLEVELAPPLICATION = 'XXX'))");
    query.set_key_fields("DEFIDDEFSYS");
    query.open();
    const bool receives = !query.eof() && !query.field("DEFIDDEFSYS").as_string().empty();
    reading.finish();
    return receives;
}

void CompanyLoop::ShowProcessingSociety(const std::string& name) {
    if (on_processing_society)
        on_processing_society(name);
}

} // namespace synchro
