/*
 * Finds one string in a Windows executable's version resource using plain file reads. FileBytes
 * gives bounded reads of the file; read_layout takes the section table and the resource
 * directory's address from the PE headers, locate maps image addresses to file offsets, and
 * resource_entry walks the resource tree from type to name to language down to the version data.
 * VersionResource then parses that data as nested blocks, and file_version_string follows
 * VarFileInfo\Translation to choose the StringFileInfo table and the key. A failure at any step
 * yields nullopt, which the public call turns into "".
 */
#include "platform/codepage.h"
#include "platform/version_info.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

// Reads the version resource of a Windows executable without Windows: the PE headers lead to
// the resource directory, whose version entry is walked as the Windows version calls do. Every
// offset comes from the file itself, so every read is checked against what is really there.
namespace synchro::platform {
namespace {

// Type 16 is the version resource type; HighBit marks a directory entry whose target is a
// subdirectory, or whose name is a string rather than a numeric id.
constexpr std::uint16_t ResourceTypeVersion = 16;
constexpr std::uint32_t HighBit = 0x80000000u;
// The root block's length is a 16-bit field: nothing of the version resource lies beyond.
constexpr std::size_t VersionResourceLimit = 0x10000;

// Little-endian reads at p with no bounds check: callers make sure the bytes exist.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

class FileBytes {
  public:
    // size_ stays 0 when the file cannot be opened or its size cannot be told, so every later read
    // fails.
    explicit FileBytes(const std::filesystem::path& path) : in_(path, std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            const auto end = in_.tellg();
            size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
        }
    }

    std::uint64_t size() const { return size_; }

    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t count) {
        // Written as count > size_ - offset so that offset + count cannot overflow; with size 100,
        // offset 90 and count 16 the read is refused.
        if (offset > size_ || count > size_ - offset)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        // Clears any end-of-file or failure state left by an earlier read so that the seek takes
        // effect.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count)))
            return std::nullopt;
        return bytes;
    }

    std::optional<std::uint32_t> u32(std::uint64_t offset) {
        const auto bytes = read(offset, 4);
        return bytes ? std::optional(le32(bytes->data())) : std::nullopt;
    }

  private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

struct Section {
    std::uint32_t virtual_address;
    std::uint32_t raw_size;
    std::uint32_t raw_offset;
};

// Where an address of the loaded image lies in the file, and how many bytes follow it there.
struct FileSpan {
    std::uint64_t offset;
    std::uint64_t length;
};

// Finds the section whose file data holds rva. Example: a section at virtual 0x3000 with raw
// offset 0x1200 and raw size 0x800 maps rva 0x3100 to file offset 0x1300 with 0x700 bytes left.
// Addresses past raw_size are not stored in the file and give nothing.
std::optional<FileSpan> locate(const std::vector<Section>& sections, std::uint32_t rva) {
    for (const Section& s : sections) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size)
            return FileSpan{std::uint64_t{s.raw_offset} + (rva - s.virtual_address),
                            std::uint64_t{s.raw_size} - (rva - s.virtual_address)};
    }
    return std::nullopt;
}

// What read_version_resource needs from the headers: the section table for mapping addresses, and
// the resource directory's address.
struct ImageLayout {
    std::vector<Section> sections;
    std::uint32_t resource_rva = 0;
};

std::optional<ImageLayout> read_layout(FileBytes& file) {
    const auto dos = file.read(0, 64);
    // The DOS header must start with MZ; its 32-bit field at 0x3C gives the file offset of the PE
    // signature.
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
        return std::nullopt;
    const std::uint64_t pe = le32(dos->data() + 0x3C);
    const auto header = file.read(pe, 24);
    if (!header || std::string_view(reinterpret_cast<const char*>(header->data()), 4) !=
                       std::string_view("PE\0\0", 4))
        return std::nullopt;
    // The COFF header follows the 4-byte signature, with the section count at its offset 2 and the
    // optional header's size at its offset 16.
    const std::uint16_t section_count = le16(header->data() + 6);
    const std::uint16_t optional_size = le16(header->data() + 20);
    const auto optional = file.read(pe + 24, optional_size);
    // The optional header needs at least its 2-byte magic, which tells PE32 from PE32+.
    if (!optional || optional_size < 2)
        return std::nullopt;

    std::size_t count_at = 0;
    // The data directory count sits at 92 in PE32 and at 108 in PE32+, where the image base and
    // the stack and heap sizes are 64-bit; the directories follow the count.
    switch (le16(optional->data())) {
    case 0x10B: // PE32
        count_at = 92;
        break;
    case 0x20B: // PE32+
        count_at = 108;
        break;
    default:
        return std::nullopt;
    }
    constexpr std::size_t ResourceDirectory = 2;
    const std::size_t directories_at = count_at + 4;
    // Each directory entry is 8 bytes (address, size) and the resource directory has index 2, so
    // in PE32 its entry lies at 96 + 16 = 112, and in PE32+ at 128.
    const std::size_t resource_at = directories_at + ResourceDirectory * 8;
    // Refused when the header is too short to hold the resource entry, or when the image declares
    // at most two directories and so has no resource directory.
    if (optional->size() < resource_at + 8 ||
        le32(optional->data() + count_at) <= ResourceDirectory)
        return std::nullopt;

    ImageLayout layout;
    layout.resource_rva = le32(optional->data() + resource_at);
    if (layout.resource_rva == 0)
        return std::nullopt;
    // Section headers are 40 bytes each and follow the optional header; from each, only the
    // virtual address (offset 12), raw size (16) and raw offset (20) are kept.
    const auto table = file.read(pe + 24 + optional_size, std::uint64_t{section_count} * 40);
    if (!table)
        return std::nullopt;
    for (std::size_t i = 0; i < section_count; ++i) {
        const std::uint8_t* entry = table->data() + i * 40;
        layout.sections.push_back({le32(entry + 12), le32(entry + 16), le32(entry + 20)});
    }
    return layout;
}

