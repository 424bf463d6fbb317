/*
 * Synchronises every company listed in an ini file with the reference data, either one after
 * another or on several worker threads at once. SynchronizeSocieties picks the mode, and each
 * company then runs through ProcessCompany, ProcessSociety, ConnectSociety and
 * ConfigureConnection, which upgrade its structure and synchronise its reference tables into a
 * CompanyResult. In side-by-side mode, make_station gives each company its own station. The
 * station's log and progress callbacks append to a per-company slot under one mutex, and the
 * calling thread replays those slots to the run log and front end in list order. A stop request
 * surfaces as RunStopped, rethrown only after the busy state and the caption are cleared.
 */
#include "app/company_loop.h"

#include "app/company_station.h"
#include "data/crypt_pwd.h"
#include "data/database_messages.h"
#include "data/request_helpers.h"
#include "data/settings.h"
#include "db/connection_settings.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "runlog/stop_request.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

namespace synchro {

namespace {

// The cipher works on the product's 8-bit code page, the ini text is UTF-8 here.
std::string decipher_password(const std::string& enciphered) {
    // The text is narrowed to single bytes before deciphering with the settings key, and the plain
    // bytes are widened back to UTF-8 for the connection settings.
    const std::string bytes = platform::utf8_to_cp1252(enciphered);
    return platform::cp1252_to_utf8(TCryptPwd::Decrypt(bytes, settings::cipher_key()));
}

} // namespace

// Counts the companies whose database sits behind a server: every SQL Server one, and a Firebird
// one only when reached_through_server says so. Two SQL Server companies and one local Firebird
// file give a count of 2, added to DefaultSideBySide and capped at DefaultSideBySideAtMost.
unsigned DefaultSideBySideFor(const CompanyList& companies) {
    const platform::IniFile ini(companies.CurrentIniFile);
    unsigned behind_a_server = 0;
    for (std::size_t i = 0; i < companies.SectionList.size(); ++i) {
        const std::string& name = companies.SectionList[i];
        switch (DatabaseKindFromIni(ini.read_string("password", name, "ERROR"))) {
        case DatabaseKind::SqlServer:
            ++behind_a_server;
            break;
        case DatabaseKind::InterBase: {
            db::ConnectionSettings settings;
            // AliasList may be shorter than SectionList; the settings' database is then left at
            // its default.
            if (i < companies.AliasList.size())
                settings.database = companies.AliasList[i];
            behind_a_server += db::reached_through_server(settings) ? 1 : 0;
            break;
        }
        case DatabaseKind::Unrecognised:
            break;
        }
    }
    return std::min(DefaultSideBySide + behind_a_server, DefaultSideBySideAtMost);
}

bool CompanyLoop::SynchronizeSocieties(const CompanyList& companies,
                                       const std::string& SynchroBaseCaption,
                                       const ReferenceStep& step, unsigned side_by_side) {
    ui_.set_busy(true);
    log_.add(SynchroBaseCaption, LineStyle::Heading());
    log_.add_empty(LineStyle::Heading());

    // Results hold only this run's companies.
    results_.clear();
    // Every stop path goes through this, so the caption is cleared and the busy state is dropped
    // before the returned RunStopped is thrown.
    const auto stopped = [this] {
        ShowProcessingSociety("");
        ui_.set_busy(false);
        return RunStopped();
    };
    bool succeeded = true;
    // Several threads are used only when more than one is allowed, there is more than one company,
    // and a station factory is set; otherwise companies run in turn on this thread.
    if (side_by_side > 1 && companies.AliasList.size() > 1 && make_station) {
        try {
            succeeded = SynchronizeSideBySide(companies, step, side_by_side);
        } catch (const RunStopped&) {
            throw stopped();
        }
    } else {
        for (std::size_t i = 0; i < companies.AliasList.size(); ++i) {
            // Checked before each company, so none is started after a stop.
            if (stop_requested())
                throw stopped();
            // The entry exists before processing, so a company that fails or stops still has its
            // result.
            CompanyResult& result = results_.emplace_back();
            try {
                // A failure does not end the loop; the run reports false if any company failed.
                succeeded &= ProcessCompany(companies, i, step, result);
            } catch (const RunStopped&) {
                throw stopped();
            }
        }
    }

    ShowProcessingSociety("");
    ui_.set_busy(false);
    return succeeded;
}

bool CompanyLoop::ProcessCompany(const CompanyList& companies, std::size_t index,
                                 const ReferenceStep& step, CompanyResult& result) {
    // A company without a section name is processed under an empty name.
    const std::string name =
        index < companies.SectionList.size() ? companies.SectionList[index] : "";
    result.name = name;
    try {
        return ProcessSociety(companies.CurrentIniFile, name, companies.AliasList[index], step,
                              result);
    } catch (const std::exception& e) {
        // After a stop request, a failure is the stop itself (the engine's own signal
        // handling may have shut the connection down), not the company's.
        if (stop_requested()) {
            // Disconnect errors are swallowed so the stop itself is what propagates.
            result.status = CompanyResult::Status::Stopped;
            try {
                dm_.UniConnectionUpdateV8.disconnect();
            } catch (const std::exception&) {
                // Every table is one transaction: nothing half-written is left to lose.
            }
            throw RunStopped();
        }
        // The connection stays as it is: the next company starts by disconnecting it.
        const auto* database_error = dynamic_cast<const db::Error*>(&e);
        // Database errors get a French message naming the company and its database; any other
        // exception keeps its own text.
        const std::string message =
            database_error
                ? french_database_message(*database_error, {name, result.database, "", "", ""})
                : e.what();
        add_red_lines(log_, {message});
        result.status = CompanyResult::Status::Failed;
        result.error = message;
        return false;
    }
}

namespace {

// How far the table being written has got.
struct TableProgress {
    std::string table;
    std::size_t done = 0;
    std::size_t total = 0;
};

// What the thread that renders learns of one company processed on a worker thread: its run
// log lines and its tables' progress, in the order they came.
struct CompanySlot {
    // Set by the worker when it claims the company, under the mutex.
    bool started = false;
    // Set only after the result, kind and keywords have been stored.
    bool finished = false;
    bool stopped = false;
    bool succeeded = false;
    // Filled by the station's log and progress callbacks on the worker thread, drained by the
    // rendering thread.
    std::vector<std::variant<LogLine, TableProgress>> events;
    CompanyResult result;
    DatabaseKind kind = DatabaseKind::Unrecognised;
    DialectKeywords keywords;
    // The company's part of the run's journal, taken into it in the list's order.
    std::unique_ptr<journal::RunJournal> journal;
};

// For {"A","B","C"} this gives "A", then AlsoInProgress, then "B", ", C" and a closing ")"; a
// single name is returned alone, and an empty list gives "".
std::string in_progress_caption(const std::vector<std::string>& names) {
    if (names.empty())
        return "";
    std::string caption = names.front();
    for (std::size_t i = 1; i < names.size(); ++i)
        caption += (i == 1 ? AlsoInProgress : ", ") + names[i];
    return names.size() > 1 ? caption + ")" : caption;
}

} // namespace

bool CompanyLoop::SynchronizeSideBySide(const CompanyList& companies, const ReferenceStep& step,
                                        unsigned side_by_side) {
    const std::size_t count = companies.AliasList.size();
    std::vector<CompanySlot> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    // Next company to claim; all workers share it under the mutex.
    std::size_t next = 0;
    std::size_t running = 0;
    // First non-stop exception from any worker; once set, no worker claims another company.
    std::exception_ptr escaped;
    const bool wants_progress = ui_.wants_progress();

    // Companies are taken in the list's order, and none once a stop was requested: the
    // companies started are always the first ones, as one after another.
    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                const std::lock_guard lock(mutex);
                if (next == count || escaped || stop_requested())
                    break;
                index = next++;
                // Marked under the same lock as the claim, so started slots always form a prefix
                // of the list.
                slots[index].started = true;
            }
            CompanySlot& slot = slots[index];
            CompanyResult result;
            bool succeeded = false;
            bool was_stopped = false;
            // Each company gets its own station, with its own connection, log and front end, so
            // workers share no database state.
            std::unique_ptr<CompanyStation> station;
            try {
                station = make_station(index);
                if (journal_) {
                    // Each company gets its own journal part. It is stored in the slot under the
                    // lock and merged in list order after all workers join.
                    auto part = std::make_unique<journal::RunJournal>(*journal_, index);
                    station->loop.SetJournal(part.get());
                    const std::lock_guard lock(mutex);
                    slot.journal = std::move(part);
                }
                // These callbacks run on the worker thread and capture the slot and mutex by
                // reference; they remain valid until the join below.
                station->log.on_append = [&](const LogLine& line) {
                    const std::lock_guard lock(mutex);
                    slot.events.emplace_back(line);
                    changed.notify_all();
                };
                station->ui.on_progress = [&](const std::string& table, std::size_t done,
                                              std::size_t total) {
                    const std::lock_guard lock(mutex);
                    slot.events.emplace_back(TableProgress{table, done, total});
                    changed.notify_all();
                };
                succeeded = station->loop.ProcessCompany(companies, index, step, result);
            } catch (const RunStopped&) {
                was_stopped = true;
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!escaped)
                    escaped = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            slot.result = std::move(result);
            slot.succeeded = succeeded;
            slot.stopped = was_stopped;
            // The station is null when make_station threw, and the slot's kind and keywords then
            // keep their defaults.
            if (station) {
                slot.kind = station->dm.gTypeBase;
                slot.keywords = station->keywords;
            }
            slot.finished = true;
            changed.notify_all();
        }
        const std::lock_guard lock(mutex);
        // Decremented only after the last slot this worker touched is marked finished, so when
        // running reaches zero every started slot is finished.
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> workers;
    {
        const std::lock_guard lock(mutex);
        // Set before any thread starts, so the render loop cannot see zero too early.
        running = std::min<std::size_t>(side_by_side, count);
    }
    for (std::size_t i = 0, n = running; i < n; ++i)
        workers.emplace_back(work);

    // Only this thread, the window's, touches the run log and the front end: the first
    // company not finished is followed live, its lines and progress in their order; the
    // others are held until it is done.
    std::size_t head = 0;
    std::size_t emitted = 0;
    std::string caption;
    for (bool over = false; !over;) {
        std::vector<std::variant<LogLine, TableProgress>> events;
        std::vector<std::string> in_progress;
        {
            std::unique_lock lock(mutex);
            // Waking at least every 40 ms keeps the window pumping events even when no worker
            // reports anything.
            changed.wait_for(lock, std::chrono::milliseconds(40));
            // Only the head company is streamed live. If companies 0 and 1 run and 1 finishes
            // first, its lines wait until 0 finishes, then are flushed in the same pass.
            while (head < count && slots[head].started) {
                const CompanySlot& slot = slots[head];
                events.insert(events.end(),
                              slot.events.begin() + static_cast<std::ptrdiff_t>(emitted),
                              slot.events.end());
                emitted = slot.events.size();
                if (!slot.finished)
                    break;
                ++head;
                emitted = 0;
            }
            for (std::size_t i = head; i < count && slots[i].started; ++i)
                if (!slots[i].finished)
                    in_progress.push_back(companies.SectionList[i]);
            // Read after draining in the same locked block, so the last pass has already taken
            // every event.
            over = running == 0;
        }
        // The caption is pushed only when it changes, and never as empty; the caller clears it at
        // the end.
        if (const std::string now = in_progress_caption(in_progress); now != caption) {
            caption = now;
            if (!caption.empty())
                ShowProcessingSociety(caption);
        }
        for (const auto& event : events) {
            if (const auto* line = std::get_if<LogLine>(&event))
                log_.add(line->text, LineStyle{line->color, line->bold, line->point_size});
            else if (wants_progress)
                ui_.show_progress(std::get<TableProgress>(event).table,
                                  std::get<TableProgress>(event).done,
                                  std::get<TableProgress>(event).total);
        }
        // Keeps the window responsive while workers run.
        ui_.process_events();
    }
    // Every worker has already left its loop, since running reached zero.
    for (std::thread& worker : workers)
        worker.join();
    // Whatever ended the run, the tables committed are in the journal, company by company.
    for (CompanySlot& slot : slots)
        if (slot.journal)
            journal_->take_part(*slot.journal);
    // Rethrown only after the journal merge, so committed tables are recorded even when a worker
    // failed.
    if (escaped)
        std::rethrow_exception(escaped);

    bool succeeded = true;
    bool was_stopped = false;
    for (CompanySlot& slot : slots) {
        // Claims follow list order, so the first unstarted slot ends the started ones.
        if (!slot.started)
            break;
        results_.push_back(std::move(slot.result));
        succeeded &= slot.succeeded;
        was_stopped |= slot.stopped;
        // As one after another leaves them: the last company's kind and keywords.
        dm_.gTypeBase = slot.kind;
        keywords_ = slot.keywords;
    }
    // A stop inside any company, or a stop before every company was started, ends the run as
    // stopped.
    if (was_stopped || results_.size() < count)
        throw RunStopped();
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
        // Firebird is identified by its database alone, SQL Server by "server / database"; an
        // unrecognised kind leaves the result untouched.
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
        // The result still names the base when connecting throws.
        note_base();
        throw;
    }
    note_base();
    // ConnectSociety returns false only for an unrecognised database kind.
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

    // Read before the structure upgrade, on the freshly opened connection.
    const bool SkipReferenceTables = !ReceivesReferenceData();

    // A failed upgrade is recorded but does not stop the reference tables from being synchronised.
    bool problems = !structure_.UpgradeSocietyStructure(step.preview);
    result.schema_changes = structure_.changes();
    result.columns_changed = structure_.columns_changed();
    if (journal_)
        for (const auto& change : result.schema_changes)
            journal_->schema_change(name, change);
    reference_.SetCompany(name, result.database);
    // Also run when the synchronisation is stopped, so partial table counts reach the result.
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
    // Problems take precedence over not receiving, which takes precedence over Ok.
    result.status = problems              ? CompanyResult::Status::Problems
                    : SkipReferenceTables ? CompanyResult::Status::NotReceiving
                                          : CompanyResult::Status::Ok;

    // Reached only on the normal path; after an exception the connection is left open until the
    // next ConnectSociety.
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
    // Disconnects first, even when the next company turns out to be unrecognised.
    dm_.UniConnectionUpdateV8.disconnect();
    if (!ConfigureConnection(ini_file, name, alias))
        return false;
    // Firebird keywords for InterBase, SQL Server keywords otherwise; an unrecognised kind has
    // already returned.
    keywords_ = dm_.gTypeBase == DatabaseKind::InterBase ? DialectKeywords::Firebird()
                                                         : DialectKeywords::SqlServer();
    dm_.UniConnectionUpdateV8.connect();
    // Set after connecting, on the live connection.
    dm_.SetDateFormat();
    return true;
}

