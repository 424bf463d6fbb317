/*
 * Builds a minimal Windows executable in memory: PE headers, a single `.rsrc` section and no code,
 * then writes it to disk. `pe_image_bytes` asks `resource_section` for the section's bytes, then
 * lays out the headers around their size. `resource_section` nests three one-entry resource
 * directories and places the version resource that `version_resource` builds from `node` and
 * `text_node`. The fixed version numbers come from the first "FileVersion" string in the layout.
 * The `write_pe_with_version` helpers fill a `PeImageLayout` with one string table and its
 * matching translation.
 */
#include "lib/pe_writer.h"

#include "platform/codepage.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace synchro::devtools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes low byte first, and put32 writes two such halves, so every multi-byte field in the image
// is little-endian.
void put16(Bytes& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& out, std::size_t at, std::uint32_t v) {
    put16(out, at, static_cast<std::uint16_t>(v));
    put16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Grows the buffer by the field's width, then writes into the new tail.
void add16(Bytes& out, std::uint16_t v) {
    out.resize(out.size() + 2);
    put16(out, out.size() - 2, v);
}
void add32(Bytes& out, std::uint32_t v) {
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, v);
}
// Zero-fills up to the next multiple of 4: size 14 becomes 16, and 16 stays 16.
void pad4(Bytes& out) {
    out.resize((out.size() + 3) & ~std::size_t{3});
}
// Rounds up to a multiple of `to`: align(0x1A4, 0x200) is 0x200, align(0x200, 0x200) stays 0x200,
// and 0 stays 0.
std::uint32_t align(std::uint32_t value, std::uint32_t to) {
    return (value + to - 1) / to * to;
}

// Throws on text that is not UTF-8, so a bad key or value aborts the whole image before any file
// is written.
std::u16string utf16(const std::string& utf8) {
    auto units = platform::utf8_to_utf16(utf8);
    if (!units)
        throw std::invalid_argument("version resource text is not UTF-8: " + utf8);
    return *units;
}

enum class ValueType : std::uint16_t { Binary = 0, Text = 1 };

// One node of a version resource. Nodes are laid out at 4-byte boundaries of the resource, so
// padding relative to the node's start is padding relative to the resource.
Bytes node(const std::string& key, ValueType type, const Bytes& value, std::uint16_t value_length,
           const std::vector<Bytes>& children) {
    // The 6-byte header stays zero until the end, because its length covers key, value and
    // children, which are known only once appended. The length leaves out padding after the last
    // child; the parent's pad4 adds that before any next sibling.
    Bytes out(6);
    for (char16_t c : utf16(key) + u'\0')
        add16(out, c);
    pad4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        pad4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    put16(out, 0, static_cast<std::uint16_t>(out.size()));
    put16(out, 2, value_length);
    put16(out, 4, static_cast<std::uint16_t>(type));
    return out;
}

Bytes text_node(const VersionString& entry) {
    Bytes value;
    const std::u16string text = utf16(entry.value) + u'\0';
    for (char16_t c : text)
        add16(value, c);
    // A text value's length counts characters, its NUL included.
    return node(entry.key, ValueType::Text, value, static_cast<std::uint16_t>(text.size()), {});
}

// The four numbers of a dotted version, for the fixed part of the resource.
std::pair<std::uint32_t, std::uint32_t> packed_version(const PeImageLayout& layout) {
    std::uint32_t parts[4] = {};
    for (const auto& table : layout.tables) {
        for (const auto& entry : table.strings) {
            if (entry.key != "FileVersion")
                continue;
            std::size_t part = 0;
            for (char c : entry.value) {
                // Each dot moves to the next part and the fourth dot stops parsing, so "7.2.0.0.9"
                // keeps 7.2.0.0. Non-digits are skipped, and missing parts stay 0: "1.2" gives 1,
                // 2, 0, 0.
                if (c == '.' && ++part == 4)
                    break;
                if (c >= '0' && c <= '9')
                    parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
            }
            return {(parts[0] << 16) | (parts[1] & 0xFFFF), (parts[2] << 16) | (parts[3] & 0xFFFF)};
        }
    }
    // Without any FileVersion, the fixed part reports 0.0.0.0.
    return {0, 0};
}

