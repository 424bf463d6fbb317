#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace synchro::platform {

// A system service that the program cannot do without failed.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The computer's NetBIOS-style name: at most 15 characters; "" when it cannot be read.
std::string computer_name();

// The system's text for an error code (errno here, GetLastError codes on Windows), with
// the trailing line break the system gives.
std::string system_error_text(std::uint32_t code);

// The folder of the running executable. Throws PlatformError when the system cannot tell.
std::filesystem::path executable_folder();

// Clears the read-only attribute (elsewhere: gives the owner write permission). False when
// the file's attributes could not be changed.
bool clear_read_only(const std::filesystem::path& file);

} // namespace synchro::platform
