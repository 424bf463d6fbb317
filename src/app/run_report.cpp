/*
 * Turns what a run knows of itself into three things: the printed report's heading and tax-table
 * detail lines, and the JSON run report that other programs read. The date helpers add the zone's
 * offset to each date. The name mappers turn enums into fixed strings that form part of the JSON
 * contract. company_json builds each company's entry and adds the undo-only keys when the run took
 * a journal back. tax_detail_lines and changed_tax_tables both read the run's journal through
 * journal::read_changes. WriteRunReport then stores the text RunReportJson produced.
 */
#include "app/run_report.h"

#include "app/run_error.h"
#include "app/run_summary.h"
#include "journal/changes_view.h"
#include "platform/path_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace synchro {
namespace {

using nlohmann::json;

// The local time's offset from UTC at `when`, in minutes, as the system's time zone gives it.
long utc_offset_minutes(const db::DateTime& when) {
    using namespace std::chrono;
    const auto day = when.ymd();
    const auto seconds = duration_cast<std::chrono::seconds>(when.time_of_day).count();
    std::tm local{};
    local.tm_year = static_cast<int>(day.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(day.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(day.day()));
    local.tm_hour = static_cast<int>(seconds / 3600);
    local.tm_min = static_cast<int>(seconds / 60 % 60);
    local.tm_sec = static_cast<int>(seconds % 60);
    local.tm_isdst = -1; // the zone's rule decides summer time
    // mktime reads the fields as local time, so it returns the real instant of that wall-clock
    // reading. tm_isdst = -1 lets it pick summer or winter time for that date.
    const std::time_t instant = std::mktime(&local);
    // mktime gives -1 when the time cannot be represented; the offset then falls back to 0 and the
    // text ends in "+00:00".
    if (instant == static_cast<std::time_t>(-1))
        return 0;
    // The same wall-clock reading taken as UTC, less the instant it really is.
    const auto as_utc =
        time_point_cast<std::chrono::seconds>(sys_days(when.date)) + std::chrono::seconds(seconds);
    // For example, 14:05:00 in a zone at UTC+1: as_utc is 14:05 UTC and instant is 13:05 UTC, so
    // the difference is 3600 seconds, which gives 60 minutes.
    return static_cast<long>((as_utc.time_since_epoch().count() - instant) / 60);
}

// Local date and time with their offset from UTC, as "2026-12-13T14:05:00+01:00".
std::string iso_text(const db::DateTime& when) {
    const auto day = when.ymd();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_of_day).count();
    const long offset = utc_offset_minutes(when);
    // Hours and minutes are printed from the absolute offset with the sign set apart. An offset of
    // -90 becomes "-01:30"; printing -90 / 60 and -90 % 60 directly would give "-1:-30".
    const long distance = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld%c%02ld:%02ld",
                  static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()), static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  offset < 0 ? '-' : '+', distance / 60, distance % 60);
    return text;
}

// These strings are values in the JSON contract. The return after the switch covers a value
// outside the named members, which is reported as "failed".
const char* outcome_name(ReportOutcome outcome) {
    switch (outcome) {
    case ReportOutcome::Success:
        return "success";
    case ReportOutcome::Errors:
        return "errors";
    case ReportOutcome::Refused:
        return "refused";
    case ReportOutcome::NotStarted:
        return "not_started";
    case ReportOutcome::Stopped:
        return "stopped";
    case ReportOutcome::Failed:
        return "failed";
    }
    return "failed";
}

// Status strings also belong to the JSON contract; an unnamed value falls back to "failed", as in
// outcome_name.
const char* status_name(CompanyResult::Status status) {
    switch (status) {
    case CompanyResult::Status::Ok:
        return "ok";
    case CompanyResult::Status::Problems:
        return "problems";
    case CompanyResult::Status::Failed:
        return "failed";
    case CompanyResult::Status::NotReceiving:
        return "not_receiving";
    case CompanyResult::Status::Stopped:
        return "stopped";
    }
    return "failed";
}

