/*
 * Writes and reads a run's journal: one JSON object per line, a header first and an end line last.
 * RunJournal owns the file and serialises every append under its mutex; per-company parts go to
 * files of their own and are merged by take_part. TableJournal packs a table's inserts, updates
 * and deletes into compact batches that a Writer thread formats into JSON lines, held in memory or
 * a spill file until commit appends them with a summary line. A finished journal of 1 MiB or more
 * is gzipped, and readers go through zlib, so both forms read alike.
 */
#include "journal/journal.h"

#include "journal/changes_view.h"
#include "platform/codepage.h"
#include "platform/path_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>
#include <zlib.h>

namespace synchro::journal {
namespace {

using nlohmann::json;

// Held in memory up to this, then in a temporary file.
constexpr std::size_t HeldBytes = 4 << 20;
// A finished journal at least this large is kept gzip-compressed: a run that changed a
// hundred thousand rows writes some fifty megabytes of text, which compresses about tenfold.
constexpr std::uintmax_t CompressedFrom = 1 << 20;

gzFile open_gz(const std::filesystem::path& file, const char* mode) {
#ifdef _WIN32
    // The wide-character gzopen_w takes the path's native wchar_t form, so names outside the code
    // page still open.
    return gzopen_w(file.c_str(), mode);
#else
    return gzopen(file.c_str(), mode);
#endif
}

std::FILE* open_file(const std::filesystem::path& file, const char* mode) {
#ifdef _WIN32
    // _wfopen needs the mode as wide text too, obtained by converting it through a path.
    return _wfopen(file.c_str(), std::filesystem::path(mode).c_str());
#else
    return std::fopen(file.c_str(), mode);
#endif
}

// Writes `file` gzip-compressed next to it ("….jsonl.gz") and removes it. On any failure the
// plain file stays, whole, and no partial copy is left.
std::filesystem::path compressed(const std::filesystem::path& file) {
    std::filesystem::path gz = file;
    gz += ".gz";
    std::FILE* in = open_file(file, "rb");
    // An unreadable source leaves the plain journal as the result.
    if (!in)
        return file;
    // Level 1: most of the gain for a fraction of the time, at the end of a long run.
    gzFile out = open_gz(gz, "wb1");
    bool ok = out != nullptr;
    char piece[1 << 16];
    std::size_t read = 0;
    // The loop stops at end of file or at the first short gzwrite; ferror then tells a read error
    // apart from the end of the file.
    while (ok && (read = std::fread(piece, 1, sizeof piece, in)) > 0)
        ok = gzwrite(out, piece, static_cast<unsigned>(read)) == static_cast<int>(read);
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (out)
        ok = gzclose(out) == Z_OK && ok;
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(gz, ec);
        return file;
    }
    // The plain file is removed only once the .gz has closed cleanly; if that removal fails, both
    // files remain.
    std::filesystem::remove(file, ec);
    return gz;
}

// "2026-12-13T14:05:00", with the microseconds when there are any.
std::string iso_text(const db::DateTime& when) {
    const auto day = when.ymd();
    // time_of_day counts microseconds since midnight: 50700000000 gives 50700 seconds, which is
    // 14:05:00.
    const auto micros = when.time_of_day.count();
    const auto seconds = micros / 1000000;
    char text[48];
    int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
        static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
        static_cast<long long>(seconds % 60));
    // The fraction is added only when it is nonzero, always as six digits: 500 microseconds gives
    // ".000500".
    if (micros % 1000000 != 0)
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                ".%06lld", static_cast<long long>(micros % 1000000));
    return std::string(text, static_cast<std::size_t>(length));
}

// Names the held alternative for the journal's type member; any other alternative, an empty value
// included, is "null". typed_value reads these names back.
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
    // Invalid UTF-8 goes through the JSON library, which replaces the bad sequences, so every line
    // stays valid JSON; valid text takes the faster loop below.
    if (!platform::is_valid_utf8(text)) {
        out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    // Most texts need no escape: appended by runs, not by characters.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only the quote, the backslash and control bytes below 0x20 need escaping; bytes of 0x80
        // and above pass through as UTF-8.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            continue;
        // The unescaped run before this byte is flushed, and the next run starts just after it.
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
        // to_chars writes no terminator, so the end pointer it returns bounds the append; 32 bytes
        // hold any int64 or shortest double.
        out.append(number, std::to_chars(number, number + sizeof number, *integer).ptr);
    } else if (const auto* real = std::get_if<double>(&v)) {
        // NaN and infinities have no JSON form and are written as null.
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

// A self-describing cell: column, type name, raw value, and the French text that readers show
// without formatting it again.
void append_cell(std::string& out, std::string_view column, const db::Value& value) {
    out += "{\"column\":";
    append_string(out, column);
    out += ",\"type\":\"";
    out += type_name(value);
    out += "\",\"value\":";
    append_value(out, value);
    out += ",\"shown\":";
    append_string(out, french_text(value));
    out += '}';
}

void append_row(std::string& out, const Row& row) {
    out += '[';
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i)
            out += ',';
        append_cell(out, row[i].column, row[i].value);
    }
    out += ']';
}

