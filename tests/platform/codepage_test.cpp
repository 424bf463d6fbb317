/*
 * Unit tests for the Windows-1252 and UTF-8 conversions and the text-file decoder. Each test
 * compares exact expected text, so a change to any mapping fails on the row that differs.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using namespace synchro::platform;

namespace {

TEST(Codepage, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // The counter is an int so that it can reach 256 and end the loop; a char or unsigned char
    // counter would wrap around and never stop.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = cp1252_to_utf8(all);
    EXPECT_TRUE(is_valid_utf8(utf8));
    // Getting the input back unchanged shows that no byte was lost, including NUL and 0x80 to
    // 0x9F.
    EXPECT_EQ(utf8_to_cp1252(utf8), all);
}

TEST(Codepage, HighControlRangeMapsToWindowsCharacters) {
    const struct {
        unsigned char byte;
        const char* utf8;
    } cases[] = {
        {0x80, "€"},        {0x81, "\xC2\x81"}, {0x82, "‚"}, {0x83, "ƒ"},
        {0x84, "„"},        {0x85, "…"},        {0x86, "†"}, {0x87, "‡"},
        {0x88, "ˆ"},        {0x89, "‰"},        {0x8A, "Š"}, {0x8B, "‹"},
        {0x8C, "Œ"},        {0x8D, "\xC2\x8D"}, {0x8E, "Ž"}, {0x8F, "\xC2\x8F"},
        {0x90, "\xC2\x90"}, {0x91, "‘"},        {0x92, "’"}, {0x93, "“"},
        {0x94, "”"},        {0x95, "•"},        {0x96, "–"}, {0x97, "—"},
        {0x98, "˜"},        {0x99, "™"},        {0x9A, "š"}, {0x9B, "›"},
        {0x9C, "œ"},        {0x9D, "\xC2\x9D"}, {0x9E, "ž"}, {0x9F, "Ÿ"},
        {0xA0, "\xC2\xA0"}, {0xE9, "é"},        {0xFF, "ÿ"},
    };
    // Each row is checked in both directions, so the table also requires the mapping to be
    // one-to-one over these bytes. The byte is streamed in hex so that a failure names it.
    for (const auto& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(cp1252_to_utf8(byte), c.utf8) << std::hex << int(c.byte);
        EXPECT_EQ(utf8_to_cp1252(c.utf8), byte) << std::hex << int(c.byte);
    }
}

TEST(Codepage, CharactersOutsideTheCodePageAndBrokenSequencesBecomeQuestionMarks) {
    const struct {
        const char* utf8;
        const char* cp1252;
    } cases[] = {
        {"日本", "??"},
        {"a\xC2\x80z", "a?z"},       // U+0080 has no Windows-1252 byte
        {"\xE9t\xE9", "?t?"},        // Windows-1252 bytes, not UTF-8
        {"\xC3", "?"},               // cut sequence
        {"\xC0\xAF", "??"},          // overlong
        {"\xED\xA0\x80", "???"},     // surrogate
        {"\xF4\x90\x80\x80", "????"} // beyond U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252) << c.utf8;
}

TEST(Codepage, ValidityOfUtf8) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("Société €𝄞"));
    for (const char* bad :
         {"\xE9", "\xC3", "\xE2\x82", "\xC0\x80", "\xED\xBF\xBF", "\x80", "\xF8\x88\x80\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

// Valid UTF-8 is kept as it is, minus a leading UTF-8 mark. Otherwise the text is read as
// Windows-1252, so the stray 0x80 makes the whole line read that way.
TEST(Codepage, TextFilesAreUtf8WhenValidElseWindows1252) {
    EXPECT_EQ(decode_text_file("\xEF\xBB\xBFSoci\xC3\xA9t\xC3\xA9"), "Société");
    EXPECT_EQ(decode_text_file("Soci\xC3\xA9t\xC3\xA9"), "Société");
    EXPECT_EQ(decode_text_file("Soci\xE9t\xE9 \x80"), "Société €");
    EXPECT_EQ(decode_text_file(""), "");
}

TEST(Codepage, TextFilesWithAUtf16ByteOrderMarkAreUtf16) {
    using namespace std::string_literals;
    // "é€😀" in each byte order: a letter, a character outside Latin-1, a surrogate pair.
    EXPECT_EQ(decode_text_file("\xFF\xFE\xE9\x00\xAC\x20\x3D\xD8\x00\xDE"s), "é€😀");
    EXPECT_EQ(decode_text_file("\xFE\xFF\x00\xE9\x20\xAC\xD8\x3D\xDE\x00"s), "é€😀");
    // An odd last byte is not a character; a lone surrogate becomes the replacement mark.
    EXPECT_EQ(decode_text_file("\xFF\xFE"
                               "a\x00"
                               "b"s),
              "a");
    EXPECT_EQ(decode_text_file("\xFF\xFE\x3D\xD8x\x00"s), "\xEF\xBF\xBDx");
    // A UTF-16 mark with nothing after it decodes to empty text rather than failing.
    EXPECT_EQ(decode_text_file("\xFF\xFE"s), "");
}

} // namespace