bool CompanyLoop::ConfigureConnection(const std::filesystem::path& ini_file,
                                      const std::string& name, const std::string& alias) {
    const platform::IniFile ini(ini_file);
    dm_.gTypeBase = DatabaseKindFromIni(ini.read_string("password", name, "ERROR"));
    // The connection's own settings are reused from company to company, so each field set here
    // overwrites the previous company's.
    db::ConnectionSettings& settings = dm_.UniConnectionUpdateV8.settings;

    if (dm_.gTypeBase == DatabaseKind::InterBase) {
        settings::configure_firebird(settings, alias);
        // Firebird runs with manual commits, whereas SQL Server is set to auto-commit below.
        settings.auto_commit = false;
        return true;
    }
    if (dm_.gTypeBase != DatabaseKind::SqlServer)
        return false;

    settings.provider_name = "SQL Server";
    settings.server = ini.read_string(name, "ServerName", "");
    settings.database = ini.read_string(name, "DatabaseName", "");
    // Cleared so options do not pile up across companies.
    settings.specific_options.clear();
    // Anything other than "auServer", including a missing key, means Windows authentication.
    if (ini.read_string(name, "Authentication", "auWindows") == "auServer") {
        settings.specific_options.push_back("SQL Server.Authentication=auServer");
        settings.username = ini.read_string(name, "UserName", "");
        const std::string deciphered = decipher_password(ini.read_string(name, "PasswordC", ""));
        // The enciphered PasswordC wins; the plain Password is read only when deciphering yields
        // nothing.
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
    // True only when DEFSYS holds row 1 with an application level that starts with A or equals
    // XXX, and its id reads as non-empty.
    const bool receives = !query.eof() && !query.field("DEFIDDEFSYS").as_string().empty();
    reading.finish();
    return receives;
}

void CompanyLoop::ShowProcessingSociety(const std::string& name) {
    // Without a listener, showing the company is a no-op.
    if (on_processing_society)
        on_processing_society(name);
}

} // namespace synchro