// An insert's value in few bytes: by position (its column is named once, on the table's
// summary line), a float always with its point or exponent so that it reads back as a float,
// a date as {"date":…}.
void append_compact_value(std::string& out, const db::Value& value) {
    const auto& v = value.variant();
    if (const auto* real = std::get_if<double>(&v); real && std::isfinite(*real)) {
        const std::size_t start = out.size();
        append_value(out, value);
        // to_chars writes 2.0 as "2", which would read back as an integer; ".0" is added when
        // neither a point nor an exponent appears, so 2.0 becomes "2.0" while 2.5 and 1e+20 stay
        // as written.
        if (out.find_first_of(".e", start) == std::string::npos)
            out += ".0";
    } else if (std::holds_alternative<db::DateTime>(v)) {
        // A date is wrapped in an object because its ISO text alone would read back as text;
        // compact_value takes any object for a date.
        out += "{\"date\":";
        append_value(out, value);
        out += '}';
    } else {
        append_value(out, value);
    }
}

void append_change(std::string& out, std::string_view column, const db::Value& before,
                   const db::Value& after) {
    out += "{\"column\":";
    append_string(out, column);
    out += ",\"type\":\"";
    // The type comes from the new value unless it is null, so a value cleared to null keeps its
    // old type, and both sides read back with one type.
    out += type_name(after.is_null() ? before : after);
    out += "\",\"before\":";
    append_value(out, before);
    out += ",\"after\":";
    append_value(out, after);
    out += ",\"before_shown\":";
    append_string(out, french_text(before));
    out += ",\"after_shown\":";
    append_string(out, french_text(after));
    out += '}';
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

// File-name form YYYYMMDD-HHMMSS, 15 characters and no fraction, which journals_in and day_of read
// back by position.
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
    // Starts with synchro- or simulation- and ends with .jsonl or .jsonl.gz, with something before
    // the ending; the stamp itself is not checked here.
    return (name.rfind("synchro-", 0) == 0 || name.rfind("simulation-", 0) == 0) &&
           (ends(".jsonl") || ends(".jsonl.gz"));
}

// The day a journal's name gives, or nothing.
std::optional<std::chrono::sys_days> day_of(const std::string& name) {
    // The stamp starts after the first dash; its first eight characters are read as 4, 2 and 2
    // digits.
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
    // ok() refuses impossible days such as a thirteenth month or a 30 February.
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days{ymd};
}

