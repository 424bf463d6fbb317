/*
 * Gives the POSIX answers to the system services declared in system.h, built on libc, /proc and
 * dlopen. Most functions are thin wrappers; the rest shape their answers as callers expect them,
 * such as error texts ending in "\r\n" and computer names cut to NetBIOS length.
 */
#include "platform/system.h"

#include <array>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <dlfcn.h>
#include <langinfo.h>
#include <string_view>
#include <unistd.h>

namespace synchro::platform {
namespace {

// strerror_r comes in two flavours; each overload turns its answer into text, or into
// nothing and the code of that failure.
[[maybe_unused]] std::string error_text(int result, const char* buffer, int& failure) {
    // The int flavour returns 0 on success, and otherwise either the error number itself or -1
    // with errno set, depending on the C library.
    failure = result > 0 ? result : errno;
    return result == 0 ? buffer : "";
}
// The GNU flavour returns the text itself, which need not lie in the buffer, so the buffer
// argument goes unused.
[[maybe_unused]] std::string error_text(const char* result, const char*, int& failure) {
    failure = errno;
    return result ? result : "";
}

constexpr std::size_t NetBiosNameLength = 15;

} // namespace

std::string computer_name() {
    std::array<char, 256> buffer{};
    // One byte is held back so the name stays NUL-terminated even when gethostname truncates it.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0)
        return {};
    std::string name(buffer.data());
    // Only the first label of a domain name is kept: "build01.corp.lan" becomes "build01".
    name = name.substr(0, name.find('.'));
    // Example: a name with é at bytes 14 and 15 has a continuation byte at index 15, so cut moves
    // back to 14 and 14 bytes remain.
    if (name.size() > NetBiosNameLength) {
        std::size_t cut = NetBiosNameLength;
        // Never split a multi-byte character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

std::uint32_t process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

std::string system_error_text(std::uint32_t code) {
    std::array<char, 2024> buffer{};
    // errno is cleared first so that the failure code read afterwards comes from strerror_r.
    errno = 0;
    int failure = 0;
    const std::string text = error_text(
        strerror_r(static_cast<int>(code), buffer.data(), buffer.size()), buffer.data(), failure);
    // When no text comes back, the answer is a fixed message carrying the failure code rather than
    // an empty string.
    if (text.empty())
        return "Error in FormatMessage: " + std::to_string(failure);
    // The Windows call ends its texts with a line break; callers rely on the same shape.
    return text + "\r\n";
}

std::string error_text(const std::error_code& error) {
    // Both standard categories carry errno values here.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return system_error_text(static_cast<std::uint32_t>(error.value()));
    return error.message() + "\r\n";
}

std::filesystem::path executable_folder() {
    std::error_code error;
    // /proc/self/exe is a link to the running executable where /proc exists; where it does not,
    // the read fails and PlatformError is thrown.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw PlatformError("Impossible de déterminer le dossier du programme : " +
                            error.message());
    return self.parent_path();
}

bool clear_read_only(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, error);
    return !error;
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

void prepare_console() {}

void use_utf8_character_type() {
    // Falls back to C.UTF-8 when the environment's locale cannot be set or its code set is not
    // UTF-8; if the fallback also fails, the locale stays as the first call left it.
    if (!std::setlocale(LC_CTYPE, "") || std::string_view(nl_langinfo(CODESET)) != "UTF-8")
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

void enter_installation_drive(const std::filesystem::path&) {}

std::tm local_time(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

LibraryLoad load_library(const std::filesystem::path& file) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_GLOBAL makes the
    // library's symbols available to libraries loaded after it.
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL))
        return {handle, {}};
    // A bare name that the search path does not hold is simply not there.
    if (!file.has_parent_path())
        return {};
    const char* why = dlerror();
    return {nullptr, why ? why : "erreur inconnue"};
}

void* library_symbol(void* library, const char* symbol) {
    return dlsym(library, symbol);
}

} // namespace synchro::platform
