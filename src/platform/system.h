#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace synchro::platform {

// The computer's NetBIOS-style name: at most 15 characters; "" when it cannot be read.
std::string computer_name();

// The system's text for an error code (errno here, GetLastError codes on Windows), with
// the trailing line break the system gives.
std::string system_error_text(std::uint32_t code);

// The folder of the running executable.
std::filesystem::path executable_folder();

// Clears the read-only attribute (the write permission bits elsewhere).
void clear_read_only(const std::filesystem::path& file);

} // namespace synchro::platform
