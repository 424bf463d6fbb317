#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace synchro::db {

// An SQL text with its ":Name" parameters rewritten to "?" markers.
struct ParsedSql {
    std::string sql;
    // The parameter name of each marker, in order, as written in the text. One name may
    // stand at several markers.
    std::vector<std::string> markers;
};

// Finds ":Name" (a letter or "_" then letters, digits, "_" or "$") outside quoted texts,
// double-quoted identifiers, "--" line comments and "/* */" comments.
ParsedSql parse_named_parameters(std::string_view sql);

// ASCII case-insensitive comparison: identifiers and parameter names.
bool iequals(std::string_view a, std::string_view b);

// The text with its ASCII letters in upper case, as the catalogues store identifiers; other
// bytes stay as they are.
std::string ascii_upper(std::string_view text);

// The text without its trailing blanks, which no comparison of SQL texts sees.
std::string_view without_trailing_blanks(std::string_view text);

} // namespace synchro::db
