/*
 * Checks TCryptPwd's two functions. A byte string and a 16-bit key give a text over the 64
 * characters A–Z, a–z, 0–9, '+' and '/', and Decrypt with the same key gives the bytes back. Known
 * values pin the cipher itself, and random round trips cover lengths and keys. The remaining tests
 * pin the text length, how a lone trailing character and foreign characters are read, and that
 * another key gives other bytes of the same length.
 */
#include "data/crypt_pwd.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

using synchro::TCryptPwd;

namespace {

// Any byte values, zero included, so the cipher is tested on binary input and not only on text.
std::string random_bytes(std::mt19937& rng, std::size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(length, '\0');
    for (auto& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

// The 64 characters the enciphered text may use.
bool in_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

// Values worked out by hand from the cipher's definition; they pin the constants and the key
// chaining, which a round trip alone cannot (both directions could share one mistake).
TEST(CryptPwd, EnciphersKnownValues) {
    struct Case {
        std::string plain;
        std::uint16_t key;
        std::string text;
    };
    const Case cases[] = {
        {"secret", 12345, "DBKMc/8a"},
        {"Mot de passe \xe9", 0, "NBQMFfiAoZLBR1Hh32A"},
        {std::string("\x00\xff", 2), 65535, "/fN"},
        {"sa", 1, "zNI"},
    };
    // Each case is checked in both directions, so Decrypt is pinned by the same values.
    for (const auto& c : cases) {
        EXPECT_EQ(TCryptPwd::Encrypt(c.plain, c.key), c.text) << c.plain;
        EXPECT_EQ(TCryptPwd::Decrypt(c.text, c.key), c.plain) << c.text;
    }
}

TEST(CryptPwd, RoundTripsAnyBytesAndKey) {
    // A fixed seed makes a failing length and key come out the same on every run.
    std::mt19937 rng(20240305);
    std::uniform_int_distribution<int> key(0, 65535);
    // Lengths 0 to 300 cover every remainder of a division by 3 many times, each with its own key.
    for (std::size_t length = 0; length <= 300; ++length) {
        const auto plain = random_bytes(rng, length);
        const auto k = static_cast<std::uint16_t>(key(rng));
        const auto text = TCryptPwd::Encrypt(plain, k);
        ASSERT_EQ(TCryptPwd::Decrypt(text, k), plain) << "length " << length << " key " << k;
        for (char c : text)
            ASSERT_TRUE(in_alphabet(c)) << "length " << length;
    }

    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte += static_cast<char>(b);
    // Keys at both ends of the 16-bit range and on either side of a byte boundary, tried on all
    // 256 byte values.
    for (std::uint16_t k : {0, 1, 255, 256, 52845, 65535})
        EXPECT_EQ(TCryptPwd::Decrypt(TCryptPwd::Encrypt(every_byte, k), k), every_byte);

    // 65535 bytes make exactly 21845 full groups of 3, each written as 4 characters.
    const auto longest = random_bytes(rng, 65535);
    const auto text = TCryptPwd::Encrypt(longest, 4321);
    EXPECT_EQ(text.size(), 87380u); // 21845 groups of 3 bytes
    EXPECT_EQ(TCryptPwd::Decrypt(text, 4321), longest);
}

TEST(CryptPwd, TextLengthFollowsByteGroups) {
    // Each full group of 3 bytes gives 4 characters, one left-over byte 2 more and two left-over
    // bytes 3 more: 'abcd' gives 4 + 2 = 6 and 'abcdefg' gives 8 + 2 = 10.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0}, {"a", 2}, {"ab", 3}, {"abc", 4}, {"abcd", 6}, {"abcdef", 8}, {"abcdefg", 10}};
    for (const auto& [plain, length] : cases)
        EXPECT_EQ(TCryptPwd::Encrypt(plain, 777).size(), length) << plain;
    EXPECT_EQ(TCryptPwd::Decrypt("", 777), "");
}

TEST(CryptPwd, LoneTrailingCharacterIsIgnored) {
    // A single character carries too few bits for a byte, so one extra character after full groups
    // adds nothing, whatever it is.
    const auto text = TCryptPwd::Encrypt("abc", 99);
    ASSERT_EQ(text.size(), 4u);
    for (char extra : {'A', 'z', '/', '#'})
        EXPECT_EQ(TCryptPwd::Decrypt(text + extra, 99), "abc") << extra;
    EXPECT_EQ(TCryptPwd::Decrypt("Q", 99), "");
}

TEST(CryptPwd, CharactersOutsideTheAlphabetCountAsZero) {
    // '=' and '!' are not in the alphabet: they read as 'A', the character of value 0.
    EXPECT_EQ(TCryptPwd::Decrypt("=!", 5), TCryptPwd::Decrypt("AA", 5));
    EXPECT_EQ(TCryptPwd::Decrypt("b=Z\xe9", 5), TCryptPwd::Decrypt("bAZA", 5));
    // Five characters read as four plus a lone one and give 3 bytes, even when none is in the
    // alphabet.
    EXPECT_EQ(TCryptPwd::Decrypt(std::string("\x00\xff\x80 \n", 5), 5).size(), 3u);
}

TEST(CryptPwd, WrongKeyGivesOtherBytes) {
    const std::string plain = "MotDePasse2024";
    const auto text = TCryptPwd::Encrypt(plain, 1000);
    // Neighbouring keys and the ends of the range; the decoded length never depends on the key.
    for (std::uint16_t other : {0, 999, 1001, 1256, 65535}) {
        const auto wrong = TCryptPwd::Decrypt(text, other);
        EXPECT_EQ(wrong.size(), plain.size());
        EXPECT_NE(wrong, plain) << other;
    }
}