std::string csv_field(std::string text) {
    // A spreadsheet would run a text starting so as a formula.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(text.begin(), '\'');
    // Fields holding ';', a quote or a line break are quoted with inner quotes doubled: a"b;c
    // becomes "a""b;c".
    if (text.find_first_of(";\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A cell's French reading, as read back.
std::string shown_of(const json& cell, const char* key = "shown") {
    // A missing key gives an empty text.
    return cell.value(key, std::string());
}

// Joins the key cells as "COL = shown, COL2 = shown" from the stored French texts, so keys are not
// formatted again on reading.
std::string key_text(const json& key) {
    std::string text;
    for (const auto& cell : key)
        text += (text.empty() ? "" : ", ") + cell.value("column", std::string()) + " = " +
                shown_of(cell);
    return text;
}

// "2026-12-13T14:05:00[.ffffff]" back to a date; nothing for another text.
std::optional<db::DateTime> date_of_iso(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, micro = 0;
    char fraction[8] = {};
    const int read = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6[0-9]", &y, &mo, &d, &h,
                                 &mi, &se, fraction);
    // Fewer than six fields means the text is no date; the fraction is optional.
    if (read < 6)
        return std::nullopt;
    if (read == 7) {
        // The fraction is padded on the right to six digits, so ".5" means 500000 microseconds,
        // not 5.
        std::string digits(fraction);
        digits.resize(6, '0');
        micro = std::atoi(digits.c_str());
    }
    return db::DateTime::from_parts(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi,
                                    se, micro);
}

// Null gives an empty value whatever the type; a mismatch, such as text under "integer", throws
// Error and ends the reading.
db::Value typed_value(const std::string& type, const json& value) {
    if (value.is_null())
        return {};
    if (type == "text" && value.is_string())
        return db::Value(value.get<std::string>());
    if (type == "integer" && value.is_number_integer())
        return db::Value(value.get<std::int64_t>());
    // A float accepts any JSON number, so a full cell's float written without a point still reads
    // back as a float.
    if (type == "float" && value.is_number())
        return db::Value(value.get<double>());
    if (type == "date" && value.is_string())
        if (const auto when = date_of_iso(value.get<std::string>()))
            return db::Value(*when);
    throw Error("Relevé des modifications : valeur illisible " + value.dump());
}

// A compact value: its JSON kind says its type.
db::Value compact_value(const json& value) {
    // The JSON kind picks the type name: string, integer, other number, or object for a date; any
    // other kind becomes "null", which typed_value refuses unless the value is null.
    const char* type = value.is_string()           ? "text"
                       : value.is_number_integer() ? "integer"
                       : value.is_number()         ? "float"
                       : value.is_object()         ? "date"
                                                   : "null";
    return typed_value(type, value.is_object() ? value.value("date", json()) : value);
}

// Either form of a row: cells, or an insert's values by position (columns left unnamed).
Row row_of(const json& row) {
    Row cells;
    // A member that is not an array gives an empty row.
    if (!row.is_array())
        return cells;
    for (const auto& cell : row) {
        // Objects with a column member are full cells; anything else is a positional compact value
        // with an empty column name, which the summary's row_columns names.
        if (cell.is_object() && cell.contains("column"))
            cells.push_back({cell.value("column", std::string()),
                             typed_value(cell.value("type", std::string()),
                                         cell.contains("value") ? cell["value"] : json())});
        else
            cells.push_back({std::string(), compact_value(cell)});
    }
    return cells;
}

} // namespace

// A plain file is used where it is; a .gz journal is inflated to "<name>.gz.part" beside it, which
// the destructor removes.
PlainJournal::PlainJournal(const std::filesystem::path& journal) : plain_(journal) {
    if (journal.extension() != ".gz")
        return;
    plain_ += ".part";
    const gzFile in = open_gz(journal, "rb");
    std::FILE* out = in ? open_file(plain_, "wb") : nullptr;
    // A constructor that throws runs no destructor, so the failure path below removes the copy
    // itself once it has been created.
    temporary_ = out != nullptr;
    bool ok = out != nullptr;
    char piece[1 << 16];
    int read = 0;
    while (ok && (read = gzread(in, piece, sizeof piece)) > 0)
        ok = std::fwrite(piece, 1, static_cast<std::size_t>(read), out) ==
             static_cast<std::size_t>(read);
    // gzread returns 0 at the end and -1 on error; only a loop that ended on 0 counts as read
    // whole.
    ok = ok && read == 0;
    if (out)
        ok = std::fclose(out) == 0 && ok;
    if (in)
        gzclose(in);
    if (!ok) {
        std::error_code ec;
        if (temporary_)
            std::filesystem::remove(plain_, ec);
        throw Error("Relevé des modifications illisible : " + platform::path_to_utf8(journal));
    }
}

PlainJournal::~PlainJournal() {
    if (!temporary_)
        return;
    std::error_code ec;
    std::filesystem::remove(plain_, ec);
}

Header read_header(const std::filesystem::path& file) {
    const gzFile in = open_gz(file, "rb");
    if (!in)
        throw Error("Relevé des modifications illisible : " + platform::path_to_utf8(file));
    // The gzclose deleter closes the file on every return and throw.
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> closing(in, gzclose);
    // The header is short; a longer first line is no journal's.
    char line[4096];
    if (!gzgets(in, line, sizeof line))
        throw Error("Relevé des modifications illisible : " + platform::path_to_utf8(file));
    // gzgets keeps the newline, which the JSON parser accepts as trailing whitespace.
    const std::string text = line;
    const json first = json::parse(text, nullptr, false);
    // A first line without the journal member, or one over 4095 bytes that gzgets cut, is refused.
    if (first.is_discarded() || !first.is_object() || !first.contains("journal"))
        throw Error("Ce fichier n'est pas un relevé des modifications : " +
                    platform::path_to_utf8(file));
    Header header;
    // Missing members take their defaults; undo_of stays empty for a run that undoes nothing.
    header.preview = first.value("preview", false);
    header.started = first.value("started", std::string());
    header.installation = first.value("installation", std::string());
    header.reference_version = first.value("reference_version", std::string());
    header.undo_of = first.value("undo_of", std::string());
    return header;
}

std::optional<Line> parse_line(const std::string& text) {
    // A line without a string action, a non-JSON line included, gives nothing; every other member
    // is optional and stays empty when absent.
    const json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object() || !object.contains("action") ||
        !object["action"].is_string())
        return std::nullopt;
    Line line;
    line.action = object["action"].get<std::string>();
    line.company = object.value("company", std::string());
    line.table = object.value("table", std::string());
    line.text = object.value("text", std::string());
    if (object.contains("key"))
        line.key = row_of(object["key"]);
    if (object.contains("row"))
        line.row = row_of(object["row"]);
    if (object.contains("log"))
        line.log = row_of(object["log"]);
    // row_columns comes from a table's summary line and names the positional values of that
    // table's insert rows.
    if (object.contains("row_columns") && object["row_columns"].is_array())
        for (const auto& column : object["row_columns"])
            if (column.is_string())
                line.row_columns.push_back(column.get<std::string>());
    if (object.contains("changes") && object["changes"].is_array())
        for (const auto& change : object["changes"]) {
            // One type name covers both sides of a change, as append_change wrote it.
            const std::string type = change.value("type", std::string());
            line.changes.push_back(
                {change.value("column", std::string()),
                 typed_value(type, change.contains("before") ? change["before"] : json()),
                 typed_value(type, change.contains("after") ? change["after"] : json())});
        }
    return line;
}

std::optional<std::filesystem::path> last_run(const std::filesystem::path& folder) {
    // Two passes over the journals in run order. The first gathers the undo_of names of undo runs
    // that are not previews; the second walks back from the newest and returns the first journal
    // that is neither a preview, nor an undo, nor undone. Unreadable journals are skipped in both.
    const auto files = journals_in(folder);
    std::vector<std::string> undone;
    for (const auto& file : files) {
        try {
            if (const Header header = read_header(file); !header.undo_of.empty() && !header.preview)
                undone.push_back(header.undo_of);
        } catch (const Error&) {
        }
    }
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        try {
            const Header header = read_header(*file);
            const std::string name = platform::path_to_utf8(file->filename());
            // undo_of is compared with the file name alone, without its folder.
            if (!header.preview && header.undo_of.empty() &&
                std::find(undone.begin(), undone.end(), name) == undone.end())
                return *file;
        } catch (const Error&) {
        }
    }
    return std::nullopt;
}

std::string french_text(const db::Value& value) {
    const auto& v = value.variant();
    // Doubles take a comma as decimal separator, so 4.03 shows as "4,03"; dates use their own text
    // and every other value its string form.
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
    // The folder is created on demand; an error here shows as the open failure below.
    std::filesystem::create_directories(file_.parent_path(), ec);
    out_ = open_file(file_, "wb");
    if (!out_)
        throw Error("Impossible de créer le relevé des modifications : " +
                    platform::path_to_utf8(file_));
    // The journal member marks the format and is what read_header checks for.
    json first = {{"journal", 1},
                  {"preview", header.preview},
                  {"started", iso_text(header.started)},
                  {"computer", header.computer},
                  {"installation", header.installation},
                  {"reference_version", header.reference_version}};
    // undo_of is written only for an undo run, so its absence reads back as empty.
    if (!header.undo_of.empty())
        first["undo_of"] = header.undo_of;
    append(line_of(first));
}

