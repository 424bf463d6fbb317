/*
 * Tests for IniFile built from text or read from a file. They cover how names match, key order,
 * defaults, quote handling, skipped lines and the encodings a file may use. Each read offers the
 * default "ERROR" so that a missing key can be told apart from an empty value.
 */
#include "platform/ini_file.h"
#include "support/demo_folder.h"

#include <gtest/gtest.h>

using synchro::platform::IniFile;
using synchro::test::TempFolder;
using synchro::test::write_file;

namespace {

TEST(IniFile, NamesCompareWithoutRegardToCaseIncludingAccentedLetters) {
    const auto ini = IniFile::from_text("[Society]\r\nCave du Port=c:\\bases\\port.gdb\r\n"
                                        "[SOCIÉTÉ ÉTÉ]\r\nMot=œuvre\r\n");
    // "SOCIETY" finds "[Society]" and "société été" finds "[SOCIÉTÉ ÉTÉ]", so case folding covers
    // accented letters. "societe ete" does not match, so the accents themselves still count.
    EXPECT_TRUE(ini.has_section("SOCIETY"));
    EXPECT_EQ(ini.read_string("society", "CAVE DU PORT", "ERROR"), "c:\\bases\\port.gdb");
    EXPECT_EQ(ini.read_string("société été", "mOT", "ERROR"), "œuvre");
    EXPECT_FALSE(ini.has_section("societe ete"));
}

TEST(IniFile, KeysComeInFileOrderNotAlphabetical) {
    const auto ini = IniFile::from_text("[society]\nZébulon=z\nalpha=a\nMaison B=b\n"
                                        "[other]\nx=1\n[SOCIETY]\nLate=l\n");
    // Keys under a header repeated in another case are added to the same list in file order: the
    // later [SOCIETY] puts "Late" after "Maison B".
    EXPECT_EQ(ini.keys("Society"),
              (std::vector<std::string>{"Zébulon", "alpha", "Maison B", "Late"}));
    EXPECT_TRUE(ini.keys("missing").empty());
}

TEST(IniFile, MissingKeyGivesDefaultWhileEmptyValueGivesEmptyText) {
    // Spaces and tabs around a value are trimmed. This leaves "Blank" empty and keeps the inner
    // spaces of "Set". A key with an empty value still counts for has_key.
    const auto ini =
        IniFile::from_text("[society]\nEmpty=\nBlank =   \t\nSet= value kept inside  \n");
    EXPECT_EQ(ini.read_string("society", "Absent", "ERROR"), "ERROR");
    EXPECT_EQ(ini.read_string("nosection", "Empty", "ERROR"), "ERROR");
    EXPECT_EQ(ini.read_string("society", "Empty", "ERROR"), "");
    EXPECT_EQ(ini.read_string("society", "Blank", "ERROR"), "");
    EXPECT_EQ(ini.read_string("society", "Set", "ERROR"), "value kept inside");
    EXPECT_TRUE(ini.has_key("society", "EMPTY"));
    EXPECT_FALSE(ini.has_key("society", "Absent"));
}

TEST(IniFile, OneMatchingPairOfQuotesIsDropped) {
    const struct {
        const char* line;
        const char* value;
    } cases[] = {
        {"k=\"quoted value\"", "quoted value"}, {"k='single'", "single"},
        {"k=\"mismatched'", "\"mismatched'"},   {"k=\"", "\""},
        {"k=a \"middle\" b", "a \"middle\" b"},
    };
    // Quotes are dropped only when the first and last characters are the same quote mark and two
    // of them exist. A lone '"', mismatched marks and quotes inside the value stay.
    for (const auto& c : cases) {
        const auto ini = IniFile::from_text(std::string("[s]\n") + c.line + "\n");
        EXPECT_EQ(ini.read_string("s", "k", "ERROR"), c.value) << c.line;
    }
}

TEST(IniFile, OddLinesAreSkippedAndFirstDuplicateWins) {
    const auto ini = IniFile::from_text("orphan=before any section\n"
                                        "[society]\n"
                                        "no equals sign here\n"
                                        "=value without key\n"
                                        "; a comment=not a key\n"
                                        "Dup=first\n"
                                        "dup=second\n"
                                        "Other=o\n"
                                        "\x01\x02\xff garbage\n"
                                        "[Cave du Port\n"
                                        "Server=sql01\n");
    // Only Dup and Other are listed. Lines without '=', with an empty key, starting with ';' or
    // made of stray bytes are skipped. The lowercase "dup" repeats Dup, so the first value stays.
    EXPECT_EQ(ini.keys("society"), (std::vector<std::string>{"Dup", "Other"}));
    EXPECT_EQ(ini.read_string("society", "DUP", "ERROR"), "first");
    // A key placed before the first header belongs to no section.
    EXPECT_EQ(ini.read_string("society", "orphan", "ERROR"), "ERROR");
    // The keys under a header without "]" are not the section's above.
    EXPECT_EQ(ini.read_string("Cave du Port", "Server", "ERROR"), "sql01");
}

TEST(IniFile, FileInWindows1252IsReadAsSuch) {
    TempFolder folder;
    // "Société=Cave €" in Windows-1252: é is 0xE9, € is 0x80.
    write_file(folder.path() / "Marlet.ini", "[society]\r\nSoci\xE9t\xE9=Cave \x80\r\n");
    // The bytes 0xE9 and 0x80 are not valid UTF-8, so the whole file is read as Windows-1252.
    // Afterwards, names and values are matched as UTF-8.
    const IniFile ini(folder.path() / "Marlet.ini");
    EXPECT_EQ(ini.keys("society"), std::vector<std::string>{"Société"});
    EXPECT_EQ(ini.read_string("SOCIETY", "SOCIÉTÉ", "ERROR"), "Cave €");
}

TEST(IniFile, FileInUtf8WithByteOrderMarkIsReadAsUtf8) {
    TempFolder folder;
    write_file(folder.path() / "Marlet.ini", "\xEF\xBB\xBF[society]\nSociété=Cave €\n");
    const IniFile ini(folder.path() / "Marlet.ini");
    EXPECT_TRUE(ini.has_section("society"));
    EXPECT_EQ(ini.read_string("society", "Société", "ERROR"), "Cave €");
}

// Notepad's "Unicode" and "Unicode big endian": UTF-16 with a byte-order mark.
TEST(IniFile, FileInUtf16WithByteOrderMarkIsRead) {
    const std::u16string text = u"[society]\r\nSociété=Cave €\r\nAutre=\"B\"\r\n";
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big endian" : "little endian");
        std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        // Each UTF-16 unit is split into two bytes: high byte first after FE FF, low byte first
        // after FF FE. This builds both byte orders from one text.
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += big_endian ? std::string{high, low} : std::string{low, high};
        }
        TempFolder folder;
        write_file(folder.path() / "Marlet.ini", bytes);
        const IniFile ini(folder.path() / "Marlet.ini");
        EXPECT_EQ(ini.keys("society"), (std::vector<std::string>{"Société", "Autre"}));
        EXPECT_EQ(ini.read_string("SOCIETY", "SOCIÉTÉ", "ERROR"), "Cave €");
        // The quotes around B are stripped after decoding, so quote handling is the same for
        // UTF-16 files.
        EXPECT_EQ(ini.read_string("society", "autre", "ERROR"), "B");
    }
}

TEST(IniFile, MissingFileReadsAsEmpty) {
    TempFolder folder;
    // Building from an absent path succeeds and gives an ini with no sections.
    const IniFile ini(folder.path() / "absent.ini");
    EXPECT_FALSE(ini.has_section("society"));
    EXPECT_TRUE(ini.keys("society").empty());
    EXPECT_EQ(ini.read_string("society", "x", "ERROR"), "ERROR");
}

TEST(IniFile, EmptySectionExistsButHasNoKeys) {
    const auto ini = IniFile::from_text("[society]\n[password]\nA=INTERBASE\n");
    EXPECT_TRUE(ini.has_section("society"));
    EXPECT_TRUE(ini.keys("society").empty());
}

} // namespace
