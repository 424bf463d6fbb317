/*
 * Tests parse_named_parameters, which turns each ":Name" marker into "?" and lists the names in
 * the order they appear. Markers inside single-quoted strings, double-quoted identifiers and line
 * or block comments are left as they are. It also tests iequals, the case-insensitive name
 * comparison used to match parameters.
 */
#include "db/params.h"

#include <gtest/gtest.h>

namespace synchro::db {
namespace {

// A name may hold letters, digits, "_" and "$". ":30" after a space is not a marker, so a name
// cannot start with a digit. Names differing only by case are each listed and each get their own
// "?". An unclosed quote hides every marker after it, and a lone "-" or "/" starts no comment.
TEST(NamedParameters, FoundOutsideQuotesAndComments) {
    struct Case {
        const char* sql;
        const char* rewritten;
        std::vector<std::string> markers;
    };
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :Code", "SELECT * FROM T WHERE A = ?", {"Code"}},
        {"VALUES (:A, :b_2, :C$x)", "VALUES (?, ?, ?)", {"A", "b_2", "C$x"}},
        {"WHERE X = ':no' AND Y = :yes", "WHERE X = ':no' AND Y = ?", {"yes"}},
        {"WHERE X = 'it''s :no' AND Y = :yes", "WHERE X = 'it''s :no' AND Y = ?", {"yes"}},
        {"SELECT \"Col:no\" FROM T WHERE Y = :yes",
         "SELECT \"Col:no\" FROM T WHERE Y = ?",
         {"yes"}},
        {"SELECT 1 -- :no here\nFROM T WHERE Y = :yes",
         "SELECT 1 -- :no here\nFROM T WHERE Y = ?",
         {"yes"}},
        {"SELECT /* :no\n :nor */ :yes FROM T", "SELECT /* :no\n :nor */ ? FROM T", {"yes"}},
        {"WHERE T = '12:30' AND U = 12 :30", "WHERE T = '12:30' AND U = 12 :30", {}},
        {"WHERE A = :Code OR B = :CODE OR C = :code2",
         "WHERE A = ? OR B = ? OR C = ?",
         {"Code", "CODE", "code2"}},
        {"WHERE A = 'unclosed :no", "WHERE A = 'unclosed :no", {}},
        {"a - b / c :x", "a - b / c ?", {"x"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_named_parameters(c.sql);
        EXPECT_EQ(parsed.sql, c.rewritten) << c.sql;
        EXPECT_EQ(parsed.markers, c.markers) << c.sql;
    }
}

// Names of different lengths never match, even when one is a prefix of the other.
TEST(NamedParameters, CaseInsensitiveComparison) {
    EXPECT_TRUE(iequals("ParCee", "Parcee"));
    EXPECT_TRUE(iequals("", ""));
    EXPECT_FALSE(iequals("Code", "Code2"));
    EXPECT_FALSE(iequals("Code", "Cod"));
}

} // namespace
} // namespace synchro::db
