#include "platform/ini_file.h"

#include "platform/codepage.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

// Debian's SimpleIni compiles its members only for its own typedefs; this file instantiates
// them for the comparator below.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace synchro::platform {
namespace {

// Lower case of the letters that Windows-1252 holds, so that "[SOCIÉTÉ]" and "[Société]" name
// the same section, as they do for the Windows profile calls.
char32_t fold_case(char32_t cp) {
    if ((cp >= U'A' && cp <= U'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
        return cp + 0x20;
    switch (cp) {
    case 0x0152: // Œ
    case 0x0160: // Š
    case 0x017D: // Ž
        return cp + 1;
    case 0x0178: // Ÿ
        return 0xFF;
    default:
        return cp;
    }
}

// Reads one code point; a byte that does not start a well-formed sequence stands for itself.
char32_t next_folded(const char*& p) {
    const auto lead = static_cast<std::uint8_t>(*p);
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<std::uint8_t>(p[i]);
        if ((b & 0xC0) != 0x80) {
            ++p;
            return lead;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    p += extra + 1;
    return fold_case(cp);
}

struct IniNameLess {
    bool operator()(const char* left, const char* right) const {
        while (*left && *right) {
            const char32_t l = next_folded(left);
            const char32_t r = next_folded(right);
            if (l != r)
                return l < r;
        }
        return *right != 0;
    }
};

using Store = CSimpleIniTempl<char, IniNameLess, SI_ConvertA<char>>;

// GetPrivateProfileString drops one pair of matching quotes around a value.
std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// A header line that lacks its "]" still opens a section, named by the rest of the line:
// the keys below it must not be taken for keys of the section above.
std::string close_section_headers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + start, end - start);
        out += line;
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line[first] == '[' &&
            line.find(']') == std::string_view::npos) {
            while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
                out.pop_back();
            out += "]\n";
        }
        start = end;
    }
    return out;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

struct IniFile::Impl {
    // Duplicate keys are kept so that the first one in the file wins, as on Windows.
    Store store{/*a_bIsUtf8=*/true, /*a_bMultiKey=*/true, /*a_bMultiLine=*/false};

    void load(const std::string& bytes) {
        const std::string text = close_section_headers(decode_text_file(bytes));
        if (store.LoadData(text.data(), text.size()) < 0)
            store.Reset();
    }
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}

IniFile::IniFile(const std::filesystem::path& path) : IniFile() {
    impl_->load(read_bytes(path));
}

IniFile::~IniFile() = default;
IniFile::IniFile(IniFile&&) noexcept = default;
IniFile& IniFile::operator=(IniFile&&) noexcept = default;

IniFile IniFile::from_text(const std::string& text) {
    IniFile ini;
    ini.impl_->load(text);
    return ini;
}

bool IniFile::has_section(const std::string& section) const {
    return impl_->store.GetSection(section.c_str()) != nullptr;
}

bool IniFile::has_key(const std::string& section, const std::string& key) const {
    return impl_->store.KeyExists(section.c_str(), key.c_str());
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
    Store::TNamesDepend names;
    impl_->store.GetAllKeys(section.c_str(), names);
    names.sort(Store::Entry::LoadOrder());
    std::vector<std::string> result;
    result.reserve(names.size());
    for (const auto& name : names)
        result.emplace_back(name.pItem);
    return result;
}

std::string IniFile::read_string(const std::string& section, const std::string& key,
                                 const std::string& default_value) const {
    const Store::TKeyVal* entries = impl_->store.GetSection(section.c_str());
    if (!entries)
        return default_value;
    const auto [first, last] = entries->equal_range(Store::Entry(key.c_str()));
    if (first == last)
        return default_value;
    // Equal keys are stored in insertion order, so the first is the one nearest the top.
    return unquote(first->second ? first->second : "");
}

} // namespace synchro::platform
