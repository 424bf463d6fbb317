#include "platform/path_text.h"

#include "platform/codepage.h"

namespace synchro::platform {

#ifdef _WIN32

std::filesystem::path path_from_utf8(std::string_view text) {
    // Bytes that are not UTF-8 are read in the product's code page, as text files are.
    std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units)
        units = utf8_to_utf16(cp1252_to_utf8(text));
    return std::filesystem::path(std::wstring(units->begin(), units->end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    return utf16_to_utf8(std::u16string(native.begin(), native.end()));
}

#else

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return path.native();
}

#endif

} // namespace synchro::platform
