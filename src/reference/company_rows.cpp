#include "reference/company_rows.h"

#include "data/request_helpers.h"
#include "db/params.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace synchro {
namespace {

// Firebird's RDB$FIELD_TYPE codes of the columns whose changes can be told without the server.
constexpr int SmallInt = 7, Integer = 8, Float = 10, Date = 12, Double = 27, Timestamp = 35,
              BigInt = 16;

// One code point of UTF-8 text; false on a malformed sequence.
bool next_code_point(std::string_view text, std::size_t& at, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 0;
    if (length == 0 || at + length > text.size())
        return false;
    cp = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 2)
            return false;
        cp = (cp << 6) | (next & 0x3F);
    }
    at += length;
    return true;
}

// The reduced form of one letter of Latin-1 or WIN1252 beyond ASCII; nullptr when it is
// not a letter this can vouch for.
const char* reduced_letter(char32_t cp) {
    switch (cp) {
    case 0x160:
    case 0x161:
        return "s";
    case 0x17D:
    case 0x17E:
        return "z";
    case 0x152:
    case 0x153:
        return "oe";
    case 0x178:
        return "y";
    case 0xAA:
        return "a";
    case 0xBA:
        return "o";
    case 0xB9:
        return "1";
    case 0xB2:
        return "2";
    case 0xB3:
        return "3";
    case 0xDF:
        return "ss";
    default:
        break;
    }
    if (cp < 0xC0 || cp > 0xFF || cp == 0xD7 || cp == 0xF7)
        return nullptr;
    // À to ÿ, upper and lower case alike.
    static const char* const Letters[32] = {"a", "a", "a", "a", "a", "a", "ae", "c", "e",  "e", "e",
                                            "e", "i", "i", "i", "i", "d", "n",  "o", "o",  "o", "o",
                                            "o", "",  "o", "u", "u", "u", "u",  "y", "th", ""};
    const char* letter = Letters[(cp - 0xC0) % 32];
    return cp == 0xFF ? "y" : letter;
}

// The value's bytes, each value tagged and self-delimited, so that concatenations compare
// value by value.
void append_exact(std::string& out, const db::Value& value) {
    const auto& v = value.variant();
    auto raw = [&](const auto& number) {
        char bytes[sizeof number];
        std::memcpy(bytes, &number, sizeof number);
        out.append(bytes, sizeof number);
    };
    if (std::holds_alternative<std::monostate>(v)) {
        out += 'N';
    } else if (const auto* text = std::get_if<std::string>(&v)) {
        out += 'S';
        raw(static_cast<std::uint32_t>(text->size()));
        out += *text;
    } else if (const auto* integer = std::get_if<std::int64_t>(&v)) {
        out += 'I';
        raw(*integer);
    } else if (const auto* number = std::get_if<double>(&v)) {
        out += 'F';
        raw(*number + 0.0); // one zero, as the server compares them
    } else {
        const auto& when = std::get<db::DateTime>(v);
        out += 'D';
        raw(static_cast<std::int64_t>(when.date.time_since_epoch().count()));
        raw(static_cast<std::int64_t>(when.time_of_day.count()));
    }
}

// One value of a concatenation made by append_exact, read back.
db::Value next_exact(std::string_view& bytes) {
    auto take = [&](auto number) {
        std::memcpy(&number, bytes.data(), sizeof number);
        bytes.remove_prefix(sizeof number);
        return number;
    };
    const char tag = bytes.front();
    bytes.remove_prefix(1);
    switch (tag) {
    case 'S': {
        const auto length = take(std::uint32_t{});
        std::string text(bytes.substr(0, length));
        bytes.remove_prefix(length);
        return db::Value(std::move(text));
    }
    case 'I':
        return db::Value(take(std::int64_t{}));
    case 'F':
        return db::Value(take(double{}));
    case 'D': {
        db::DateTime when;
        when.date = std::chrono::sys_days{std::chrono::days{take(std::int64_t{})}};
        when.time_of_day = std::chrono::microseconds{take(std::int64_t{})};
        return db::Value(when);
    }
    default:
        return {};
    }
}

// One piece of a key's class folded into the class's hash: splitmix64's finaliser over the
// two, so that every bit of either moves the whole hash.
std::uint64_t folded(std::uint64_t hash, std::uint64_t piece) {
    std::uint64_t x = hash ^ (piece + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2));
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