// One level of the resource tree: the entry with `id`, or the first entry when no id is
// asked. Answers the entry's target, relative to the start of the resource tree.
std::optional<std::uint32_t> resource_entry(FileBytes& file, const FileSpan& tree,
                                            std::uint32_t directory,
                                            std::optional<std::uint16_t> id) {
    // A directory is a 16-byte header followed by 8-byte entries: named entries first, then
    // numeric ids, with their counts at header offsets 12 and 14.
    if (directory > tree.length || tree.length - directory < 16)
        return std::nullopt;
    const auto head = file.read(tree.offset + directory, 16);
    if (!head)
        return std::nullopt;
    const std::uint32_t named = le16(head->data() + 12);
    const std::uint32_t total = named + le16(head->data() + 14);
    // The entries must fit in the tree's span before any are read; counting in whole 8-byte
    // entries keeps the check free of overflow.
    if ((tree.length - directory - 16) / 8 < total)
        return std::nullopt;
    const auto entries = file.read(tree.offset + directory + 16, std::uint64_t{total} * 8);
    // An empty directory has no entry to follow.
    if (!entries || total == 0)
        return std::nullopt;
    // With no id asked, the first entry is taken, named or not, so at the name and language levels
    // whichever resource and language come first are used.
    if (!id)
        return le32(entries->data() + 4);
    // Only the id entries are searched; a name with HighBit set is a string name and never a
    // numeric id.
    for (std::uint32_t i = named; i < total; ++i) {
        const std::uint8_t* entry = entries->data() + i * 8;
        const std::uint32_t name = le32(entry);
        if (!(name & HighBit) && name == *id)
            return le32(entry + 4);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> read_version_resource(FileBytes& file) {
    const auto layout = read_layout(file);
    if (!layout)
        return std::nullopt;
    const auto tree = locate(layout->sections, layout->resource_rva);
    if (!tree)
        return std::nullopt;

    // Type, then name, then language; the first two lead to directories, the last to data.
    const auto by_type = resource_entry(file, *tree, 0, ResourceTypeVersion);
    // The type and name targets must be subdirectories (HighBit set); their low 31 bits give the
    // offset within the tree.
    if (!by_type || !(*by_type & HighBit))
        return std::nullopt;
    const auto by_name = resource_entry(file, *tree, *by_type & ~HighBit, std::nullopt);
    if (!by_name || !(*by_name & HighBit))
        return std::nullopt;
    const auto by_language = resource_entry(file, *tree, *by_name & ~HighBit, std::nullopt);
    // The language target must be a data entry, not a directory, and its 16 bytes must lie inside
    // the tree.
    if (!by_language || (*by_language & HighBit) || *by_language > tree->length ||
        tree->length - *by_language < 16)
        return std::nullopt;

    const auto data_entry = file.read(tree->offset + *by_language, 16);
    if (!data_entry)
        return std::nullopt;
    // The data entry holds an image address, not a tree offset, so it goes through the section
    // table again; the size at offset 4 is capped by what the section stores in the file and by
    // the 64 KiB limit.
    const auto data = locate(layout->sections, le32(data_entry->data()));
    if (!data)
        return std::nullopt;
    const std::uint64_t size =
        std::min<std::uint64_t>({le32(data_entry->data() + 4), data->length, VersionResourceLimit});
    return file.read(data->offset, size);
}

// One node of the version resource: length, value length, type, key, value, children.
struct Block {
    // Offsets here index the resource bytes; end is clipped to the parent's limit while next
    // follows the declared length, so next can lie beyond end.
    std::size_t next; // where the following sibling starts
    std::size_t end;  // end of this block's bytes
    std::u16string key;
    std::uint16_t value_length;
    std::size_t value_at; // the value's bytes: [value_at, value_end)
    std::size_t value_end;
    std::size_t children_at;
};

// Blocks, values and children start on 4-byte boundaries: align4(13) is 16, and align4(16) stays
// 16.
constexpr std::size_t align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

class VersionResource {
  public:
    explicit VersionResource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The root spans the whole resource; its key is not checked.
    std::optional<Block> root() const { return block_at(0, bytes_.size()); }

    std::optional<Block> child(const Block& parent, std::u16string_view name) const {
        // Children run from children_at to the parent's end; a malformed child ends the search
        // instead of being skipped.
        for (std::size_t at = parent.children_at; at < parent.end;) {
            const auto block = block_at(at, parent.end);
            if (!block)
                return std::nullopt;
            if (same_name(block->key, name))
                return block;
            at = block->next;
        }
        return std::nullopt;
    }

    // No bounds check: callers pass offsets whose two bytes lie inside the resource.
    std::uint16_t u16(std::size_t at) const { return le16(bytes_.data() + at); }

  private:
    std::optional<Block> block_at(std::size_t at, std::size_t limit) const {
        // A block needs its 6-byte header (length, value length, type) before limit.
        if (at > limit || limit - at < 6)
            return std::nullopt;
        const std::size_t length = u16(at);
        // A length under 6 cannot hold the header; refusing it also makes next move forward, so
        // the walk in child always advances.
        if (length < 6)
            return std::nullopt;
        Block block;
        block.end = std::min(at + length, limit);
        block.next = align4(at + length);
        block.value_length = u16(at + 2);
        // Type 1 marks a text value whose length counts 16-bit units; otherwise the length counts
        // bytes.
        const bool text = u16(at + 4) == 1;

        std::size_t pos = at + 6;
        // The key is a NUL-terminated UTF-16 string; a key with no terminator before end rejects
        // the block.
        for (;; pos += 2) {
            if (pos + 2 > block.end)
                return std::nullopt;
            const std::uint16_t unit = u16(pos);
            if (unit == 0)
                break;
            block.key += static_cast<char16_t>(unit);
        }
        // Example: a block at 0 with the 11-unit key "Translation" has the key's NUL at 28, so its
        // value starts at align4(30) = 32. Value bytes are clipped to the block's end.
        block.value_at = std::min(align4(pos + 2), block.end);
        const std::size_t value_bytes = std::size_t{block.value_length} * (text ? 2 : 1);
        block.value_end = std::min(block.value_at + value_bytes, block.end);
        block.children_at = align4(block.value_end);
        return block;
    }

    // Entry names match without regard to ASCII case, as the Windows lookup does.
    static bool same_name(std::u16string_view a, std::u16string_view b) {
        // Only A to Z are folded; every other unit compares exactly.
        const auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
        };
        // The four-iterator std::equal also requires the two lengths to be equal.
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
    }

    std::vector<std::uint8_t> bytes_;
};

std::u16string ascii_to_utf16(std::string_view text) {
    std::u16string out;
    for (char c : text)
        out += static_cast<char16_t>(static_cast<unsigned char>(c) < 0x80 ? c : 0xFFFF);
    return out;
}

} // namespace

