#pragma once

#include <filesystem>
#include <string>

namespace synchro::platform {

// One string of an executable's version resource, as the Windows version calls answer:
// the first \VarFileInfo\Translation entry selects \StringFileInfo\<LLLLCCCC>\<key>.
// A missing, truncated, corrupt or non-PE file, or a missing entry, gives "".
std::string file_version_string(const std::filesystem::path& file, const std::string& key);

} // namespace synchro::platform