RunJournal::RunJournal(const RunJournal& run, std::size_t company) : file_(run.file_), part_(true) {
    // A company's part goes to "<journal>.company<n>.part", with n counted from 1, opened w+b so
    // take_part can rewind and read it back; it has no header line.
    file_ += ".company" + std::to_string(company + 1) + ".part";
    out_ = open_file(file_, "w+b");
    if (!out_)
        throw Error("Impossible de créer le relevé des modifications : " +
                    platform::path_to_utf8(file_));
}

RunJournal::~RunJournal() {
    if (out_)
        std::fclose(out_);
    // A part's file is removed when the part is destroyed, merged or not; the main journal's file
    // is kept.
    if (part_) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
    }
}

void RunJournal::take_part(RunJournal& part) {
    // The part's lock is taken first and this journal's inside append; taking the two in the
    // opposite order elsewhere could deadlock. The part's file is closed and removed, so its
    // destructor has nothing left to close.
    const std::lock_guard lock(part.mutex_);
    append(part.out_);
    std::fclose(part.out_);
    part.out_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(part.file_, ec);
}

void RunJournal::append(std::string_view lines) {
    const std::lock_guard lock(mutex_);
    // Flushing after every write puts each appended line in the file before append returns; a
    // short write or a failed flush throws.
    if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() || std::fflush(out_) != 0)
        throw Error("Impossible d'écrire le relevé des modifications : " +
                    platform::path_to_utf8(file_));
}

void RunJournal::append(std::FILE* lines) {
    const std::lock_guard lock(mutex_);
    // Copies in 64 KiB pieces from the start; after a short write it keeps reading but writes no
    // more, then throws.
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
    // A schema line has no table member, which the view reads as the company's structure group.
    append(line_of({{"company", company}, {"action", "schema"}, {"text", text}}));
}

void RunJournal::user_period(const std::string& company, std::string_view action, const Row& row,
                             const Row& log) {
    // Written by hand like the row lines and starting, as they do, with company, table and action,
    // so peek_entry can read it without parsing; action comes only from the two callers below and
    // is not escaped.
    std::string line = "{\"company\":";
    append_string(line, company);
    line += ",\"table\":\"TAXEPERIOD\",\"action\":\"";
    line += action;
    line += "\",\"row\":" + row_json(row) + ",\"log\":" + row_json(log) + "}\n";
    append(line);
}

void RunJournal::user_period_removed(const std::string& company, const Row& row, const Row& log) {
    user_period(company, "user_period_removed", row, log);
}

void RunJournal::user_period_restored(const std::string& company, const Row& row, const Row& log) {
    user_period(company, "user_period_restored", row, log);
}

void RunJournal::finish(const std::string& outcome) {
    // The end line goes through append, which takes the lock itself; the lock is then taken again
    // to close. file_ becomes the .gz path when compression succeeds and otherwise stays the plain
    // one.
    append(line_of({{"action", "end"}, {"outcome", outcome}}));
    const std::lock_guard lock(mutex_);
    std::fclose(out_);
    out_ = nullptr;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file_, ec);
    if (!ec && size >= CompressedFrom)
        file_ = compressed(file_);
}

// A batch of lines as told, not yet written: per line a start code, then a code per cell, the
// cells' values in order (two for a change).
struct TableJournal::Batch {
    // A line start has the top bit set and its Kind in the low byte, so its top byte is never that
    // of a part.
    static constexpr std::uint32_t LineStart = 1u << 31;
    // A value cell's code is followed by its index in the row; a row's code holds its length.
    enum Part : unsigned { KeyCell = 1, ValueCell, ChangeCell, RowBytes, ValueAt };
    static constexpr std::uint32_t code(unsigned part, std::uint32_t low) {
        return part << 24 | low;
    }

    std::vector<std::string> names; // columns named since the last batch
    std::vector<std::uint32_t> codes;
    // One value per key or value cell, two per change, none for a ValueAt cell.
    std::vector<db::Value> values;
    // The raw rows given to row_bytes, laid end to end; each RowBytes code holds one row's length.
    std::vector<unsigned char> bytes;
    // Shared with the table so the writer can decode ValueAt cells after the table has moved on.
    std::shared_ptr<const Decoder> decoder;

    bool full() const {
        // Handed over at 8192 values, 16384 codes or 1 MiB of row bytes, whichever comes first;
        // end checks this only at a line's end, so no line spans two batches.
        return values.size() >= 8192 || codes.size() >= 16384 || bytes.size() >= (1u << 20);
    }
    // Cleared batches go back as spares and keep their vectors' capacity.
    void clear() {
        names.clear();
        codes.clear();
        values.clear();
        bytes.clear();
        decoder.reset();
    }
};

// Formats the batches and holds the lines, on a thread of its own.
class TableJournal::Writer {
  public:
    // The line prefix is built once; the thread starts in the body, after every member it reads
    // has been set.
    Writer(RunJournal& run, const std::string& company, const std::string& table) : run_(run) {
        prefix_ = "{\"company\":";
        append_string(prefix_, company);
        prefix_ += ",\"table\":";
        append_string(prefix_, table);
        thread_ = std::thread([this] { work(); });
    }

