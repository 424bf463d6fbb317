#include "journal/journal.h"

#include "journal/changes_view.h"
#include "platform/codepage.h"
#include "platform/path_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <variant>

namespace synchro::journal {
namespace {

using nlohmann::json;

// Held in memory up to this, then in a temporary file.
constexpr std::size_t HeldBytes = 4 << 20;

// "2026-12-13T14:05:00", with the microseconds when there are any.
std::string iso_text(const db::DateTime& when) {
    const auto day = when.ymd();
    const auto micros = when.time_of_day.count();
    const auto seconds = micros / 1000000;
    char text[48];
    int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
        static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
        static_cast<long long>(seconds % 60));
    if (micros % 1000000 != 0)
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                ".%06lld", static_cast<long long>(micros % 1000000));
    return std::string(text, static_cast<std::size_t>(length));
}

const char* type_name(const db::Value& value) {
    const auto& v = value.variant();
    if (std::holds_alternative<std::string>(v))
        return "text";
    if (std::holds_alternative<std::int64_t>(v))
        return "integer";
    if (std::holds_alternative<double>(v))
        return "float";
    if (std::holds_alternative<db::DateTime>(v))
        return "date";
    return "null";
}

// Lines are written by hand rather than through a JSON document: a table may tell a hundred
// thousand rows, and building an object per row would cost more than writing the row.
void append_string(std::string& out, std::string_view text) {
    if (!platform::is_valid_utf8(text)) {
        out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    // Most texts need no escape: appended by runs, not by characters.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\u00";
            out += Hex[(c >> 4) & 0xf];
            out += Hex[c & 0xf];
        }
        }
    }
    out.append(text.substr(run));
    out += '"';
}

void append_value(std::string& out, const db::Value& value) {
    const auto& v = value.variant();
    char number[32];
    if (const auto* text = std::get_if<std::string>(&v)) {
        append_string(out, *text);
    } else if (const auto* integer = std::get_if<std::int64_t>(&v)) {
        out.append(number, std::to_chars(number, number + sizeof number, *integer).ptr);
    } else if (const auto* real = std::get_if<double>(&v)) {
        if (!std::isfinite(*real))
            out += "null";
        else // the shortest form that reads back as the same double
            out.append(number, std::to_chars(number, number + sizeof number, *real).ptr);
    } else if (const auto* when = std::get_if<db::DateTime>(&v)) {
        append_string(out, iso_text(*when));
    } else {
        out += "null";
    }
}

void append_row(std::string& out, const Row& row) {
    out += '[';
    for (std::size_t i = 0; i < row.size(); ++i) {
        out += i ? ",{\"column\":" : "{\"column\":";
        append_string(out, row[i].column);
        out += ",\"type\":\"";
        out += type_name(row[i].value);
        out += "\",\"value\":";
        append_value(out, row[i].value);
        out += ",\"shown\":";
        append_string(out, french_text(row[i].value));
        out += '}';
    }
    out += ']';
}

std::string row_json(const Row& row) {
    std::string out;
    append_row(out, row);
    return out;
}

std::string line_of(const json& object) {
    // Texts the bases hold that are not valid UTF-8 are replaced rather than refused.
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string stamp(const db::DateTime& when) {
    const auto day = when.ymd();
    const auto seconds = when.time_of_day.count() / 1000000;
    char text[32];
    const int length = std::snprintf(
        text, sizeof text, "%04d%02u%02u-%02lld%02lld%02lld", static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
        static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
        static_cast<long long>(seconds % 60));
    return std::string(text, static_cast<std::size_t>(length));
}

bool is_journal_name(const std::string& name) {
    const auto ends = [&](std::string_view end) {
        return name.size() > end.size() &&
               name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return (name.rfind("synchro-", 0) == 0 || name.rfind("simulation-", 0) == 0) && ends(".jsonl");
}

// The day a journal's name gives, or nothing.
std::optional<std::chrono::sys_days> day_of(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || name.size() < dash + 9)
        return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    const char* p = name.data() + dash + 1;
    if (std::from_chars(p, p + 4, y).ec != std::errc() ||
        std::from_chars(p + 4, p + 6, m).ec != std::errc() ||
        std::from_chars(p + 6, p + 8, d).ec != std::errc())
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                          std::chrono::day{d}};
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days{ymd};
}

