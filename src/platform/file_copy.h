#pragma once

#include <filesystem>
#include <system_error>

namespace synchro::platform {

// Copies a file over whatever file `destination` already names, with its content, its
// modification time and, where the system has them, its attributes. A read-only destination
// is refused: the caller clears that mark first. The error comes as the system reported it.
std::error_code copy_file_over(const std::filesystem::path& source,
                               const std::filesystem::path& destination);

} // namespace synchro::platform