    // Queued batches are dropped, not formatted, which discard relies on; the spill file is closed
    // and removed, and held lines not yet appended are lost.
    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        changed_.notify_all();
        thread_.join();
        if (spilled_) {
            std::fclose(spilled_);
            std::error_code ec;
            std::filesystem::remove(spill_file_, ec);
        }
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Queues `batch`, waiting while the queue is full, and leaves an empty one in its place.
    void take(std::unique_ptr<Batch>& batch) {
        std::unique_lock lock(mutex_);
        // Blocks while Queued batches, three, are waiting, which bounds the memory used beyond the
        // batch being formatted and the one being filled.
        changed_.wait(lock, [&] { return queue_.size() < Queued || error_; });
        // A formatting error on the writer's thread is raised here, on the table's thread, at its
        // next hand-over.
        if (error_)
            std::rethrow_exception(error_);
        queue_.push_back(std::move(batch));
        // The caller gets a spare batch back when there is one, else a new one.
        if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
        if (!batch)
            batch = std::make_unique<Batch>();
    }

    void flush() {
        std::unique_lock lock(mutex_);
        // Waits for an empty queue and an idle worker, so held_ and the spill file then hold every
        // line handed over.
        changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || error_; });
        if (error_)
            std::rethrow_exception(error_);
    }

    // Once flushed: the held lines and `last` to the run's journal.
    void append_to_run(std::string_view last) {
        held_ += last;
        // Without a spill the held text goes in one append; with one, the held text is first
        // written to the spill so the lines stay in order, and the spill is then copied whole.
        if (!spilled_)
            return run_.append(held_);
        write_spill();
        run_.append(spilled_);
    }

  private:
    static constexpr std::size_t Queued = 3;

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            std::unique_ptr<Batch> batch = std::move(queue_.front());
            queue_.pop_front();
            // busy_ covers the unlocked span, so flush cannot see an empty queue while a batch is
            // still being formatted.
            busy_ = true;
            lock.unlock();
            std::exception_ptr error;
            try {
                format(*batch);
            } catch (...) {
                error = std::current_exception();
            }
            batch->clear();
            lock.lock();
            busy_ = false;
            spare_.push_back(std::move(batch));
            if (error) {
                // Nothing more is written: the table fails when it next tells a line.
                error_ = error;
                queue_.clear();
            }
            changed_.notify_all();
            // After an error the thread waits only for stopping_, so it formats no later batch.
            if (error_)
                changed_.wait(lock, [&] { return stopping_; });
        }
    }

    // A line start closes the previous line and opens the new one's key array; a change of part
    // closes the current array and opens "row" or "changes"; a RowBytes code moves row to the next
    // raw row. Column names build up in names_ across batches, as each batch carries only the
    // names added since the previous one.
    void format(const Batch& batch) {
        names_.insert(names_.end(), batch.names.begin(), batch.names.end());
        const db::Value* value = batch.values.data();
        Kind kind = Kind::Insert;
        unsigned part = 0; // the section open: the key's, the row's, the changes'
        bool first = true;
        const auto end_line = [&] {
            if (part == 0)
                return;
            // A delete with nothing but key cells still gets an empty row array, so every delete
            // line has both key and row.
            if (kind == Kind::Delete && part == Batch::KeyCell)
                held_ += "],\"row\":[";
            held_ += "]}\n";
            // Held text over HeldBytes, 4 MiB, goes to the spill file at a line boundary.
            if (held_.size() >= HeldBytes)
                write_spill();
        };
        const unsigned char* row = batch.bytes.data();
        std::size_t row_length = 0;
        for (std::size_t at = 0; at < batch.codes.size(); ++at) {
            const std::uint32_t code = batch.codes[at];
            if (code & Batch::LineStart) {
                end_line();
                kind = static_cast<Kind>(code & 0xff);
                held_ += prefix_;
                held_ += kind == Kind::Insert   ? ",\"action\":\"insert\",\"key\":["
                         : kind == Kind::Delete ? ",\"action\":\"delete\",\"key\":["
                                                : ",\"action\":\"update\",\"key\":[";
                part = Batch::KeyCell;
                first = true;
                continue;
            }
            unsigned cell_part = code >> 24;
            if (cell_part == Batch::RowBytes) {
                // row first skips the previous raw row by its length: lengths 10 then 20 put the
                // second row at bytes 10 to 29.
                row += row_length;
                row_length = code & 0xffffff;
                continue;
            }
            // A ValueAt cell belongs to the row section, as a ValueCell does.
            if (cell_part == Batch::ValueAt)
                cell_part = Batch::ValueCell;
            if (cell_part != part) {
                held_ += cell_part == Batch::ChangeCell ? "],\"changes\":[" : "],\"row\":[";
                part = cell_part;
                first = true;
            }
            if (!first)
                held_ += ',';
            first = false;
            // at() throws on an unknown id, which ends the batch with an error instead of reading
            // past names_.
            const std::string& column = names_.at(code & 0xffffff);
            if (part == Batch::ChangeCell) {
                append_change(held_, column, value[0], value[1]);
                value += 2;
                continue;
            }
            const bool at_index = code >> 24 == Batch::ValueAt;
            // The index code that follows a ValueAt code is consumed here and passed to the
            // decoder with the current raw row.
            const db::Value decoded =
                at_index ? (*batch.decoder)(batch.codes.at(++at), row) : db::Value();
            const db::Value& cell = at_index ? decoded : *value++;
            // Insert values are written positionally in the compact form; keys, delete rows and
            // other values keep full cells.
            if (part == Batch::ValueCell && kind == Kind::Insert)
                append_compact_value(held_, cell);
            else
                append_cell(held_, column, cell);
        }
        end_line();
    }

    void write_spill() {
        if (!spilled_) {
            // Next to the journal, where the run may write: Windows makes tmpfile() in the
            // drive's root.
            spill_file_ = run_.file();
            spill_file_ += "." + std::to_string(run_.next_spill()) + ".part";
            spilled_ = open_file(spill_file_, "w+b");
            if (!spilled_)
                throw Error(
                    "Impossible de créer le fichier temporaire du relevé des modifications : " +
                    platform::path_to_utf8(spill_file_));
        }
        if (std::fwrite(held_.data(), 1, held_.size(), spilled_) != held_.size())
            throw Error("Impossible d'écrire le fichier temporaire du relevé des modifications");
        // Once written, held_ empties; later text follows it in the spill, which keeps the lines
        // in order.
        held_.clear();
    }

    RunJournal& run_;
    std::string prefix_; // the start of each line: its company and table
    // Column names by id, grown in order from each batch's names; ids index it.
    std::vector<std::string> names_;
    std::string held_;
    std::FILE* spilled_ = nullptr;
    std::filesystem::path spill_file_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