bool is_text(const ColumnType& type) {
    return type.kind == ColumnType::Kind::FixedText || type.kind == ColumnType::Kind::VaryingText;
}

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// Whether the column can only store something else than it holds when the update writes
// `written` over `stored` (both as this layer reads and declares them). Texts are WIN1252 on
// both sides of the wire, so different texts stay different bytes.
bool certainly_differs(const ColumnType& type, const db::Value& written, const db::Value& stored) {
    if (written.is_null() != stored.is_null())
        return true;
    if (written.is_null())
        return false;
    const auto& w = written.variant();
    const auto& s = stored.variant();
    if (is_text(type)) {
        const auto* a = std::get_if<std::string>(&w);
        const auto* b = std::get_if<std::string>(&s);
        if (!a || !b)
            return false;
        // A fixed-length column pads what it is given and is read without its blanks.
        return type.kind == ColumnType::Kind::FixedText
                   ? without_trailing_blanks(*a) != without_trailing_blanks(*b)
                   : *a != *b;
    }
    const auto* wd = std::get_if<db::DateTime>(&w);
    const auto* sd = std::get_if<db::DateTime>(&s);
    if (wd && sd) {
        if (type.field_type == Date)
            return wd->date != sd->date;
        if (type.field_type == Timestamp)
            return wd->date != sd->date ||
                   std::abs((wd->time_of_day - sd->time_of_day).count()) >= 100;
        return false;
    }
    const bool numbers = !std::holds_alternative<std::string>(w) && !wd &&
                         !std::holds_alternative<std::string>(s) && !sd;
    if (!numbers)
        return false;
    const double a = written.as_float();
    const double b = stored.as_float();
    switch (type.field_type) {
    case Double:
        return a != b;
    case Float:
        return static_cast<float>(a) != static_cast<float>(b);
    case SmallInt:
    case Integer:
    case BigInt: {
        // Values a whole unit of the column apart cannot round to the same stored value,
        // unless one has more than the 15 significant digits it is written with.
        const double unit = std::pow(10.0, type.scale);
        const double limit = 1e15 * unit;
        return std::abs(a - b) >= unit * (1 + 1e-9) && std::abs(a) < limit && std::abs(b) < limit;
    }
    default:
        return false;
    }
}

} // namespace

namespace {

// reduced_key_text appended to `out`; false when there is none.
bool append_reduced(std::string_view utf8, std::string& out) {
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        if (!next_code_point(utf8, at, cp))
            return false;
        if (cp < 0x80) {
            const char c = static_cast<char>(cp);
            if (c >= 'A' && c <= 'Z')
                out += static_cast<char>(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                out += c;
            else if (cp < 0x20 || cp == 0x7F)
                return false; // control characters: no collation of ours to trust
            continue;
        }
        const char* letter = reduced_letter(cp);
        if (!letter)
            return false;
        out += letter;
    }
    return true;
}

} // namespace

std::optional<std::string> reduced_key_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    if (!append_reduced(utf8, out))
        return std::nullopt;
    return out;
}

std::optional<CompanyRows::Part> CompanyRows::part_of(const ColumnType& type) {
    if (is_text(type))
        return Part::Text;
    switch (type.field_type) {
    case SmallInt:
    case Integer:
    case BigInt:
    case Float:
    case Double:
        return Part::Number;
    case Date:
    case Timestamp:
        return Part::Date;
    default:
        return std::nullopt;
    }
}

