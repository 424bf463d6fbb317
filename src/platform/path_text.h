#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace synchro::platform {

// Every crossing between a path and the program's UTF-8 text goes through these two. On
// Windows a path built from a std::string is read in the ANSI code page, which differs from
// one computer to another and cannot hold every name; there the text is turned into UTF-16
// here. Elsewhere a path is its bytes, and the program's text is those bytes.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

} // namespace synchro::platform