TableJournal::TableJournal(RunJournal& run, std::string company, std::string table)
    : run_(run), company_(std::move(company)), table_(std::move(table)),
      batch_(std::make_unique<Batch>()) {}

TableJournal::~TableJournal() = default;

TableJournal::ColumnId TableJournal::column(std::string_view name) {
    // A linear search: a known name keeps its id, and a new one takes the next id and reaches the
    // writer with the next batch.
    const auto known = std::find(names_.begin(), names_.end(), name);
    if (known != names_.end())
        return static_cast<ColumnId>(known - names_.begin());
    names_.emplace_back(name);
    return static_cast<ColumnId>(names_.size() - 1);
}

void TableJournal::begin(Kind kind) {
    kind_ = kind;
    // Records where the line starts in each vector, so end can take back an update that changed
    // nothing.
    line_codes_ = batch_->codes.size();
    line_values_ = batch_->values.size();
    line_bytes_ = batch_->bytes.size();
    line_changes_ = 0;
    batch_->codes.push_back(Batch::LineStart | static_cast<std::uint32_t>(kind));
}

void TableJournal::key(ColumnId column, const db::Value& value) {
    batch_->codes.push_back(Batch::code(Batch::KeyCell, column));
    batch_->values.push_back(value);
}

void TableJournal::value(ColumnId column, const db::Value& value) {
    batch_->codes.push_back(Batch::code(Batch::ValueCell, column));
    batch_->values.push_back(value);
}

void TableJournal::change(ColumnId column, const db::Value& before, const db::Value& after) {
    // Counted per line so end can tell an update with no change and add the count to
    // columns_changed_.
    ++line_changes_;
    batch_->codes.push_back(Batch::code(Batch::ChangeCell, column));
    batch_->values.push_back(before);
    batch_->values.push_back(after);
}

void TableJournal::decode_with(Decoder decoder) {
    // Only batches handed over after this call carry the new decoder; earlier ones keep the one
    // they had.
    decoder_ = std::make_shared<const Decoder>(std::move(decoder));
}

void TableJournal::row_bytes(const unsigned char* row, std::size_t length) {
    // The raw row is copied into the batch for the ValueAt cells that follow; its length must fit
    // in 24 bits.
    batch_->codes.push_back(Batch::code(Batch::RowBytes, static_cast<std::uint32_t>(length)));
    batch_->bytes.insert(batch_->bytes.end(), row, row + length);
}

void TableJournal::value_at(ColumnId column, std::size_t index) {
    // Two codes, the column's and then the index, which format reads as one cell.
    batch_->codes.push_back(Batch::code(Batch::ValueAt, column));
    batch_->codes.push_back(static_cast<std::uint32_t>(index));
}

void TableJournal::end() {
    switch (kind_) {
    case Kind::Insert:
        ++inserted_;
        // Every insert of a table writes the same columns: named once, on the summary line.
        if (row_columns_.empty())
            for (std::size_t i = line_codes_ + 1; i < batch_->codes.size(); ++i) {
                const unsigned part = batch_->codes[i] >> 24;
                if (part == Batch::ValueCell || part == Batch::ValueAt)
                    row_columns_.push_back(names_[batch_->codes[i] & 0xffffff]);
                if (part == Batch::ValueAt)
                    ++i; // its index
            }
        break;
    case Kind::Delete:
        ++deleted_;
        break;
    case Kind::Update:
        if (line_changes_ == 0) {
            // An update with no change is removed as if never begun: the three vectors go back to
            // their sizes at begin.
            batch_->codes.resize(line_codes_);
            batch_->values.resize(line_values_);
            batch_->bytes.resize(line_bytes_);
            return;
        }
        ++updated_;
        columns_changed_ += line_changes_;
        break;
    }
    // Checked only here, at a line's end, so a batch always holds whole lines.
    if (batch_->full())
        hand_over();
}

void TableJournal::hand_over() {
    if (batch_->codes.empty())
        return;
    // Only names added since the last hand-over are sent, as the writer keeps the earlier ones.
    // The writer and its thread are made at the first hand-over, so a table that tells nothing
    // starts no thread.
    batch_->names.assign(names_.begin() + static_cast<std::ptrdiff_t>(names_sent_), names_.end());
    names_sent_ = names_.size();
    batch_->decoder = decoder_;
    if (!writer_)
        writer_ = std::make_unique<Writer>(run_, company_, table_);
    // take swaps batch_ for an empty batch.
    writer_->take(batch_);
}