// Empty texts become JSON null, so a reader tests for null rather than for "".
json text_or_null(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// `undo` is true only when the run took a journal back. It adds keys to the entry and never
// removes any, so one reader can handle both kinds of report.
json company_json(const CompanyResult& company, bool undo) {
    json tables = json::array();
    for (const auto& table : company.tables) {
        json& added = tables.emplace_back(json{{"name", table.table},
                                               {"read", table.read},
                                               {"inserted", table.inserted},
                                               {"updated", table.updated},
                                               {"unchanged", table.unchanged},
                                               {"columns_changed", table.columns_changed},
                                               {"failed", table.failed},
                                               {"error", text_or_null(table.error)},
                                               {"message", text_or_null(table.message)},
                                               {"seconds", table.seconds}});
        // An undo's: "updated" rows got their old values back, "deleted" inserted rows went.
        if (undo) {
            added["deleted"] = table.deleted;
            added["conflicts"] = table.conflicts;
        }
    }
    // kind is null when the company's database kind is unknown. InterBase maps to "firebird" and
    // any other kind to "sqlserver".
    json kind = nullptr;
    if (company.kind)
        kind = *company.kind == DatabaseKind::InterBase ? "firebird" : "sqlserver";
    json result = {{"name", company.name},
                   {"kind", kind},
                   {"database", company.database},
                   {"status", status_name(company.status)},
                   {"error", text_or_null(company.error)},
                   {"schema_changes", company.schema_changes},
                   {"user_periods_removed", company.user_periods_removed},
                   {"tables", tables}};
    // An undo's entry also lists each row left as it was, with the reason, and counts the user
    // periods it restored.
    if (undo) {
        json conflicts = json::array();
        for (const auto& conflict : company.conflicts)
            conflicts.push_back(
                {{"table", conflict.table}, {"key", conflict.key}, {"reason", conflict.reason}});
        result["user_periods_restored"] = company.user_periods_restored;
        result["conflicts"] = conflicts;
    }
    return result;
}

// Stands in "inconnue" for a fact the run never learned, so the heading never shows a bare label.
std::string or_unknown(const std::string& text) {
    return text.empty() ? "inconnue" : text;
}

} // namespace

std::vector<std::string> report_heading(const RunFacts& run) {
    std::vector<std::string> heading;
    // outcome_text is empty before any run, and then the heading opens straight on the date.
    if (!run.outcome_text.empty())
        heading.push_back("Résultat : " + run.outcome_text);
    const std::vector<std::string> facts = {
        "Date : " + run.started.date_text() + " à " + run.started.time_text(),
        "Poste : " + or_unknown(run.computer),
        "Répertoire de l'application : " + or_unknown(run.installation),
        "Version installée : " + or_unknown(run.installed_version),
        "Version de référence : " + or_unknown(run.reference_version),
        std::string("Simulation : ") + (run.preview ? "oui, aucune écriture" : "non"),
    };
    heading.insert(heading.end(), facts.begin(), facts.end());
    return heading;
}

// std::filesystem::exists is given an error_code so it does not throw; a journal that is missing
// or unreadable gives no lines at all, not even the heading. max_rows is passed on to
// journal::read_changes.
std::vector<LogLine> tax_detail_lines(const RunFacts& run, std::size_t max_rows) {
    std::error_code ec;
    if (run.journal.empty() || !std::filesystem::exists(run.journal, ec))
        return {};
    const journal::ChangesView view = journal::read_changes(run.journal, {true, max_rows});
    // The leading empty line sets the detail apart from the run's lines above it.
    std::vector<LogLine> lines{{},
                               {TaxDetailHeading, LogColor::Default, true, LineStyle::HeadingSize}};
    // A journal that lists no company still prints the heading followed by one "no change" line.
    if (view.companies.empty())
        lines.push_back({journal::no_change_text(true)});
    for (const journal::CompanyChanges& company : view.companies) {
        lines.push_back({"Société : " + company.company, LogColor::Default, true});
        for (const journal::TableChanges& table : company.tables) {
            lines.push_back({"  " + journal::table_caption(table)});
            for (const journal::Entry& row : table.rows) {
                lines.push_back({"    " + journal::row_caption(row)});
                for (const journal::ColumnChange& column : row.columns)
                    lines.push_back({"        " + journal::column_text(column)});
            }
            // A table cut short by the row limit ends with one line saying how many rows were not
            // printed.
            if (table.not_shown > 0)
                lines.push_back({"    " + journal::not_shown_text(table.not_shown)});
        }
    }
    return lines;
}

