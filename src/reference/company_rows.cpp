#include "reference/company_rows.h"

#include "data/request_helpers.h"
#include "db/error.h"
#include "db/params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace synchro {
namespace {

// Firebird's RDB$FIELD_TYPE codes of the columns whose changes can be told without the server.
constexpr int SmallInt = 7, Integer = 8, Float = 10, Date = 12, Double = 27, Timestamp = 35,
              BigInt = 16;

// The value's bytes, each value tagged and self-delimited, so that concatenations compare
// value by value. A key's bytes leave out what no key comparison sees: the sign of a zero and
// a text's trailing blanks; assigned values keep them, as the column stores them.
void append_exact(std::string& out, const db::Value& value, bool key = false) {
    const auto& v = value.variant();
    auto raw = [&](const auto& number) {
        char bytes[sizeof number];
        std::memcpy(bytes, &number, sizeof number);
        out.append(bytes, sizeof number);
    };
    if (std::holds_alternative<std::monostate>(v)) {
        out += 'N';
    } else if (const auto* text = std::get_if<std::string>(&v)) {
        const std::string_view bytes = key ? db::without_trailing_blanks(*text) : *text;
        out += 'S';
        raw(static_cast<std::uint32_t>(bytes.size()));
        out += bytes;
    } else if (const auto* integer = std::get_if<std::int64_t>(&v)) {
        out += 'I';
        raw(*integer);
    } else if (const auto* number = std::get_if<double>(&v)) {
        out += 'F';
        raw(key ? *number + 0.0 : *number);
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

bool is_text(const ColumnType& type) {
    return type.kind == ColumnType::Kind::FixedText || type.kind == ColumnType::Kind::VaryingText;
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
                   ? db::without_trailing_blanks(*a) != db::without_trailing_blanks(*b)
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
        return a != b || std::signbit(a) != std::signbit(b);
    case Float:
        return static_cast<float>(a) != static_cast<float>(b) || std::signbit(a) != std::signbit(b);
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

// Whether a key value is of the kind its column reads as: then equal bytes mean an equal
// stored key. A value of another kind (a text for a number column, a float for a whole number)
// goes through a conversion that only the server may judge.
bool fits_column(const db::Value& value, const ColumnType& type) {
    const auto& v = value.variant();
    if (is_text(type))
        return std::holds_alternative<std::string>(v);
    switch (type.field_type) {
    case SmallInt:
    case Integer:
    case BigInt:
        return type.scale == 0 ? std::holds_alternative<std::int64_t>(v)
                               : std::holds_alternative<double>(v);
    case Float:
    case Double:
        return std::holds_alternative<double>(v);
    case Date:
    case Timestamp:
        return std::holds_alternative<db::DateTime>(v);
    default:
        return false;
    }
}

std::uint64_t hash_of(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}

} // namespace

Decision decide_row(const RowFacts& facts) {
    if (!facts.deciding || facts.key_unsure || facts.met_before)
        return Decision::AskServer;
    if (!facts.found_exactly)
        return facts.can_insert ? Decision::New : Decision::AskServer;
    if (!facts.alone || facts.key_field_empty)
        return Decision::AskServer;
    if (facts.leaves_existing)
        return Decision::Unchanged;
    if (!facts.comparable)
        return Decision::AskServer;
    switch (facts.values) {
    case RowFacts::Values::Same:
        return Decision::Unchanged;
    case RowFacts::Values::Differ:
        return facts.can_update ? Decision::Changed : Decision::AskServer;
    case RowFacts::Values::Unsure:
        break;
    }
    return Decision::AskServer;
}

CompanyRows::CompanyRows(db::Query& query, const TableRule& rule, const ServerBlock& block,
                         const TableColumns& columns,
                         const std::vector<const db::RawField*>* written_as,
                         CompanyLookahead* lookahead)
    : rule_(rule), block_(block) {
    std::string keys;
    bool indexed = false;
    for (const auto& part : block.key) {
        const ColumnType& type = columns.types.at(part.column);
        deciding_ = deciding_ && type.kind != ColumnType::Kind::Blob;
        key_types_.push_back(type);
        keys += (keys.empty() ? "" : ", ") + part.column;
        indexed = indexed || std::find(columns.index_leads.begin(), columns.index_leads.end(),
                                       part.column) != columns.index_leads.end();
    }
    std::string select = keys;
    for (const auto& part : block.assigned) {
        const ColumnType& type = columns.types.at(part.column);
        comparable_ = comparable_ && type.kind != ColumnType::Kind::Blob;
        assigned_types_.push_back(type);
        select += ", " + (type.kind == ColumnType::Kind::Blob ? "NULL" : part.column);
    }
    if (!deciding_ || keys.empty()) {
        deciding_ = false;
        return;
    }
    // Without an index every chunk would read the whole table: then it is held whole.
    const CompanyReading limits =
        lookahead && indexed ? lookahead->reading : CompanyReading{SIZE_MAX, 0, SIZE_MAX};
    held_.reset(block.key.size() + block.assigned.size(), block.key.size());
    if (!read_rows(query, written_as, select, limits) && deciding_) {
        lookahead_ = lookahead;
        start_chunks(select);
    }
    if (!block.keys_unique)
        mark_shared_classes(query, keys);
}

bool CompanyRows::read_rows(db::Query& query, const std::vector<const db::RawField*>* written_as,
                            const std::string& select, const CompanyReading& limits) {
    const std::size_t key_count = block_.key.size();
    // The key-field test reads the first key parameter's column.
    if (rule_.existence == ExistenceTest::KeyField) {
        const std::string column = db::ascii_upper(rule_.key_params.front().column);
        for (std::size_t i = 0; i < key_count; ++i)
            if (block_.key[i].column == column)
                key_field_ = i;
        if (!key_field_) {
            deciding_ = false;
            return true;
        }
    }

    ReadingGuard guard(query);
    query.close();
    query.set_sql("SELECT " + select + " FROM " + db::ascii_upper(rule_.table));
    query.open();
    // An empty table has nothing to compare: its layout does not matter.
    const db::RawRow first = query.raw_row();
    bytes_ = written_as && written_as->size() == block_.assigned.size() &&
             (query.eof() || (first && assigned_lay_out_alike(*written_as, *first.layout)));
    stored_.resize(key_count + (bytes_ ? 0 : block_.assigned.size()));
    bool whole = true;
    for (; !query.eof(); query.next()) {
        if (held_.rows() >= limits.held_rows || held_.bytes() > limits.held_bytes ||
            !hold_row(query)) {
            whole = false;
            break;
        }
    }
    query.close();
    guard.finish();
    if (!whole) {
        forget_rows();
        // Beyond what a store can hold, with no index to read it by: nothing decided here.
        deciding_ = deciding_ && limits.held_rows != SIZE_MAX;
    }
    return whole;
}

bool CompanyRows::hold_row(db::Query& query) {
    const std::size_t key_count = block_.key.size();
    for (std::size_t i = 0; i < stored_.size(); ++i)
        stored_[i] = query.field(i);
    assigned_.clear();
    ends_.clear();
    const auto field_ends = [&] { ends_.push_back(static_cast<std::uint32_t>(assigned_.size())); };
    for (std::size_t i = 0; i < key_count; ++i) {
        append_exact(assigned_, stored_[i], true);
        field_ends();
    }
    const std::size_t key_size = assigned_.size();
    if (bytes_) {
        const db::RawRow raw = query.raw_row();
        for (std::size_t i = 0; i < block_.assigned.size(); ++i) {
            db::append_stored(assigned_, raw.layout->fields[key_count + i], raw.data);
            field_ends();
        }
    }
    for (std::size_t i = key_count; i < stored_.size(); ++i) {
        append_exact(assigned_, stored_[i]);
        field_ends();
    }
    const bool key_field_empty = key_field_ && stored_[*key_field_].as_string().empty();
    // Two rows of one exact key share their class: the server decides it.
    return held_.add(assigned_, ends_, hash_of(std::string_view(assigned_).substr(0, key_size)),
                     key_field_empty ? KeyFieldEmpty : 0) != HeldRows::Added::Full;
}

void CompanyRows::forget_rows() {
    held_.reset(block_.key.size() + block_.assigned.size(), block_.key.size());
    last_assigned_ = {};
}

// One query for the rows of a chunk's keys: the keys as a derived table of parameters of the
// key columns' own types, joined to the table through its index, each key compared as the key
// lines compare it (the column's collation, trailing blanks, the column's type), so that every
// row holding one exactly is among those found. A list of OR'ed conditions would be tested
// whole against every row found. The keys not asked for are nulls, which find nothing.
void CompanyRows::start_chunks(const std::string& select) {
    const std::string table = db::ascii_upper(rule_.table);
    std::string keys, on;
    for (std::size_t k = 0; k < lookahead_->reading.chunk_rows; ++k) {
        keys += k == 0 ? "\n  SELECT " : "\n  UNION ALL SELECT ";
        for (std::size_t i = 0; i < block_.key.size(); ++i)
            keys += (i == 0 ? "CAST(:K" : ", CAST(:K") + std::to_string(k * block_.key.size() + i) +
                    " AS TYPE OF COLUMN " + table + "." + block_.key[i].column + ") AS SYNC_K" +
                    std::to_string(i);
        keys += " FROM RDB$DATABASE";
    }
    for (std::size_t i = 0; i < block_.key.size(); ++i)
        on += (i == 0 ? "" : " AND ") + table + "." + block_.key[i].column + " = SYNC_KEYS.SYNC_K" +
              std::to_string(i);
    lookahead_->snapshot.start();
    chunk_query_ =
        std::make_unique<db::Query>(lookahead_->snapshot.connection(), lookahead_->snapshot);
    chunk_query_->set_sql("SELECT " + select + " FROM (" + keys + ") SYNC_KEYS JOIN " + table +
                          " ON " + on);
    chunk_query_->prepare();
    // The text names every parameter: the list no longer moves.
    const std::size_t count = lookahead_->reading.chunk_rows * block_.key.size();
    for (std::size_t i = 0; i < count; ++i)
        chunk_params_.push_back(&chunk_query_->param("K" + std::to_string(i)));
}

void CompanyRows::read_chunk() {
    held_.clear();
    last_assigned_ = {};
    chunk_failed_ = false;
    const std::size_t width = block_.key.size();
    std::size_t asked = 0;
    chunk_keys_.clear();
    for (; asked < lookahead_->reading.chunk_rows && lookahead_->next_key(key_); ++asked) {
        bool sure = key_.size() == width;
        exact_.clear();
        for (std::size_t i = 0; sure && i < width; ++i) {
            sure = !key_[i].is_null() && fits_column(key_[i], key_types_[i]);
            if (sure)
                append_exact(exact_, key_[i], true);
        }
        // A key asked twice would find its rows twice.
        sure = sure && chunk_keys_.insert(exact_).second;
        for (std::size_t i = 0; i < width; ++i)
            chunk_params_[asked * width + i]->set(sure ? key_[i] : db::Value());
    }
    for (std::size_t i = asked * width; i < chunk_params_.size(); ++i)
        chunk_params_[i]->clear();
    // Past the reference's last row the lookahead has nothing: no row is found any more, and
    // what is then guessed new the server checks.
    chunk_end_ = asked == 0 ? SIZE_MAX : position_ + asked;
    if (asked == 0)
        return;
    try {
        chunk_query_->close();
        chunk_query_->open();
        for (; !chunk_query_->eof(); chunk_query_->next())
            hold_row(*chunk_query_);
        chunk_query_->close();
    } catch (const db::Error&) {
        // A key its column cannot take (too long, a character its character set lacks): the
        // chunk's rows go to the server, which says what is wrong with which.
        chunk_query_->close();
        chunk_failed_ = true;
    }
}

// The rows that share their key's class with another row, as the server groups the keys by
// the columns' own collations, as the key lines compare them. The grouping may keep apart an
// empty text and a blank one, which "=" takes for one; such keys are one exact key here.
// Usually no row shares its class, so the answer is short.
void CompanyRows::mark_shared_classes(db::Query& query, const std::string& keys) {
    if (!deciding_ || (held_.rows() == 0 && !chunked()))
        return;
    ReadingGuard guard(query);
    query.close();
    query.set_sql("SELECT " + keys + " FROM (SELECT " + keys + ", COUNT(*) OVER (PARTITION BY " +
                  keys + ") AS SYNC_CLASS FROM " + db::ascii_upper(rule_.table) +
                  ") WHERE SYNC_CLASS > 1");
    query.open();
    for (; !query.eof(); query.next()) {
        exact_.clear();
        for (std::size_t i = 0; i < block_.key.size(); ++i)
            append_exact(exact_, query.field(i), true);
        shared_.insert(exact_);
    }
    query.close();
    guard.finish();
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

RowFacts CompanyRows::facts(const db::Value* inputs, std::string_view assigned_bytes) {
    RowFacts facts;
    last_assigned_ = {};
    facts.deciding = deciding_;
    facts.leaves_existing = rule_.existing == ExistingRow::Leave;
    facts.comparable = comparable_;
    if (!deciding_)
        return facts;
    if (chunked()) {
        if (position_ == chunk_end_)
            read_chunk();
        ++position_;
    }
    exact_.clear();
    for (std::size_t i = 0; i < block_.key.size(); ++i) {
        const db::Value& value = inputs[block_.key[i].input];
        if (value.is_null() || !fits_column(value, key_types_[i])) {
            facts.key_unsure = true;
            return facts;
        }
        append_exact(exact_, value, true);
    }
    const std::uint64_t hash = hash_of(exact_);
    std::optional<HeldRows::Found> row;
    if (!chunk_failed_)
        row = held_.find(exact_, hash);
    if (row && !chunked()) {
        facts.met_before = (*row->flags & Met) != 0;
        *row->flags |= Met;
    } else {
        facts.met_before = met_.count(hash) > 0;
        ++met_[hash];
    }
    if (chunk_failed_) {
        facts.key_unsure = true;
        return facts;
    }
    if (!row)
        return facts;
    if (*row->flags & HeldRows::SameKey) {
        // Two rows of this very key: which one the key lines find, this cannot tell.
        facts.key_unsure = true;
        return facts;
    }
    last_assigned_ = row->rest;
    facts.found_exactly = true;
    facts.alone = shared_.empty() || !shared_.count(exact_);
    facts.key_field_empty = (*row->flags & KeyFieldEmpty) != 0;
    facts.values = compare_values(inputs, assigned_bytes, row->rest);
    return facts;
}

RowFacts::Values CompanyRows::compare_values(const db::Value* inputs,
                                             std::string_view assigned_bytes,
                                             std::string_view stored) {
    using Values = RowFacts::Values;
    if (bytes_) {
        // Laid out alike, values that differ in a byte are stored differently.
        return assigned_bytes == stored ? Values::Same : Values::Differ;
    }
    assigned_.clear();
    for (const auto& part : block_.assigned)
        append_exact(assigned_, inputs[part.input]);
    if (assigned_ == stored)
        return Values::Same;
    for (std::size_t i = 0; i < block_.assigned.size(); ++i)
        if (certainly_differs(assigned_types_[i], inputs[block_.assigned[i].input],
                              next_exact(stored)))
            return Values::Differ;
    return Values::Unsure;
}

} // namespace synchro
