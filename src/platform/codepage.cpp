/*
 * Converts text between Windows-1252, UTF-8 and UTF-16, and guesses how a whole text file is
 * encoded. Every conversion goes through code points: next_code_point reads one strict UTF-8
 * sequence and append_utf8 writes one. The HighControls table, indexed by byte minus 0x80, is the
 * only special case of Windows-1252. decode_text_file picks the path from the leading bytes: a
 * UTF-16 mark goes to utf16_to_utf8, valid UTF-8 is kept as it is, and anything else is read as
 * Windows-1252.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace synchro::platform {
namespace {

// 0x80-0x9F are the only bytes where Windows-1252 differs from Latin-1.
constexpr std::array<char32_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes the shortest UTF-8 form for the code point's range; 0xE9 gives C3 A9 and 0x20AC gives E2
// 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at `pos`; returns false (and leaves pos) on a malformed one.
bool next_code_point(std::string_view s, std::size_t& pos, char32_t& cp) {
    const auto lead = static_cast<std::uint8_t>(s[pos]);
    int extra = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The last continuation byte sits at pos + extra, so a sequence cut off by the end of the text
    // counts as malformed instead of being read past the end.
    if (pos + extra >= s.size())
        return false;
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<std::uint8_t>(s[pos + i]);
        if ((b & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, under the minimum 0x80), values past U+10FFFF
    // and UTF-16 surrogates, so only strict UTF-8 passes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    pos += extra + 1;
    return true;
}

} // namespace

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // Only these 32 bytes need the table; every other byte keeps the code point of its own
        // value.
        if (b >= 0x80 && b <= 0x9F)
            append_utf8(out, HighControls[b - 0x80]);
        else
            append_utf8(out, b);
    }
    return out;
}

std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        // A malformed sequence yields one '?' for one byte, and decoding resumes at the next byte,
        // so a broken lead byte does not swallow the valid bytes after it.
        if (!next_code_point(text, pos, cp)) {
            out += '?';
            ++pos;
            continue;
        }
        // ASCII and 0xA0-0xFF are the same byte in both encodings: U+00E9 becomes byte 0xE9. Code
        // points 0x80-0x9F fall through to the table search.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        for (std::size_t i = 0; i < HighControls.size(); ++i) {
            if (HighControls[i] == cp) {
                mapped = static_cast<char>(0x80 + i);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    char32_t cp = 0;
    while (pos < bytes.size()) {
        if (!next_code_point(bytes, pos, cp))
            return false;
    }
    return true;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        if (!next_code_point(text, pos, cp))
            return std::nullopt;
        // Above U+FFFF a surrogate pair is needed: U+1F600 minus 0x10000 is 0xF600, which gives
        // D83D then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return units;
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        // A high surrogate followed by a low one is joined into one code point, and ++i consumes
        // the low unit; any other surrogate unit becomes U+FFFD.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00));
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            append_utf8(out, 0xFFFD);
        else
            append_utf8(out, unit);
    }
    return out;
}

namespace {

// Windows reads a text file that starts with a UTF-16 byte-order mark as UTF-16 in that
// byte order; an odd last byte cannot be a character and is dropped.
std::string utf16_file_to_utf8(std::string_view bytes, bool big_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Starting at 2 skips the byte-order mark, and i + 1 < size stops before an odd last byte; FF
    // FE 41 00 gives the single unit 0x0041.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(
            static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first));
    }
    return utf16_to_utf8(units);
}

} // namespace

std::string decode_text_file(std::string_view bytes) {
    // The byte-order marks decide first; only an unmarked text, or one whose UTF-8 mark was
    // removed, is tested for valid UTF-8.
    if (bytes.starts_with("\xFF\xFE"))
        return utf16_file_to_utf8(bytes, false);
    if (bytes.starts_with("\xFE\xFF"))
        return utf16_file_to_utf8(bytes, true);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    // Text that is plain ASCII is valid UTF-8 and reads the same either way, so only high bytes
    // that do not form UTF-8 fall back to Windows-1252; empty input gives an empty string.
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    return cp1252_to_utf8(bytes);
}

} // namespace synchro::platform
