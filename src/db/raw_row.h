#pragma once

#include "db/value.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace synchro::db {

// One value of a row as the database client lays it out in memory, for the few readers that
// copy or compare rows by their bytes instead of reading values (the reference engine). Only
// some backends give rows this way (Firebird); the others give none and are read by value.
// Dates count days from 17/11/1858 (four bytes), times tenths of milliseconds (four bytes); a
// timestamp is a date followed by a time.
struct RawField {
    enum class Kind {
        FixedText,
        VaryingText,
        Int16,
        Int32,
        Int64,
        Float32,
        Float64,
        Timestamp,
        Date,
        Other
    };
    Kind kind = Kind::Other;
    unsigned offset = 0;
    unsigned null_offset = 0;
    unsigned length = 0; // bytes of the value (of the text alone for a varying text)
    int scale = 0;       // minus the number of decimals of an exact number
    unsigned charset = 0;

    bool is_text() const { return kind == Kind::FixedText || kind == Kind::VaryingText; }
    bool is_integer() const {
        return kind == Kind::Int16 || kind == Kind::Int32 || kind == Kind::Int64;
    }
};

// The fields of one row and the size of the buffer that holds them.
struct RawLayout {
    std::vector<RawField> fields;
    std::size_t length = 0;
};

// The current row of a query, valid until the query moves.
struct RawRow {
    const unsigned char* data = nullptr;
    const RawLayout* layout = nullptr;

    explicit operator bool() const { return data != nullptr; }
};

// A buffer for one row, aligned for every field.
class MessageBuffer {
  public:
    void resize(std::size_t length) { words_.assign((length + 7) / 8, 0); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(words_.data()); }
    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(words_.data());
    }

  private:
    std::vector<std::uint64_t> words_;
};

// A value of type T at `p` in a buffer, wherever it lies.
template <class T> T load(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}
template <class T> void store(unsigned char* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

bool is_null(const RawField& field, const unsigned char* data);

// Whether a value laid out as `from` can be copied byte for byte into a place laid out as
// `to` and be stored as the same value: same kind, scale and character set, a text no longer
// than its place.
bool copies_into(const RawField& from, const RawField& to);

// Copies the value of `from` into `to` (see copies_into), a null one as what a null reads as
// (empty text, 0, the zero date-time): the value is then never null.
void copy_read_value(const RawField& from, const unsigned char* from_data, const RawField& to,
                     unsigned char* to_data);

// The value exactly as stored, self-delimited, so that two concatenations are equal exactly
// when their values are: a null differs from every value, a text by its bytes, a number by
// its value (a negative zero apart from a zero, as a floating column stores them).
void append_stored(std::string& out, const RawField& field, const unsigned char* data);

// The first value of a concatenation made by append_stored with `field` (or a field laid out
// alike), read as the database client reads it (a fixed text without its trailing blanks, a
// scaled integer as the nearest double), and taken off `bytes`.
Value read_stored(std::string_view& bytes, const RawField& field);

// The value of `field` in a row's bytes as the Firebird client reads it into a value (a fixed
// text without its trailing blanks, a scaled integer as the nearest double, a null as null).
// Raises Error for a field of kind Other.
Value read_raw(const RawField& field, const unsigned char* data);

// A whole number of `field` (integer kinds, with their scale): the integer as stored.
std::int64_t stored_integer(const RawField& field, const unsigned char* data);

} // namespace synchro::db