bool changed_tax_tables(const RunFacts& run) {
    std::error_code ec;
    if (run.journal.empty() || !std::filesystem::exists(run.journal, ec))
        return false;
    // Passes 0 where tax_detail_lines passes its row limit; the answer depends only on whether any
    // company is listed.
    return !journal::read_changes(run.journal, {true, 0}).companies.empty();
}

std::string RunReportJson(const RunFacts& facts, ReportOutcome outcome, int exit_status) {
    json companies = json::array();
    for (const auto& company : facts.companies)
        companies.push_back(company_json(company, !facts.undo_of.empty()));
    json backup = nullptr;
    if (facts.backup)
        backup = {{"folder", platform::path_to_utf8(facts.backup->folder)},
                  {"copied", facts.backup->copied},
                  {"failed", facts.backup->failed}};
    json package_faults = json::array();
    // PackageFaults works across all companies, so the JSON names the same faults as the run log's
    // summary.
    for (const auto& fault : PackageFaults(facts.companies))
        package_faults.push_back({{"table", fault.table},
                                  {"value", fault.refused_value},
                                  {"text", PackageFaultText(fault)}});
    json reason = nullptr;
    if (facts.reason)
        reason = {{"code", facts.reason->code}, {"text", facts.reason->text}};
    // "format" stays 1 while keys are only added. undo_of is set apart below and is null for a
    // normal run.
    json report = {{"format", 1},
                   {"preview", facts.preview},
                   {"started", iso_text(facts.started)},
                   {"finished", iso_text(facts.finished)},
                   {"computer", facts.computer},
                   {"installation", facts.installation},
                   {"package", facts.package},
                   {"installed_version", facts.installed_version},
                   {"reference_version", facts.reference_version},
                   {"outcome", outcome_name(outcome)},
                   {"exit_status", exit_status},
                   {"backup", backup},
                   {"journal", facts.journal.empty() ? json(nullptr)
                                                     : json(platform::path_to_utf8(facts.journal))},
                   {"companies", companies},
                   {"package_faults", package_faults},
                   {"reason", reason}};
    report["undo_of"] = text_or_null(facts.undo_of);
    // Texts that are not valid UTF-8 (a byte from a foreign code page) are replaced rather
    // than refused: the report must be written whatever a message holds.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The report goes to `file` + ".tmp" first, and only a complete file is renamed into place.
void WriteRunReport(const std::filesystem::path& file, const std::string& json_text) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        // trunc overwrites a temporary left over from an earlier failed write. The inner scope
        // closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << json_text;
        out.flush();
        // The flush pushes the text out, so a failed write shows in the stream's state here and is
        // caught before any rename.
        if (!out)
            throw RunError("Impossible d'écrire le rapport : " + platform::path_to_utf8(temporary));
    }
    std::error_code error;
    // rename replaces an existing report with the new one in a single step.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        // On failure the temporary is removed so no ".tmp" stays behind. A failed remove is
        // ignored, because the error thrown names the report file.
        std::filesystem::remove(temporary, error);
        throw RunError("Impossible d'écrire le rapport : " + platform::path_to_utf8(file));
    }
}

} // namespace synchro