std::string csv_field(std::string text) {
    // A spreadsheet would run a text starting so as a formula.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(text.begin(), '\'');
    if (text.find_first_of(";\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A cell's French reading, as read back.
std::string shown_of(const json& cell, const char* key = "shown") {
    return cell.value(key, std::string());
}

std::string key_text(const json& key) {
    std::string text;
    for (const auto& cell : key)
        text += (text.empty() ? "" : ", ") + cell.value("column", std::string()) + " = " +
                shown_of(cell);
    return text;
}

} // namespace

std::string french_text(const db::Value& value) {
    const auto& v = value.variant();
    if (std::holds_alternative<double>(v)) {
        std::string text = db::format_float(std::get<double>(v));
        std::replace(text.begin(), text.end(), '.', ',');
        return text;
    }
    if (const auto* when = std::get_if<db::DateTime>(&v))
        return when->text();
    return value.as_string();
}

RunJournal::RunJournal(std::filesystem::path file, const RunHeader& header)
    : file_(std::move(file)) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
#ifdef _WIN32
    out_ = _wfopen(file_.c_str(), L"wb");
#else
    out_ = std::fopen(file_.c_str(), "wb");
#endif
    if (!out_)
        throw Error("Impossible de créer le relevé des modifications : " +
                    platform::path_to_utf8(file_));
    append(line_of({{"journal", 1},
                    {"preview", header.preview},
                    {"started", iso_text(header.started)},
                    {"computer", header.computer},
                    {"installation", header.installation},
                    {"reference_version", header.reference_version}}));
}

RunJournal::RunJournal(const RunJournal& run, std::size_t company) : file_(run.file_), part_(true) {
    file_ += ".company" + std::to_string(company + 1) + ".part";
#ifdef _WIN32
    out_ = _wfopen(file_.c_str(), L"w+b");
#else
    out_ = std::fopen(file_.c_str(), "w+b");
#endif
    if (!out_)
        throw Error("Impossible de créer le relevé des modifications : " +
                    platform::path_to_utf8(file_));
}

RunJournal::~RunJournal() {
    if (out_)
        std::fclose(out_);
    if (part_) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
}

void RunJournal::take_part(RunJournal& part) {
    const std::lock_guard lock(part.mutex_);
    append(part.out_);
    std::fclose(part.out_);
    part.out_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(part.file_, ec);
}

void RunJournal::append(std::string_view lines) {
    const std::lock_guard lock(mutex_);
    if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() || std::fflush(out_) != 0)
        throw Error("Impossible d'écrire le relevé des modifications : " +
                    platform::path_to_utf8(file_));
}

void RunJournal::append(std::FILE* lines) {
    const std::lock_guard lock(mutex_);
    std::rewind(lines);
    char piece[1 << 16];
    std::size_t read = 0;
    bool written = true;
    while ((read = std::fread(piece, 1, sizeof piece, lines)) > 0)
        written = written && std::fwrite(piece, 1, read, out_) == read;
    if (!written || std::ferror(lines) || std::fflush(out_) != 0)
        throw Error("Impossible d'écrire le relevé des modifications : " +
                    platform::path_to_utf8(file_));
}

void RunJournal::schema_change(const std::string& company, const std::string& text) {
    append(line_of({{"company", company}, {"action", "schema"}, {"text", text}}));
}