std::string file_version_string(const std::filesystem::path& file, const std::string& key) {
    FileBytes bytes(file);
    auto resource = read_version_resource(bytes);
    if (!resource)
        return {};
    const VersionResource version(std::move(*resource));
    const auto root = version.root();
    if (!root)
        return {};

    const auto var_info = version.child(*root, u"VarFileInfo");
    const auto translation = var_info ? version.child(*var_info, u"Translation") : std::nullopt;
    // Translation's value holds pairs of 16-bit language and code page; the first pair needs 4
    // bytes.
    if (!translation || translation->value_end - translation->value_at < 4)
        return {};
    std::array<char, 9> table_name{};
    // Language 0x0409 with code page 0x04B0 gives the table name "040904B0".
    std::snprintf(table_name.data(), table_name.size(), "%04X%04X",
                  version.u16(translation->value_at), version.u16(translation->value_at + 2));

    const auto string_info = version.child(*root, u"StringFileInfo");
    const auto table =
        string_info ? version.child(*string_info, ascii_to_utf16(table_name.data())) : std::nullopt;
    const auto entry = table ? version.child(*table, ascii_to_utf16(key)) : std::nullopt;
    // A declared value length of zero gives "", just as a missing entry does.
    if (!entry || entry->value_length == 0)
        return {};

    std::u16string value;
    // Reads from value_at up to the first NUL or the block's end, whichever comes first, then
    // converts the UTF-16 units to UTF-8.
    for (std::size_t at = entry->value_at; at + 2 <= entry->end && version.u16(at) != 0; at += 2)
        value += static_cast<char16_t>(version.u16(at));
    return utf16_to_utf8(value);
}

} // namespace synchro::platform
