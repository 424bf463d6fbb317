/*
 * Reads string values from the real Windows registry. OpenKey opens a key for reading in the
 * 32-bit view and closes it when it goes out of scope, and both public functions build on it;
 * names cross to and from UTF-16 through widen and narrow.
 */
#include "platform/registry.h"
#include "platform/wide_text_win.h"

#include <string>
#include <vector>

namespace synchro::platform {

using win::narrow;
using win::widen;

namespace {

class OpenKey {
  public:
    OpenKey(RegistryRoot root, const std::string& key) {
        const HKEY base =
            root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // The product and its installer are 32-bit programs: read the view they write to,
        // whatever this build's word size.
        const REGSAM access = KEY_READ | KEY_WOW64_32KEY;
        // On failure the handle is reset to null, which callers of handle() take as a missing or
        // unreadable key.
        if (RegOpenKeyExW(base, widen(key).c_str(), 0, access, &handle_) != ERROR_SUCCESS)
            handle_ = nullptr;
    }
    ~OpenKey() {
        if (handle_)
            RegCloseKey(handle_);
    }
    // Not copyable: a copy would close the same handle twice.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    HKEY handle() const { return handle_; }

  private:
    HKEY handle_ = nullptr;
};

} // namespace

std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                const std::string& value_name) {
    const OpenKey opened(root, key);
    if (!opened.handle())
        return std::nullopt;
    const std::wstring name = widen(value_name);
    std::vector<wchar_t> buffer(64);
    for (;;) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LONG status = RegQueryValueExW(opened.handle(), name.c_str(), nullptr, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        // ERROR_MORE_DATA reports the needed size in bytes; the buffer grows to that many units
        // plus two and the query repeats, so 300 bytes gives 152 units.
        if (status == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 2);
            continue;
        }
        // Only REG_SZ and REG_EXPAND_SZ count as strings; an expandable value comes back with its
        // variables unexpanded, as RegQueryValueExW leaves them.
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // The stored data need not end with a NUL; stop at the first one if it does.
        const std::size_t stored = bytes / sizeof(wchar_t);
        std::size_t length = 0;
        while (length < stored && buffer[length] != L'\0')
            ++length;
        return narrow(std::wstring(buffer.data(), length));
    }
}

bool registry_key_exists(RegistryRoot root, const std::string& key) {
    return OpenKey(root, key).handle() != nullptr;
}

} // namespace synchro::platform