void TableJournal::line(Kind kind, const Row& key, const Row& row) {
    begin(kind);
    // this-> is needed because the parameter named key hides the member function.
    for (const auto& cell : key)
        this->key(column(cell.column), cell.value);
    for (const auto& cell : row)
        value(column(cell.column), cell.value);
    end();
}

void TableJournal::inserted(const Row& key, const Row& row) {
    line(Kind::Insert, key, row);
}

void TableJournal::deleted(const Row& key, const Row& row) {
    line(Kind::Delete, key, row);
}

void TableJournal::updated(const Row& key, const std::vector<Change>& changes) {
    begin(Kind::Update);
    for (const auto& cell : key)
        this->key(column(cell.column), cell.value);
    for (const auto& one : changes)
        change(column(one.column), one.before, one.after);
    end();
}

void TableJournal::flush() {
    hand_over();
    if (writer_)
        writer_->flush();
}

void TableJournal::discard() {
    // Drops everything told since the last commit: the writer with its queued batches, held lines
    // and spill file, and the counts.
    writer_.reset();
    batch_->clear();
    // names_ is kept, so column ids stay valid; names_sent_ returns to 0 so the next writer
    // receives every name again.
    names_sent_ = 0;
    inserted_ = updated_ = deleted_ = columns_changed_ = 0;
    row_columns_.clear();
}

void TableJournal::commit() {
    // The flush holds every line first, so the summary appended after them follows the table's
    // rows in the journal.
    flush();
    json summary = {{"company", company_}, {"table", table_},
                    {"action", "table"},   {"inserted", inserted_},
                    {"updated", updated_}, {"columns_changed", columns_changed_}};
    if (deleted_ > 0)
        summary["deleted"] = deleted_;
    if (!row_columns_.empty())
        summary["row_columns"] = row_columns_;
    if (writer_)
        writer_->append_to_run(line_of(summary));
    else
        run_.append(line_of(summary));
    const std::size_t columns = columns_changed_;
    discard();
    // columns_changed_ outlives the discard, so it adds up across commits while the other counts
    // start again.
    columns_changed_ = columns;
}

std::filesystem::path folder_of(const std::filesystem::path& installation) {
    return installation / "Modifications";
}

std::filesystem::path new_file(const std::filesystem::path& folder, const db::DateTime& started,
                               bool preview) {
    // The name is synchro- or simulation- followed by the stamp; taken checks both the plain and
    // the .gz name, since a finished journal may have been compressed. If the base name is taken,
    // base-2 is tried, then base-3, and so on.
    const std::string base = std::string(preview ? "simulation-" : "synchro-") + stamp(started);
    std::filesystem::path file = folder / (base + ".jsonl");
    const auto taken = [](std::filesystem::path name) {
        std::error_code ec;
        if (std::filesystem::exists(name, ec))
            return true;
        name += ".gz";
        return std::filesystem::exists(name, ec);
    };
    // Two runs in one second: the second is numbered.
    for (int n = 2; taken(file); ++n)
        file = folder / (base + "-" + std::to_string(n) + ".jsonl");
    return file;
}

std::vector<std::filesystem::path> journals_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) &&
            is_journal_name(platform::path_to_utf8(entry.path().filename())))
            files.push_back(entry.path());
    // By date, whatever the kind of run, then by the number of a second run in one second.
    const auto order = [](const std::filesystem::path& file) {
        const std::string name = platform::path_to_utf8(file.filename());
        // The stamp is the 15 characters after the first dash and the number follows a further
        // dash, 1 when absent, so "synchro-<stamp>-3.jsonl" sorts after "synchro-<stamp>.jsonl";
        // the prefix plays no part, so previews and runs interleave by time.
        const std::string stamp = name.substr(name.find('-') + 1, 15);
        unsigned number = 1;
        const std::size_t dash = name.find('-') + 16;
        if (dash < name.size() && name[dash] == '-')
            std::from_chars(name.data() + dash + 1, name.data() + name.size(), number);
        return std::pair(stamp, number);
    };
    std::sort(files.begin(), files.end(),
              [&](const auto& a, const auto& b) { return order(a) < order(b); });
    return files;
}

Retention retention_setting() {
    const char* value = std::getenv("SYNCHRO_JOURNAL_KEEP");
    Retention retention;
    // An unset or empty variable gives the default Retention.
    if (!value || !*value)
        return retention;
    std::string_view text(value);
    // "30" keeps the 30 latest journals and "30j" or "30J" keeps 30 days; zero, a bare "j" or
    // anything but digits throws.
    const bool days = text.back() == 'j' || text.back() == 'J';
    if (days)
        text.remove_suffix(1);
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n == 0)
        throw Error("SYNCHRO_JOURNAL_KEEP invalide : '" + std::string(value) +
                    "' (un nombre de synchronisations, ou de jours suivi de j)");
    // Exactly one of the two limits is set, the other left at 0.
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
        // keep is never removed; in the run count it still takes a place.
        if (file == keep)
            continue;
        bool drop = false;
        if (retention.days > 0) {
            const auto day = day_of(platform::path_to_utf8(file.filename()));
            // A journal from day D with 30 days kept is removed once now.date reaches D + 30; a
            // name without a readable day is kept.
            drop = day && *day + std::chrono::days{retention.days} <= now.date;
        } else {
            // With 10 journals and 3 runs kept, positions 0 to 6 are removed and 7 to 9 stay.
            drop = i + retention.runs < files.size();
        }
        if (drop)
            std::filesystem::remove(file, ec);
    }
}

