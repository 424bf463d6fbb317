#include "platform/system.h"
#include "platform/wide_text_win.h"

#include <array>
#include <shellapi.h>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace synchro::platform {

using win::narrow;

namespace {

// The system's code for each errno value that file calls report, so that the user reads the
// system's own text, in the system's language, whichever runtime call failed.
struct ErrnoCode {
    std::errc value;
    DWORD code;
};
constexpr ErrnoCode ErrnoCodes[] = {
    {std::errc::no_such_file_or_directory, ERROR_FILE_NOT_FOUND},
    {std::errc::permission_denied, ERROR_ACCESS_DENIED},
    {std::errc::operation_not_permitted, ERROR_ACCESS_DENIED},
    {std::errc::file_exists, ERROR_FILE_EXISTS},
    {std::errc::not_a_directory, ERROR_DIRECTORY},
    {std::errc::is_a_directory, ERROR_ACCESS_DENIED}, // what opening a folder as a file gives
    {std::errc::invalid_argument, ERROR_INVALID_PARAMETER},
    {std::errc::no_space_on_device, ERROR_DISK_FULL},
    {std::errc::read_only_file_system, ERROR_WRITE_PROTECT},
    {std::errc::filename_too_long, ERROR_FILENAME_EXCED_RANGE},
    {std::errc::directory_not_empty, ERROR_DIR_NOT_EMPTY},
    {std::errc::device_or_resource_busy, ERROR_BUSY},
    {std::errc::too_many_files_open, ERROR_TOO_MANY_OPEN_FILES},
    {std::errc::cross_device_link, ERROR_NOT_SAME_DEVICE},
    {std::errc::not_enough_memory, ERROR_NOT_ENOUGH_MEMORY},
    {std::errc::io_error, ERROR_GEN_FAILURE},
    {std::errc::not_supported, ERROR_NOT_SUPPORTED},
    {std::errc::too_many_symbolic_link_levels, ERROR_CANT_RESOLVE_FILENAME},
};

bool console_takes_sequences(DWORD handle_name) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handle_name), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace

std::string computer_name() {
    // The longest NetBIOS name, 15 characters, and its NUL.
    std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> buffer{};
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!GetComputerNameW(buffer.data(), &size))
        return {};
    int length = 0;
    while (length < static_cast<int>(buffer.size()) && buffer[length] != L'\0')
        ++length;
    return narrow(std::wstring(buffer.data(), static_cast<std::size_t>(length)));
}

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

std::string system_error_text(std::uint32_t code) {
    std::array<wchar_t, 2024> buffer{};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                        buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
    if (length == 0)
        return "Error in FormatMessage: " + std::to_string(GetLastError());
    return narrow(std::wstring(buffer.data(), length));
}

std::string error_text(const std::error_code& error) {
    if (error.category() == std::system_category())
        return system_error_text(static_cast<std::uint32_t>(error.value()));
    if (error.category() == std::generic_category())
        for (const ErrnoCode& known : ErrnoCodes)
            if (error == known.value)
                return system_error_text(known.code);
    // An errno value the system has no code for keeps the runtime's own words.
    return error.message() + "\r\n";
}

std::filesystem::path executable_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw PlatformError("Impossible de déterminer le dossier du programme : " +
                                system_error_text(GetLastError()));
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

bool clear_read_only(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        return true;
    return SetFileAttributesW(file.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

// A console, not merely a character device (the NUL device is one for _isatty), and one
// that prepare_console could switch to colour and cursor sequences.
bool stdout_is_terminal() {
    return console_takes_sequences(STD_OUTPUT_HANDLE);
}

bool stderr_is_terminal() {
    return console_takes_sequences(STD_ERROR_HANDLE);
}

void prepare_console() {
    // Failures leave the console as it was: plain text then, and the sequences left out.
    SetConsoleOutputCP(CP_UTF8);
    for (const DWORD name : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(name);
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

void use_utf8_character_type() {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

void enter_installation_drive(const std::filesystem::path& installation) {
    std::error_code ignored;
    if (std::filesystem::is_directory("c:", ignored))
        std::filesystem::current_path("c:", ignored);
    else
        std::filesystem::current_path(installation.root_name(), ignored);
}

std::tm local_time(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

LibraryLoad load_library(const std::filesystem::path& file) {
    // A library given by its path looks for its own dependencies (the client's runtime)
    // in its folder rather than the program's.
    const DWORD flags = file.has_parent_path() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
    if (HMODULE handle = LoadLibraryExW(file.c_str(), nullptr, flags))
        return {reinterpret_cast<void*>(handle), {}};
    const DWORD code = GetLastError();
    // A bare name that the search path does not hold is simply not there.
    if (!file.has_parent_path() && code == ERROR_MOD_NOT_FOUND)
        return {};
    if (code == ERROR_BAD_EXE_FORMAT)
        return {nullptr, "pas une bibliothèque que ce programme " +
                             std::to_string(sizeof(void*) * 8) +
                             " bits peut charger (une bibliothèque de l'autre type, 32 ou 64 "
                             "bits, ou un fichier abîmé), erreur 193"};
    std::string why = system_error_text(code);
    while (!why.empty() && std::string_view("\r\n .").find(why.back()) != std::string_view::npos)
        why.pop_back();
    return {nullptr, "erreur " + std::to_string(code) + " : " + why};
}

void* library_symbol(void* library, const char* symbol) {
    // Through the generic function pointer type: FARPROC's own signature is meaningless.
    return reinterpret_cast<void*>(
        reinterpret_cast<void (*)()>(GetProcAddress(reinterpret_cast<HMODULE>(library), symbol)));
}

} // namespace synchro::platform
