#include "data/crypt_pwd.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace synchro {

namespace {

// The ini files already hold passwords made with these: changing them makes every stored
// "PasswordC" unreadable.
constexpr std::uint32_t Multiplier = 52845;
constexpr std::uint32_t Addend = 22719;

constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both directions chain the key on the enciphered byte, so one step serves both.
std::uint16_t next_key(std::uint16_t key, unsigned char enciphered) {
    return static_cast<std::uint16_t>((key + enciphered) * Multiplier + Addend);
}

unsigned char high_byte(std::uint16_t key) {
    return static_cast<unsigned char>(key >> 8);
}

std::string encipher(const std::string& plain, std::uint16_t key) {
    std::string out(plain.size(), '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto c =
            static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ high_byte(key));
        out[i] = static_cast<char>(c);
        key = next_key(key, c);
    }
    return out;
}

std::string decipher(const std::string& enciphered, std::uint16_t key) {
    std::string out(enciphered.size(), '\0');
    for (std::size_t i = 0; i < enciphered.size(); ++i) {
        const auto c = static_cast<unsigned char>(enciphered[i]);
        out[i] = static_cast<char>(c ^ high_byte(key));
        key = next_key(key, c);
    }
    return out;
}

// Bytes to text: each group of 1, 2 or 3 bytes gives 2, 3 or 4 characters, lowest bits first.
std::string to_text(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < count; ++j)
            v |= std::uint32_t{static_cast<unsigned char>(bytes[i + j])} << (8 * j);
        for (std::size_t j = 0; j < count + 1; ++j)
            text += Alphabet[(v >> (6 * j)) & 0x3F];
    }
    return text;
}

constexpr std::array<unsigned char, 256> make_values() {
    std::array<unsigned char, 256> values{}; // characters outside the alphabet count as 0
    for (std::size_t i = 0; i < Alphabet.size(); ++i)
        values[static_cast<unsigned char>(Alphabet[i])] = static_cast<unsigned char>(i);
    return values;
}
constexpr auto Values = make_values();

// Text to bytes: a group of 2, 3 or 4 characters gives 1, 2 or 3 bytes; a lone last
// character carries too few bits for a byte and is dropped.
std::string from_text(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::size_t count = std::min<std::size_t>(4, text.size() - i);
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < count; ++j)
            v |= std::uint32_t{Values[static_cast<unsigned char>(text[i + j])]} << (6 * j);
        for (std::size_t j = 0; j + 1 < count; ++j)
            bytes += static_cast<char>((v >> (8 * j)) & 0xFF);
    }
    return bytes;
}

} // namespace

std::string TCryptPwd::Encrypt(const std::string& S, std::uint16_t Key) {
    return to_text(encipher(S, Key));
}

std::string TCryptPwd::Decrypt(const std::string& S, std::uint16_t Key) {
    return decipher(from_text(S), Key);
}

} // namespace synchro
