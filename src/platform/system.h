#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace synchro::platform {

// A system service that the program cannot do without failed.
class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The computer's NetBIOS-style name: at most 15 characters; "" when it cannot be read.
std::string computer_name();

// The running process's identifier, as the system's process lists show it.
std::uint32_t process_id();

// The system's text for an error code (errno here, GetLastError codes on Windows), with
// the trailing line break the system gives.
std::string system_error_text(std::uint32_t code);

// The system's text for an error that a standard library call reported, in the same shape.
// Its code is an errno value or, on Windows, either that or a system code: MinGW's file
// calls report both kinds, and each is looked up where it belongs.
std::string error_text(const std::error_code& error);

// The folder of the running executable. Throws PlatformError when the system cannot tell.
std::filesystem::path executable_folder();

// Clears the read-only attribute (elsewhere: gives the owner write permission). False when
// the file's attributes could not be changed.
bool clear_read_only(const std::filesystem::path& file);

// Whether standard output, or standard error, goes to a terminal that shows colour and
// cursor sequences (rather than a file or a pipe).
bool stdout_is_terminal();
bool stderr_is_terminal();

// Makes the console, when the program has one, show what a front end writes: UTF-8 text and
// colour and cursor sequences, which a Windows console takes only once told to. Elsewhere
// there is nothing to do.
void prepare_console();

// Sets the C library's character type (LC_CTYPE) from the environment, or to UTF-8 when the
// environment's is not: the program's texts and the file names it forms from them are UTF-8,
// and libraries that convert file names (the Firebird client does) read them by this
// setting. Windows file names are UTF-16: nothing to do there.
void use_utf8_character_type();

// The program's arguments, its name first, as UTF-8 text. Windows gives main() its arguments
// in the ANSI code page, which cannot hold every name: there they are read again from the
// process's wide command line.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Moves the process's current folder to where the run's relative names must resolve: the
// "c:" drive when it exists, otherwise the drive of `installation`. Systems without drives
// have nothing to move. Failures are ignored: the names the run forms are absolute anyway.
void enter_installation_drive(const std::filesystem::path& installation);

// The broken-down local time of `t`.
std::tm local_time(std::time_t t);

// What became of one attempt to load a library.
struct LibraryLoad {
    void* handle = nullptr;
    // Why the system refused a library that it found, in French; empty when it loaded or
    // when there was nothing to load.
    std::string failure;
};
// Loads `file`, a full path or a bare name that the system looks for along its standard
// search path. A library loaded by its path finds the libraries it needs beside it. Loaded
// libraries stay loaded for the life of the process.
LibraryLoad load_library(const std::filesystem::path& file);
// The address of `symbol` in a library that load_library loaded; nullptr when it has none.
void* library_symbol(void* library, const char* symbol);

} // namespace synchro::platform