CompanyRows::CompanyRows(db::Query& query, const TableRule& rule, const ServerBlock& block,
                         const TableColumns& columns,
                         const std::vector<const db::RawField*>* written_as)
    : rule_(rule), block_(block) {
    const std::size_t key_count = block.key.size();
    std::string select;
    for (const auto& part : block.key) {
        const ColumnType& type = columns.types.at(part.column);
        const auto kind = part_of(type);
        usable_ = usable_ && kind.has_value();
        key_types_.push_back(type);
        key_parts_.push_back(kind.value_or(Part::Text));
        select += (select.empty() ? "" : ", ") + part.column;
    }
    for (const auto& part : block.assigned) {
        const ColumnType& type = columns.types.at(part.column);
        comparable_ = comparable_ && type.kind != ColumnType::Kind::Blob;
        assigned_types_.push_back(type);
        select += ", " + (type.kind == ColumnType::Kind::Blob ? "NULL" : part.column);
    }
    // The key-field test reads the first key parameter's column.
    std::optional<std::size_t> key_field;
    if (rule.existence == ExistenceTest::KeyField) {
        const std::string column = db::ascii_upper(rule.key_params.front().column);
        for (std::size_t i = 0; i < key_count; ++i)
            if (block.key[i].column == column)
                key_field = i;
        usable_ = usable_ && key_field.has_value();
    }
    texts_only_ = std::all_of(key_parts_.begin(), key_parts_.end(),
                              [](Part part) { return part == Part::Text; });
    if (!usable_ || key_count == 0) {
        usable_ = false;
        return;
    }
    shifts_.assign(key_count, 0);
    sides_.assign(key_count, 0);
    reduced_hashes_.assign(key_count, 0);

    ReadingGuard guard(query);
    query.close();
    query.set_sql("SELECT " + select + " FROM " + db::ascii_upper(rule.table));
    query.open();
    // An empty table has nothing to compare: its layout does not matter.
    const db::RawRow first = query.raw_row();
    bytes_ = written_as && written_as->size() == block.assigned.size() &&
             (query.eof() || (first && assigned_lay_out_alike(*written_as, *first.layout)));
    const std::size_t read_count = key_count + (bytes_ ? 0 : block.assigned.size());
    std::vector<db::Value> stored(read_count);
    for (; !query.eof(); query.next()) {
        for (std::size_t i = 0; i < stored.size(); ++i)
            stored[i] = query.field(i);
        const auto at = [&](std::size_t i) -> const db::Value& { return stored[i]; };
        Row row;
        if (!reduce_texts(at) || !class_of(at, Classing::Near, shifts_, row.alike)) {
            usable_ = false; // a key this cannot class: every row goes to the server
            break;
        }
        ++near_classes_[row.alike];
        // A key of texts alone is classed alike as near: one table counts both.
        if (!texts_only_) {
            class_of(at, Classing::Alike, shifts_, row.alike);
            ++alike_classes_[row.alike];
        }
        exact_.clear();
        for (std::size_t i = 0; i < key_count; ++i)
            append_exact(exact_, stored[i]);
        assigned_.assign(exact_);
        if (bytes_) {
            const db::RawRow raw = query.raw_row();
            for (std::size_t i = 0; i < block.assigned.size(); ++i)
                db::append_stored(assigned_, raw.layout->fields[key_count + i], raw.data);
        }
        for (std::size_t i = key_count; i < stored.size(); ++i)
            append_exact(assigned_, stored[i]);
        row.bytes = store_.keep(assigned_).data();
        row.key_size = static_cast<std::uint32_t>(exact_.size());
        row.assigned_size = static_cast<std::uint32_t>(assigned_.size() - exact_.size());
        row.key_field_empty = key_field && stored[*key_field].as_string().empty();
        // The first row of a key is the one found, as the key lines would find either.
        std::uint32_t& index = rows_by_key_[std::hash<std::string>{}(exact_)];
        if (index == 0) {
            rows_.push_back(row);
            index = static_cast<unsigned>(rows_.size());
        } else if (index != SharedHash && rows_[index - 1].key() != exact_) {
            index = SharedHash;
        }
    }
    query.close();
    guard.finish();
}

template <class At> bool CompanyRows::reduce_texts(const At& at) {
    for (std::size_t i = 0; i < key_parts_.size(); ++i) {
        if (key_parts_[i] != Part::Text || at(i).is_null())
            continue;
        const auto* text = std::get_if<std::string>(&at(i).variant());
        reduced_.clear();
        if (!text || !append_reduced(*text, reduced_))
            return false;
        reduced_hashes_[i] = std::hash<std::string>{}(reduced_);
    }
    return true;
}

template <class At>
bool CompanyRows::class_of(const At& at, Classing how, const std::vector<int>& shifts,
                           ClassHash& out) const {
    out = 0;
    const auto fold = [&](char kind, std::uint64_t piece) {
        out = folded(folded(out, kind), piece);
    };
    for (std::size_t i = 0; i < key_parts_.size(); ++i) {
        const db::Value& value = at(i);
        if (value.is_null()) {
            fold('N', 0);
            continue;
        }
        const auto& v = value.variant();
        switch (key_parts_[i]) {
        case Part::Text:
            fold('T', reduced_hashes_[i]);
            continue;
        case Part::Number:
            if (std::holds_alternative<std::string>(v) || std::holds_alternative<db::DateTime>(v))
                return false;
            break;
        case Part::Date:
            if (!std::holds_alternative<db::DateTime>(v))
                return false;
            break;
        }
        if (how == Classing::Alike) {
            if (const auto* integer = std::get_if<std::int64_t>(&v)) {
                fold('I', static_cast<std::uint64_t>(*integer));
            } else if (const auto* number = std::get_if<double>(&v)) {
                const double x = *number + 0.0; // one zero, as the base compares them
                std::uint64_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                fold('F', bits);
            } else {
                const auto& when = std::get<db::DateTime>(v);
                fold('D', static_cast<std::uint64_t>(when.date.time_since_epoch().count()));
                fold('M', static_cast<std::uint64_t>(when.time_of_day.count()));
            }
            continue;
        }
        if (key_parts_[i] == Part::Date) {
            fold('D',
                 static_cast<std::uint64_t>(value.as_datetime().date.time_since_epoch().count()));
            continue;
        }
        // A company column stores a number rounded to its decimals (at most to a unit), or
        // in single precision: two numbers it could take for the same lie less than 2 apart,
        // so in the same step of 4 or in the one beside it on the nearer side.
        const double number = value.as_float();
        const double limit = key_types_[i].field_type == Float ? 1e6 : 1e15;
        if (!(std::abs(number) < limit))
            return false;
        fold('S', static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(number / 4)) +
                                             shifts[i]));
    }
    return true;
}