Bytes version_resource(const PeImageLayout& layout) {
    const auto [ms, ls] = packed_version(layout);
    Bytes fixed;
    // Thirteen 32-bit words (52 bytes) in fixed-info order, starting with its signature. File and
    // product version both take the packed FileVersion.
    for (std::uint32_t v :
         {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
        add32(fixed, v);

    std::vector<Bytes> tables;
    for (const auto& table : layout.tables) {
        std::vector<Bytes> strings;
        for (const auto& entry : table.strings)
            strings.push_back(text_node(entry));
        char name[9];
        // The table's key is language then code page as eight hex digits: 0x040C and 0x04E4 give
        // "040C04E4", which fills `name` with its NUL.
        std::snprintf(name, sizeof name, "%04X%04X", table.language, table.code_page);
        tables.push_back(node(name, ValueType::Text, {}, 0, strings));
    }
    std::vector<Bytes> top;
    top.push_back(node("StringFileInfo", ValueType::Text, {}, 0, tables));
    // VarFileInfo exists only when translations are given. Its value length counts bytes, 4 per
    // pair, unlike text values, which count characters.
    if (!layout.translations.empty()) {
        Bytes pairs;
        for (const auto& t : layout.translations) {
            add16(pairs, t.language);
            add16(pairs, t.code_page);
        }
        const Bytes var = node("Translation", ValueType::Binary, pairs,
                               static_cast<std::uint16_t>(pairs.size()), {});
        top.push_back(node("VarFileInfo", ValueType::Text, {}, 0, {var}));
    }
    return node("VS_VERSION_INFO", ValueType::Binary, fixed,
                static_cast<std::uint16_t>(fixed.size()), top);
}

constexpr std::uint32_t FileAlignment = 0x200;
constexpr std::uint32_t SectionAlignment = 0x1000;
constexpr std::uint32_t ResourceRva = SectionAlignment;

// The resource tree: type 16 (version) -> name 1 -> the first table's language -> data.
Bytes resource_section(const PeImageLayout& layout) {
    Bytes out;
    if (!layout.with_version_resource) {
        // The root directory has zero entries, but pe_image_bytes still points the resource
        // directory at these 16 bytes.
        out.resize(16); // an empty root directory
        return out;
    }
    // Each directory is a 16-byte header plus one 8-byte entry (0x18 bytes), so the three land at
    // 0, 0x18 and 0x30. The 16-byte data entry lands at 0x48 and the version bytes at 0x58. These
    // offsets are hard-coded, so any change in size must shift them.
    const auto directory = [&](std::uint32_t id, std::uint32_t target) {
        // The 14 zero bytes cover characteristics, time stamp, version and the named-entry count.
        out.resize(out.size() + 14);
        add16(out, 1); // one entry named by number
        add32(out, id);
        add32(out, target);
    };
    // A set high bit marks the offset as another directory; without it, the offset points at a
    // data entry.
    constexpr std::uint32_t Subdirectory = 0x80000000u;
    // The language entry uses the first table's language; with no tables it is 0.
    const std::uint16_t language = layout.tables.empty() ? 0 : layout.tables.front().language;
    directory(16, Subdirectory | 0x18);
    directory(1, Subdirectory | 0x30);
    directory(language, 0x48);
    const Bytes version = version_resource(layout);
    // A data entry holds an RVA rather than a section offset, hence the section's 0x1000 plus
    // 0x58.
    add32(out, ResourceRva + 0x58);
    add32(out, static_cast<std::uint32_t>(version.size()));
    add32(out, 0);
    add32(out, 0);
    out.insert(out.end(), version.begin(), version.end());
    return out;
}

} // namespace

std::vector<std::uint8_t> pe_image_bytes(const PeImageLayout& layout) {
    const Bytes resources = resource_section(layout);
    const auto resource_size = static_cast<std::uint32_t>(resources.size());
    const std::uint32_t raw_size = align(resource_size, FileAlignment);

    // PE32+ widens the image base and the stack and heap sizes to 8 bytes. Both sizes include
    // sixteen 8-byte data directories.
    const std::uint16_t optional_size = layout.pe32_plus ? 240 : 224;
    // Headers take the first 0x200 bytes, and the section's raw data follows at FileAlignment.
    Bytes out(FileAlignment + raw_size);
    out[0] = 'M';
    out[1] = 'Z';
    constexpr std::size_t Pe = 0x40;
    // The offset at 0x3C tells loaders where the "PE\0\0" signature sits.
    put32(out, 0x3C, Pe);
    out[Pe] = 'P';
    out[Pe + 1] = 'E';
    put16(out, Pe + 4, layout.pe32_plus ? 0x8664 : 0x014C); // machine
    put16(out, Pe + 6, 1);                                  // sections
    put16(out, Pe + 20, optional_size);
    put16(out, Pe + 22, layout.pe32_plus ? 0x0022 : 0x0102); // executable image

    // The optional header follows the 4-byte signature and the 20-byte file header.
    const std::size_t opt = Pe + 24;
    put16(out, opt, layout.pe32_plus ? 0x20B : 0x10B);
    put32(out, opt + 8, raw_size); // initialised data
    put32(out, opt + 32, SectionAlignment);
    put32(out, opt + 36, FileAlignment);
    put16(out, opt + 40, 4); // operating system version
    put16(out, opt + 48, 4); // subsystem version
    // SizeOfImage covers the header page plus the section's pages: a 0x1A4-byte section gives raw
    // size 0x200 and image size 0x2000.
    put32(out, opt + 56, SectionAlignment + align(resource_size, SectionAlignment));
    put32(out, opt + 60, FileAlignment); // headers
    put16(out, opt + 68, 2);             // graphical subsystem
    std::size_t directories = 0;
    // Because PE32+ fields are wider, the directory count and the directories move 16 bytes later.
    // Writing these fields under the wrong branch corrupts the header.
    if (layout.pe32_plus) {
        put32(out, opt + 24, 0x40000000); // image base (low half)
        put32(out, opt + 72, 0x100000);   // stack reserve
        put32(out, opt + 80, 0x1000);     // stack commit
        put32(out, opt + 88, 0x100000);   // heap reserve
        put32(out, opt + 96, 0x1000);     // heap commit
        put32(out, opt + 108, 16);
        directories = opt + 112;
    } else {
        put32(out, opt + 28, 0x400000); // image base
        put32(out, opt + 72, 0x100000);
        put32(out, opt + 76, 0x1000);
        put32(out, opt + 80, 0x100000);
        put32(out, opt + 84, 0x1000);
        put32(out, opt + 92, 16);
        directories = opt + 96;
    }
    // Data directory index 2 is the resource table, 8 bytes per entry.
    put32(out, directories + 2 * 8, ResourceRva);
    put32(out, directories + 2 * 8 + 4, resource_size);

    // The section header follows the optional header, ending at 0x170 for PE32 and 0x180 for
    // PE32+, both inside the 0x200 header block.
    const std::size_t section = opt + optional_size;
    // The unlisted bytes are zero, padding the name to eight characters.
    const char name[8] = {'.', 'r', 's', 'r', 'c'};
    std::copy(name, name + 8, out.begin() + static_cast<std::ptrdiff_t>(section));
    put32(out, section + 8, resource_size);
    put32(out, section + 12, ResourceRva);
    put32(out, section + 16, raw_size);
    put32(out, section + 20, FileAlignment);
    put32(out, section + 36, 0x40000040); // initialised data, readable

    // Bytes past resource_size up to raw_size stay zero.
    std::copy(resources.begin(), resources.end(), out.begin() + FileAlignment);
    return out;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // A failed open or write leaves the stream failed, which the check below turns into an
    // exception.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void write_pe_with_version(const std::filesystem::path& path,
                           const std::vector<VersionString>& strings, std::uint16_t language,
                           std::uint16_t code_page) {
    PeImageLayout layout;
    // The translation repeats the table's pair, so VarFileInfo names exactly the one table
    // written.
    layout.tables.push_back({language, code_page, strings});
    layout.translations.push_back({language, code_page});
    write_bytes(path, pe_image_bytes(layout));
}

void write_pe_with_version(const std::filesystem::path& path, const std::string& file_version) {
    // Sets both FileVersion and ProductVersion, with the header's default language and code page.
    write_pe_with_version(path, {{"FileVersion", file_version}, {"ProductVersion", file_version}});
}

} // namespace synchro::devtools
