/*
 * Formats counts with a no-break space between digit groups, and builds a table's progress line
 * from two such counts.
 */
#include "runlog/french_number.h"

namespace synchro {

std::string french_number(std::size_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit with a multiple of three digits after it; for 1500
        // that is the second digit, giving "1 500".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += "\u00A0";
        text += digits[i];
    }
    return text;
}

std::string progress_text(const std::string& table, std::size_t done, std::size_t total) {
    return table + " : " + french_number(done) + " / " + french_number(total) + " lignes";
}

} // namespace synchro