template <class At>
bool CompanyRows::near_any(const HashCounts& classes, const At& at, ClassHash own) {
    if (classes.empty())
        return false;
    if (std::find(key_parts_.begin(), key_parts_.end(), Part::Number) == key_parts_.end())
        return classes.count(own) > 0;
    // Every number in its own step or in the one beside it on the side it is nearer to (a
    // quarter is exact): an odometer over the numbers of the key.
    for (std::size_t i = 0; i < key_parts_.size(); ++i) {
        shifts_[i] = 0;
        if (key_parts_[i] == Part::Number) {
            const double quarter = at(i).as_float() / 4;
            sides_[i] = quarter - std::floor(quarter) < 0.5 ? -1 : 1;
        }
    }
    for (;;) {
        ClassHash near = 0;
        if (class_of(at, Classing::Near, shifts_, near) && classes.count(near))
            return true;
        std::size_t i = 0;
        for (; i < key_parts_.size(); ++i) {
            if (key_parts_[i] != Part::Number)
                continue;
            if (shifts_[i] == 0) {
                shifts_[i] = sides_[i];
                break;
            }
            shifts_[i] = 0;
        }
        if (i == key_parts_.size())
            return false;
    }
}

bool CompanyRows::assigned_lay_out_alike(const std::vector<const db::RawField*>& written_as,
                                         const db::RawLayout& read) const {
    const std::size_t key_count = block_.key.size();
    if (read.fields.size() != key_count + written_as.size())
        return false;
    for (std::size_t i = 0; i < written_as.size(); ++i)
        if (!written_as[i] || !db::copies_into(*written_as[i], read.fields[key_count + i]))
            return false;
    return true;
}

CompanyRows::Decision CompanyRows::decide(const db::Value* inputs,
                                          std::string_view assigned_bytes) {
    if (!usable_)
        return Decision::AskServer;
    const auto at = [&](std::size_t i) -> const db::Value& { return inputs[block_.key[i].input]; };
    for (const auto& part : block_.key)
        if (inputs[part.input].is_null())
            return Decision::AskServer; // "= NULL" finds nothing: the server inserts it
    std::fill(shifts_.begin(), shifts_.end(), 0);
    ClassHash own = 0;
    if (!reduce_texts(at) || !class_of(at, Classing::Near, shifts_, own)) {
        // From here on a key may match one this cannot see: the server decides the rest.
        usable_ = false;
        return Decision::AskServer;
    }
    // A key met again must meet what this table has written, which only the server sees.
    const bool met = near_any(met_, at, own);
    ++met_[own];
    if (met)
        return Decision::AskServer;
    if (!near_any(near_classes_, at, own))
        return block_.insert ? Decision::New : Decision::AskServer;

    exact_.clear();
    for (const auto& part : block_.key)
        append_exact(exact_, inputs[part.input]);
    const Row* row = row_of(exact_);
    // Another company row that the collation may take for this key would be updated too.
    const HashCounts& alike = texts_only_ ? near_classes_ : alike_classes_;
    if (!row || alike.count(row->alike) != 1 || row->key_field_empty)
        return Decision::AskServer;
    if (rule_.existing == ExistingRow::Leave)
        return Decision::Unchanged;
    if (!comparable_)
        return Decision::AskServer;

    const std::string_view stored = row->assigned();
    if (bytes_) {
        // Laid out alike, values that differ in a byte are stored differently.
        if (assigned_bytes == stored)
            return Decision::Unchanged;
        return block_.update ? Decision::Changed : Decision::AskServer;
    }
    assigned_.clear();
    for (const auto& part : block_.assigned)
        append_exact(assigned_, inputs[part.input]);
    if (assigned_ == stored)
        return Decision::Unchanged;
    return block_.update && certainly_changed(inputs, stored) ? Decision::Changed
                                                              : Decision::AskServer;
}

const CompanyRows::Row* CompanyRows::row_of(const std::string& exact) const {
    const std::uint32_t index = rows_by_key_.count(std::hash<std::string>{}(exact));
    if (index == 0 || index == SharedHash)
        return nullptr;
    const Row& row = rows_[index - 1];
    return row.key() == exact ? &row : nullptr;
}

bool CompanyRows::certainly_changed(const db::Value* inputs, std::string_view stored) const {
    for (std::size_t i = 0; i < block_.assigned.size(); ++i)
        if (certainly_differs(assigned_types_[i], inputs[block_.assigned[i].input],
                              next_exact(stored)))
            return true;
    return false;
}

} // namespace synchro
