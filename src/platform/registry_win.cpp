#include "platform/registry.h"

#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace synchro::platform {
namespace {

std::wstring widen(const std::string& text) {
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

class OpenKey {
  public:
    OpenKey(RegistryRoot root, const std::string& key) {
        const HKEY base =
            root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // The product and its installer are 32-bit programs: read the view they write to,
        // whatever this build's word size.
        const REGSAM access = KEY_READ | KEY_WOW64_32KEY;
        if (RegOpenKeyExW(base, widen(key).c_str(), 0, access, &handle_) != ERROR_SUCCESS)
            handle_ = nullptr;
    }
    ~OpenKey() {
        if (handle_)
            RegCloseKey(handle_);
    }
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
        if (status == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 2);
            continue;
        }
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
