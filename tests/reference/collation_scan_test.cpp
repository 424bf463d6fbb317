// What the engine takes from the server about keys, checked against the server's own key
// equality under every collation Firebird ships for the character sets of company bases. The
// engine holds two keys for one when their bytes are equal once trailing blanks are dropped,
// and asks the server to group keys into classes to learn which company rows share theirs;
// together these must find every pair of keys that the key lines' "=" takes for one. The
// grouping alone does not: under a binary collation it keeps an empty key apart from a blank
// one in a table of a few hundred keys, though "=" takes them for one.

#include "db/firebird/firebird_backend.h"
#include "db/params.h"
#include "platform/codepage.h"
#include "reference_bases.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace synchro::test {
namespace {

// Every character of Windows-1252 from the blank up, as UTF-8, and a few spellings that some
// collations take for one letter.
std::vector<std::string> scanned_texts() {
    std::vector<std::string> texts = {"",   "ss", "SS", "ae", "AE", "th", "TH",
                                      "oe", "OE", "a ", "A-", "-a", "a-a"};
    for (int code = 0x20; code <= 0xFF; ++code) {
        const char byte = static_cast<char>(code);
        const std::string text = platform::cp1252_to_utf8(std::string(1, byte));
        if (!text.empty() && text != "?")
            texts.push_back(text);
    }
    return texts;
}

std::string literal(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

TEST(CollationScan, EveryKeyEqualityIsSeenByTheServersGroupingOrByTheBytes) {
    TempFolder folder("collation-scan");
    const auto base = folder.path() / "scan.fdb";
    create_base_from_sql(base, "");
    db::Connection connection;
    connect_firebird(connection, base);
    const auto collations =
        text_rows(connection, "SELECT TRIM(S.RDB$CHARACTER_SET_NAME), TRIM(C.RDB$COLLATION_NAME) "
                              "FROM RDB$COLLATIONS C JOIN RDB$CHARACTER_SETS S ON "
                              "S.RDB$CHARACTER_SET_ID = C.RDB$CHARACTER_SET_ID WHERE "
                              "S.RDB$CHARACTER_SET_NAME IN ('WIN1252', 'ISO8859_1', 'UTF8') "
                              "ORDER BY 1, 2");
    ASSERT_GT(collations.size(), 20u);
    const auto texts = scanned_texts();

    std::size_t equal_pairs = 0;
    std::size_t grouped_apart = 0;
    std::size_t refused_by_unique = 0;
    std::size_t collations_with_equalities = 0;
    for (std::size_t c = 0; c < collations.size(); ++c) {
        const std::string& charset = collations[c][0];
        const std::string& collation = collations[c][1];
        SCOPED_TRACE(charset + " " + collation);
        const std::string table = "SCAN" + std::to_string(c);
        const std::string unique = "UNIQUE" + std::to_string(c);
        const std::string column =
            " VARCHAR(4) CHARACTER SET " + charset + " COLLATE " + collation + ")";
        execute(connection, "CREATE TABLE " + table + " (ID INTEGER, K" + column);
        execute(connection, "CREATE TABLE " + unique + " (ID INTEGER, K" + column);
        execute(connection, "CREATE UNIQUE INDEX " + unique + "_K ON " + unique + " (K)");
        // A character the column's set lacks is left out, and so is a key the unique index
        // refuses.
        std::string script;
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (const auto& into : {table, unique})
                script += "EXECUTE BLOCK AS BEGIN INSERT INTO " + into + " VALUES (" +
                          std::to_string(i) + ", " + literal(texts[i]) +
                          "); WHEN ANY DO BEGIN END END;\n";
        db::firebird::run_script(connection, script);
        std::set<std::string> kept_unique;
        for (const auto& key : text_rows(connection, "SELECT ID FROM " + unique))
            kept_unique.insert(key[0]);

        // Per key, the first of its class as the server groups it; then every pair that "="
        // takes for one.
        std::map<std::string, std::string> grouped_at;
        for (const auto& key : text_rows(connection, "SELECT ID, MIN(ID) OVER (PARTITION BY K) "
                                                     "FROM " +
                                                         table))
            grouped_at[key[0]] = key[1];
        ASSERT_GT(grouped_at.size(), 150u);
        const auto equal = text_rows(connection, "SELECT A.ID, B.ID FROM " + table + " A JOIN " +
                                                     table + " B ON B.K = A.K AND B.ID > A.ID");
        std::size_t letters_alike = 0;
        for (const auto& pair : equal) {
            const std::string& a = texts.at(std::stoul(pair[0]));
            const std::string& b = texts.at(std::stoul(pair[1]));
            const bool alike = db::without_trailing_blanks(a) != db::without_trailing_blanks(b);
            letters_alike += alike;
            if (alike) {
                EXPECT_FALSE(kept_unique.count(pair[0]) && kept_unique.count(pair[1]))
                    << "\"" << a << "\" and \"" << b << "\" are one key, both under a unique index";
            }
            if (grouped_at[pair[0]] == grouped_at[pair[1]])
                continue;
            ++grouped_apart;
            EXPECT_EQ(db::without_trailing_blanks(a), db::without_trailing_blanks(b))
                << "\"" << a << "\" and \"" << b << "\" are one key, in two classes";
        }
        equal_pairs += letters_alike;
        refused_by_unique += grouped_at.size() - kept_unique.size();
        collations_with_equalities += letters_alike > 0;
        // A trailing blank never makes another key.
        for (const auto& key :
             text_rows(connection, "SELECT ID FROM " + table + " WHERE K <> K || ' '"))
            ADD_FAILURE() << "\"" << texts.at(std::stoul(key[0]))
                          << "\" differs from itself with a blank";
    }
    std::printf("%zu collations scanned over %zu texts: %zu of them take some letters for others, "
                "%zu pairs of texts other than by trailing blanks compared equal in all; %zu pairs "
                "grouped apart; %zu keys refused by unique indexes\n",
                collations.size(), texts.size(), collations_with_equalities, equal_pairs,
                grouped_apart, refused_by_unique);
}

} // namespace
} // namespace synchro::test
