#include "db/raw_row.h"

#include <cstring>
#include <string_view>

namespace synchro::db {
namespace {

// What a null date reads as, 30/12/1899, in days from 17/11/1858.
constexpr std::int32_t ZeroDate = 15018;

} // namespace

bool is_null(const RawField& field, const unsigned char* data) {
    return load<short>(data + field.null_offset) != 0;
}

bool copies_into(const RawField& from, const RawField& to) {
    if (from.kind != to.kind || from.kind == RawField::Kind::Other || from.scale != to.scale ||
        from.charset != to.charset)
        return false;
    return from.kind == RawField::Kind::VaryingText ? from.length <= to.length
                                                    : from.length == to.length;
}

void copy_read_value(const RawField& from, const unsigned char* from_data, const RawField& to,
                     unsigned char* to_data) {
    unsigned char* place = to_data + to.offset;
    store<short>(to_data + to.null_offset, 0);
    if (!is_null(from, from_data)) {
        const unsigned char* value = from_data + from.offset;
        const std::size_t bytes = from.kind == RawField::Kind::VaryingText
                                      ? sizeof(std::uint16_t) + load<std::uint16_t>(value)
                                      : from.length;
        std::memcpy(place, value, bytes);
        return;
    }
    switch (to.kind) {
    case RawField::Kind::FixedText:
        std::memset(place, ' ', to.length);
        return;
    case RawField::Kind::Timestamp:
        store<std::int32_t>(place, ZeroDate);
        store<std::uint32_t>(place + 4, 0);
        return;
    case RawField::Kind::Date:
        store<std::int32_t>(place, ZeroDate);
        return;
    case RawField::Kind::VaryingText:
        store<std::uint16_t>(place, 0);
        return;
    default:
        std::memset(place, 0, to.length); // zero as every integer and floating form
        return;
    }
}

std::int64_t stored_integer(const RawField& field, const unsigned char* data) {
    const unsigned char* value = data + field.offset;
    switch (field.kind) {
    case RawField::Kind::Int16:
        return load<std::int16_t>(value);
    case RawField::Kind::Int32:
        return load<std::int32_t>(value);
    default:
        return load<std::int64_t>(value);
    }
}

void append_stored(std::string& out, const RawField& field, const unsigned char* data) {
    // A tag and a fixed-size part, appended at once: this runs for every value of a table.
    char head[1 + sizeof(double)];
    std::size_t head_size = 1 + sizeof(double);
    const unsigned char* value = data + field.offset;
    std::string_view rest;
    if (is_null(field, data)) {
        head[0] = 'N';
        head_size = 1;
    } else {
        switch (field.kind) {
        case RawField::Kind::VaryingText: {
            const auto length = load<std::uint16_t>(value);
            head[0] = 'V';
            std::memcpy(head + 1, &length, sizeof length);
            head_size = 1 + sizeof length;
            rest = {reinterpret_cast<const char*>(value) + sizeof length, length};
            break;
        }
        case RawField::Kind::Int16:
        case RawField::Kind::Int32:
        case RawField::Kind::Int64: {
            const std::int64_t n = stored_integer(field, data);
            head[0] = 'I';
            std::memcpy(head + 1, &n, sizeof n);
            break;
        }
        case RawField::Kind::Float32:
        case RawField::Kind::Float64: {
            // A negative zero kept: the column stores it apart from a zero.
            const double x = field.kind == RawField::Kind::Float32
                                 ? static_cast<double>(load<float>(value))
                                 : load<double>(value);
            head[0] = 'F';
            std::memcpy(head + 1, &x, sizeof x);
            break;
        }
        default:
            head[0] = 'B';
            head_size = 1;
            rest = {reinterpret_cast<const char*>(value), field.length};
            break;
        }
    }
    out.append(head, head_size);
    out.append(rest);
}

} // namespace synchro::db