void RunJournal::user_period_removed(const std::string& company, const Row& row, const Row& log) {
    std::string line = "{\"company\":";
    append_string(line, company);
    line +=
        ",\"table\":\"TAXEPERIOD\",\"action\":\"user_period_removed\",\"row\":" + row_json(row) +
        ",\"log\":" + row_json(log) + "}\n";
    append(line);
}

void RunJournal::finish(const std::string& outcome) {
    append(line_of({{"action", "end"}, {"outcome", outcome}}));
}

TableJournal::TableJournal(RunJournal& run, std::string company, std::string table)
    : run_(run), company_(std::move(company)), table_(std::move(table)) {
    prefix_ = "{\"company\":";
    append_string(prefix_, company_);
    prefix_ += ",\"table\":";
    append_string(prefix_, table_);
}

TableJournal::~TableJournal() {
    close_spill();
}

void TableJournal::close_spill() {
    if (!spilled_)
        return;
    std::fclose(spilled_);
    spilled_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(spill_file_, ec);
}

void TableJournal::spill_if_large() {
    if (held_.size() < HeldBytes)
        return;
    if (!spilled_) {
        // Next to the journal, where the run may write: Windows makes tmpfile() in the
        // drive's root.
        spill_file_ = run_.file();
        spill_file_ += "." + std::to_string(run_.next_spill()) + ".part";
#ifdef _WIN32
        spilled_ = _wfopen(spill_file_.c_str(), L"w+b");
#else
        spilled_ = std::fopen(spill_file_.c_str(), "w+b");
#endif
        if (!spilled_)
            throw Error("Impossible de créer le fichier temporaire du relevé des modifications : " +
                        platform::path_to_utf8(spill_file_));
    }
    if (std::fwrite(held_.data(), 1, held_.size(), spilled_) != held_.size())
        throw Error("Impossible d'écrire le fichier temporaire du relevé des modifications");
    held_.clear();
}

void TableJournal::inserted(const Row& key) {
    ++inserted_;
    held_ += prefix_;
    held_ += ",\"action\":\"insert\",\"key\":";
    append_row(held_, key);
    held_ += "}\n";
    spill_if_large();
}

void TableJournal::updated(const Row& key, const std::vector<Change>& changes) {
    if (changes.empty())
        return;
    ++updated_;
    columns_changed_ += changes.size();
    held_ += prefix_;
    held_ += ",\"action\":\"update\",\"key\":";
    append_row(held_, key);
    held_ += ",\"changes\":[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        held_ += i ? ",{\"column\":" : "{\"column\":";
        append_string(held_, change.column);
        held_ += ",\"type\":\"";
        held_ += type_name(change.after.is_null() ? change.before : change.after);
        held_ += "\",\"before\":";
        append_value(held_, change.before);
        held_ += ",\"after\":";
        append_value(held_, change.after);
        held_ += ",\"before_shown\":";
        append_string(held_, french_text(change.before));
        held_ += ",\"after_shown\":";
        append_string(held_, french_text(change.after));
        held_ += '}';
    }
    held_ += "]}\n";
    spill_if_large();
}

void TableJournal::discard() {
    held_.clear();
    close_spill();
    inserted_ = updated_ = columns_changed_ = 0;
}

void TableJournal::commit() {
    held_ += line_of({{"company", company_},
                      {"table", table_},
                      {"action", "table"},
                      {"inserted", inserted_},
                      {"updated", updated_},
                      {"columns_changed", columns_changed_}});
    if (spilled_) {
        if (std::fwrite(held_.data(), 1, held_.size(), spilled_) != held_.size())
            throw Error("Impossible d'écrire le fichier temporaire du relevé des modifications");
        run_.append(spilled_);
    } else {
        run_.append(held_);
    }
    const std::size_t columns = columns_changed_;
    discard();
    columns_changed_ = columns;
}

std::filesystem::path folder_of(const std::filesystem::path& installation) {
    return installation / "Modifications";
}

