#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace synchro::devtools {

// Tiny Windows executables for tests and demo installations: valid PE headers and one
// resource section holding a version resource; no code.

struct VersionString {
    std::string key;
    std::string value; // UTF-8
};

struct VersionStringTable {
    std::uint16_t language = 0x040C;
    std::uint16_t code_page = 0x04E4;
    std::vector<VersionString> strings;
};

struct Translation {
    std::uint16_t language;
    std::uint16_t code_page;
};

struct PeImageLayout {
    std::vector<VersionStringTable> tables;
    // Entries of \VarFileInfo\Translation; none leaves VarFileInfo out.
    std::vector<Translation> translations;
    bool with_version_resource = true;
    bool pe32_plus = false;
};

std::vector<std::uint8_t> pe_image_bytes(const PeImageLayout& layout);

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// One string table under `language` and `code_page`, named by the only translation entry.
void write_pe_with_version(const std::filesystem::path& path,
                           const std::vector<VersionString>& strings,
                           std::uint16_t language = 0x040C, std::uint16_t code_page = 0x04E4);

// An executable whose "FileVersion" is `file_version`, as an installed product's.
void write_pe_with_version(const std::filesystem::path& path, const std::string& file_version);

} // namespace synchro::devtools
