/*
 * Reads each version text through a cursor that takes an optional leading "digits:" epoch and then
 * yields one integer token per call: a tilde, the end, a whole digit run or a single other byte.
 * CompareVersion compares the two epochs, then compares pairs of tokens until a pair differs or
 * both texts end. It turns the sign of the last difference into -1, 0 or +1.
 */
#include "app/version_compare.h"

#include "app/run_error.h"

#include <cstdint>
#include <limits>
#include <string>

namespace synchro {

namespace {

// Each token kind sits in its own band, with tilde below the end, so "1.0~rc" sorts before "1.0".
// A digit run adds its value to DigitsToken, and any other byte adds its code to OtherToken.
constexpr std::int32_t TildeToken = 0x1000000;
constexpr std::int32_t EndToken = 0x2000000;
constexpr std::int32_t DigitsToken = 0x3000000;
constexpr std::int32_t OtherToken = 0x4000000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Token values and their differences are 32-bit integers that wrap, as the order has
// always been computed; the wrap is done on unsigned values so that it is well defined.
std::int32_t wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// Stops adding digits once the value passes the 32-bit maximum, so the 64-bit sum cannot overflow.
// An empty run throws RunError naming the whole version, and so does a run above 2147483647 such
// as "2147483648".
std::int32_t to_int32(std::string_view digits, std::string_view version) {
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            break;
    }
    if (digits.empty() || value > std::numeric_limits<std::int32_t>::max())
        throw RunError("Version \"" + std::string(version) + "\" : '" + std::string(digits) +
                       "' n'est pas une valeur entière correcte");
    return static_cast<std::int32_t>(value);
}

class VersionCursor {
  public:
    explicit VersionCursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }

    // Without a ':' right after the leading digits it returns 0 and leaves the position at the
    // start. So "1.0" has epoch 0, and its "1" is read again as a token. ":1" gives an empty run
    // and throws.
    std::int32_t epoch() {
        std::size_t run = 0;
        while (run < text_.size() && is_digit(text_[run]))
            ++run;
        if (run >= text_.size() || text_[run] != ':')
            return 0;
        pos_ = run + 1;
        return to_int32(text_.substr(0, run), text_);
    }

    // Example: "10a" yields DigitsToken+10, then OtherToken+'a', then EndToken on every later
    // call.
    std::int32_t token() {
        if (at_end())
            return EndToken;
        const char c = text_[pos_];
        if (c == '~') {
            ++pos_;
            return TildeToken;
        }
        if (is_digit(c)) {
            const std::size_t start = pos_;
            while (!at_end() && is_digit(text_[pos_]))
                ++pos_;
            return wrap32(std::int64_t{DigitsToken} +
                          to_int32(text_.substr(start, pos_ - start), text_));
        }
        ++pos_;
        // One byte at a time: UTF-8 keeps the order of the characters' codes.
        return OtherToken + static_cast<unsigned char>(c);
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

// A finished text keeps yielding EndToken while the other goes on. Example: "1.10" against "1.9"
// ties on "1" and ".", then the digit tokens differ by 10-9 and the result is +1. "2:1" against
// "10" differs on the epochs, 2 and 0, and gives +1 before any token is read.
int CompareVersion(std::string_view A, std::string_view B) {
    VersionCursor a(A);
    VersionCursor b(B);
    const std::int32_t epoch_a = a.epoch();
    const std::int32_t epoch_b = b.epoch();
    std::int32_t d = wrap32(std::int64_t{epoch_a} - epoch_b);
    while (d == 0 && (!a.at_end() || !b.at_end())) {
        const std::int32_t token_a = a.token();
        const std::int32_t token_b = b.token();
        d = wrap32(std::int64_t{token_a} - token_b);
    }
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

} // namespace synchro