std::filesystem::path new_file(const std::filesystem::path& folder, const db::DateTime& started,
                               bool preview) {
    const std::string base = std::string(preview ? "simulation-" : "synchro-") + stamp(started);
    std::filesystem::path file = folder / (base + ".jsonl");
    std::error_code ec;
    // Two runs in one second: the second is numbered.
    for (int n = 2; std::filesystem::exists(file, ec); ++n)
        file = folder / (base + "-" + std::to_string(n) + ".jsonl");
    return file;
}

std::vector<std::filesystem::path> journals_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) &&
            is_journal_name(platform::path_to_utf8(entry.path().filename())))
            files.push_back(entry.path());
    // By date, whatever the kind of run.
    const auto date_part = [](const std::filesystem::path& file) {
        const std::string name = platform::path_to_utf8(file.filename());
        return name.substr(name.find('-') + 1);
    };
    std::sort(files.begin(), files.end(),
              [&](const auto& a, const auto& b) { return date_part(a) < date_part(b); });
    return files;
}

Retention retention_setting() {
    const char* value = std::getenv("SYNCHRO_JOURNAL_KEEP");
    Retention retention;
    if (!value || !*value)
        return retention;
    std::string_view text(value);
    const bool days = text.back() == 'j' || text.back() == 'J';
    if (days)
        text.remove_suffix(1);
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n == 0)
        throw Error("SYNCHRO_JOURNAL_KEEP invalide : '" + std::string(value) +
                    "' (un nombre de synchronisations, ou de jours suivi de j)");
    if (days)
        retention = {0, n};
    else
        retention = {n, 0};
    return retention;
}

void apply_retention(const std::filesystem::path& folder, const Retention& retention,
                     const db::DateTime& now, const std::filesystem::path& keep) {
    auto files = journals_in(folder);
    std::error_code ec;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        if (file == keep)
            continue;
        bool drop = false;
        if (retention.days > 0) {
            const auto day = day_of(platform::path_to_utf8(file.filename()));
            drop = day && *day + std::chrono::days{retention.days} <= now.date;
        } else {
            drop = i + retention.runs < files.size();
        }
        if (drop)
            std::filesystem::remove(file, ec);
    }
}

void read_lines(const std::filesystem::path& file,
                const std::function<void(const std::string& line)>& each) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Error("Relevé des modifications illisible : " + platform::path_to_utf8(file));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            each(line);
}

std::string or_empty(std::string text) {
    return text.empty() ? "(vide)" : text;
}

const char* action_text(Action action) {
    switch (action) {
    case Action::Inserted:
        return "ajoutée";
    case Action::Updated:
        return "modifiée";
    case Action::UserPeriodRemoved:
        return "période utilisateur supprimée";
    case Action::Schema:
        break;
    }
    return "structure";
}

bool parse_entry(const std::string& text, Entry& entry) {
    const json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object())
        return false;
    const std::string action = line.value("action", std::string());
    entry.columns.clear();
    if (action == "insert") {
        entry.action = Action::Inserted;
        entry.key = key_text(line.value("key", json::array()));
    } else if (action == "update") {
        entry.action = Action::Updated;
        entry.key = key_text(line.value("key", json::array()));
        for (const auto& change : line.value("changes", json::array()))
            entry.columns.push_back({change.value("column", std::string()),
                                     shown_of(change, "before_shown"),
                                     shown_of(change, "after_shown")});
    } else if (action == "user_period_removed") {
        entry.action = Action::UserPeriodRemoved;
        entry.key = key_text(line.value("row", json::array()));
    } else if (action == "schema") {
        entry.action = Action::Schema;
        entry.key = line.value("text", std::string());
    } else {
        return false;
    }
    entry.company = line.value("company", std::string());
    entry.table = line.value("table", std::string());
    return true;
}

