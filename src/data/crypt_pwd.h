#pragma once

#include <cstdint>
#include <string>

namespace synchro {

// Enciphers an SQL Server password into a printable text (64-character alphabet, no
// padding) and back. Texts are 8-bit (Windows-1252) byte strings. Never throws.
class TCryptPwd {
  public:
    static std::string Encrypt(const std::string& S, std::uint16_t Key);
    static std::string Decrypt(const std::string& S, std::uint16_t Key);
};

} // namespace synchro