void read_lines(const std::filesystem::path& file,
                const std::function<void(const std::string& line)>& each) {
    // zlib reads a plain file as it stands, so one reader serves both kinds of journal.
    const gzFile in = open_gz(file, "rb");
    if (!in)
        throw Error("Relevé des modifications illisible : " + platform::path_to_utf8(file));
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> closing(in, gzclose);
    std::string pending;
    char piece[1 << 16];
    int read = 0;
    while ((read = gzread(in, piece, sizeof piece)) > 0) {
        pending.append(piece, static_cast<std::size_t>(read));
        std::size_t start = 0;
        // Complete lines are passed on and the tail without a newline waits for the next piece, so
        // a line split across two 64 KiB reads still arrives whole.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            if (end > start)
                each(pending.substr(start, end - start));
        pending.erase(0, start);
    }
    if (read < 0)
        throw Error("Relevé des modifications illisible : " + platform::path_to_utf8(file));
    // A last line without a newline is still passed on.
    if (!pending.empty())
        each(pending);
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
    case Action::Deleted:
        return "supprimée";
    case Action::UserPeriodRemoved:
        return "période utilisateur supprimée";
    case Action::UserPeriodRestored:
        return "période utilisateur rétablie";
    case Action::Schema:
        break;
    }
    // Schema leaves the switch for this return, which also covers any value outside the enum.
    return "structure";
}

bool parse_entry(const std::string& text, Entry& entry) {
    // Reads a line's display form from the stored French texts. Summary, end and header lines have
    // no matching action and give false, so only row, user period and schema lines become entries.
    const json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object())
        return false;
    const std::string action = line.value("action", std::string());
    // Cleared on every call because the entry is reused from line to line.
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
    } else if (action == "delete") {
        entry.action = Action::Deleted;
        entry.key = key_text(line.value("key", json::array()));
    } else if (action == "user_period_removed" || action == "user_period_restored") {
        entry.action = action == "user_period_removed" ? Action::UserPeriodRemoved
                                                       : Action::UserPeriodRestored;
        // A user period line has no key: its full row serves as the key text.
        entry.key = key_text(line.value("row", json::array()));
    } else if (action == "schema") {
        entry.action = Action::Schema;
        entry.key = line.value("text", std::string());
    } else {
        return false;
    }
    // Company and table are set last, only for lines that were accepted.
    entry.company = line.value("company", std::string());
    entry.table = line.value("table", std::string());
    return true;
}

bool peek_entry(const std::string& text, Entry& entry) {
    // The row lines start as TableJournal writes them: company, table, action. A text with
    // an escape in it, or any other line, is read whole.
    std::size_t at = 0;
    // Reads company, table and action by position, without parsing JSON, and leaves key and
    // columns empty, which is enough for counting. Another member order, an escape inside a value
    // or an action not listed below falls back to parse_entry.
    const auto field = [&](std::string_view name, std::string& value) {
        if (text.compare(at, name.size(), name) != 0)
            return false;
        const std::size_t start = at + name.size();
        const std::size_t end = text.find('"', start);
        // A backslash before the closing quote means an escaped character, which a plain copy
        // would get wrong, so such text is read whole.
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
    else if (action == "delete")
        entry.action = Action::Deleted;
    else if (action == "user_period_removed")
        entry.action = Action::UserPeriodRemoved;
    else if (action == "user_period_restored")
        entry.action = Action::UserPeriodRestored;
    else
        return parse_entry(text, entry);
    return true;
}

void for_each_entry(const std::filesystem::path& file,
                    const std::function<void(const Entry& entry)>& each) {
    // Lines that are not entries are skipped; the entry is reused, so each call must copy whatever
    // it keeps.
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
                // Only the table's side is upper-cased and the list is in capitals, so "Taxe" and
                // "TAXE" both match; the lengths must be equal too.
                return std::toupper(static_cast<unsigned char>(a)) == b;
            }))
            return true;
    return false;
}

void write_details(const std::filesystem::path& file, std::ostream& out) {
    out << "Détail des modifications (relevé " << platform::path_to_utf8(file) << ") :\n";
    // A schema line prints its text alone; any other prints the action and key, then one indented
    // line per changed column.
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
    // Written to "<csv>.part" and renamed over the target only once complete and closed, so a
    // failure leaves any earlier export whole.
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
                // An update gives one CSV row per changed column, and an update with no column
                // changes gives none.
                for (const ColumnChange& change : entry.columns)
                    row(entry, "modification", entry.key, change.column, change.before,
                        change.after);
                break;
            case Action::Deleted:
            // The removal of a user period shares the deletion wording.
            case Action::UserPeriodRemoved:
                row(entry, "suppression", entry.key, "", "", "");
                break;
            case Action::UserPeriodRestored:
                row(entry, "rétablissement", entry.key, "", "", "");
                break;
            case Action::Schema:
                row(entry, "structure", "", "", "", entry.key);
                break;
            }
        });
        out.close();
        // close() flushes, so a failed write shows in the stream state here.
        if (!out)
            throw Error("Impossible d'écrire le fichier " + platform::path_to_utf8(csv));
    }
    std::error_code ec;
    // rename replaces an existing export of the same name.
    std::filesystem::rename(part, csv, ec);
    if (ec)
        throw Error("Impossible d'écrire le fichier " + platform::path_to_utf8(csv));
}

} // namespace synchro::journal