bool peek_entry(const std::string& text, Entry& entry) {
    // The row lines start as TableJournal writes them: company, table, action. A text with
    // an escape in it, or any other line, is read whole.
    std::size_t at = 0;
    const auto field = [&](std::string_view name, std::string& value) {
        if (text.compare(at, name.size(), name) != 0)
            return false;
        const std::size_t start = at + name.size();
        const std::size_t end = text.find('"', start);
        if (end == std::string::npos || text.find('\\', start) < end)
            return false;
        value.assign(text, start, end - start);
        at = end + 1;
        return true;
    };
    std::string action;
    if (!field("{\"company\":\"", entry.company) || !field(",\"table\":\"", entry.table) ||
        !field(",\"action\":\"", action))
        return parse_entry(text, entry);
    entry.key.clear();
    entry.columns.clear();
    if (action == "insert")
        entry.action = Action::Inserted;
    else if (action == "update")
        entry.action = Action::Updated;
    else if (action == "user_period_removed")
        entry.action = Action::UserPeriodRemoved;
    else
        return parse_entry(text, entry);
    return true;
}

void for_each_entry(const std::filesystem::path& file,
                    const std::function<void(const Entry& entry)>& each) {
    Entry entry;
    read_lines(file, [&](const std::string& text) {
        if (parse_entry(text, entry))
            each(entry);
    });
}

bool is_tax_table(std::string_view table) {
    // Names as the rules spell them, whatever case a base gives them.
    for (const std::string_view tax : {"TAXE", "TAXEPERIOD", "LIBELLESFISCAUX", "TIMBRE"})
        if (std::equal(table.begin(), table.end(), tax.begin(), tax.end(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            }))
            return true;
    return false;
}

void write_details(const std::filesystem::path& file, std::ostream& out) {
    out << "Détail des modifications (relevé " << platform::path_to_utf8(file) << ") :\n";
    for_each_entry(file, [&](const Entry& entry) {
        const std::string place =
            entry.company + (entry.table.empty() ? std::string() : ", " + entry.table);
        if (entry.action == Action::Schema) {
            out << "  " << place << " : " << entry.key << "\n";
            return;
        }
        out << "  " << place << " : " << action_text(entry.action) << " " << entry.key << "\n";
        for (const ColumnChange& change : entry.columns)
            out << "      " << column_text(change) << "\n";
    });
}

void write_csv(const std::filesystem::path& journal, const std::filesystem::path& csv) {
    std::filesystem::path part = csv;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            throw Error("Impossible de créer le fichier " + platform::path_to_utf8(csv));
        out << "\xEF\xBB\xBF"
            << "Société;Table;Action;Clé;Colonne;Avant;Après\r\n";
        const auto row = [&](const Entry& entry, const char* action, const std::string& key,
                             const std::string& column, const std::string& before,
                             const std::string& after) {
            out << csv_field(entry.company) << ';' << csv_field(entry.table) << ';'
                << csv_field(action) << ';' << csv_field(key) << ';' << csv_field(column) << ';'
                << csv_field(before) << ';' << csv_field(after) << "\r\n";
        };
        for_each_entry(journal, [&](const Entry& entry) {
            switch (entry.action) {
            case Action::Inserted:
                row(entry, "ajout", entry.key, "", "", "");
                break;
            case Action::Updated:
                for (const ColumnChange& change : entry.columns)
                    row(entry, "modification", entry.key, change.column, change.before,
                        change.after);
                break;
            case Action::UserPeriodRemoved:
                row(entry, "suppression", entry.key, "", "", "");
                break;
            case Action::Schema:
                row(entry, "structure", "", "", "", entry.key);
                break;
            }
        });
        out.close();
        if (!out)
            throw Error("Impossible d'écrire le fichier " + platform::path_to_utf8(csv));
    }
    std::error_code ec;
    std::filesystem::rename(part, csv, ec);
    if (ec)
        throw Error("Impossible d'écrire le fichier " + platform::path_to_utf8(csv));
}

} // namespace synchro::journal
