#include "platform/file_copy.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace synchro::platform {

// The system's own copy: MinGW's std::filesystem::copy_file refuses every existing
// destination even when told to overwrite it, and CopyFileW carries the modification time
// and the attributes by itself.
std::error_code copy_file_over(const std::filesystem::path& source,
                               const std::filesystem::path& destination) {
    if (CopyFileW(source.c_str(), destination.c_str(), FALSE))
        return {};
    return {static_cast<int>(GetLastError()), std::system_category()};
}

} // namespace synchro::platform
