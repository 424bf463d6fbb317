/*
 * Implements TestRegistry for both systems. On Windows a scratch key under HKEY_CURRENT_USER holds
 * two subkeys that this process's predefined roots are redirected to, values are written through
 * the redirected roots, and the destructor undoes the redirection before deleting the scratch
 * tree. Elsewhere the values live in an in-memory map of sections, and the whole INI file is
 * rewritten after every change so that readers always find the current state.
 */
#include "support/test_registry.h"

#include <stdexcept>

#ifdef _WIN32
#include "platform/wide_text_win.h"
#else
#include <fstream>
#endif

namespace synchro::test {

using platform::RegistryRoot;

#ifdef _WIN32

namespace {

// The header stores the keys as void* so it need not include the Windows headers; this casts them
// back.
HKEY handle(void* key) {
    return static_cast<HKEY>(key);
}

HKEY predefined(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Opens the key if it already exists, creates it otherwise, and throws with the Windows status
// code on failure.
HKEY create(HKEY parent, const std::wstring& name, REGSAM view) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                        nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("test registry: cannot create a key (" + std::to_string(status) +
                                 ")");
    return key;
}

} // namespace

TestRegistry::TestRegistry(const std::filesystem::path&) {
    // The process id and tick count keep test programs running at the same time apart.
    scratch_name_ = L"Software\\SynchroTaxesTests\\" + std::to_wstring(GetCurrentProcessId()) +
                    L"-" + std::to_wstring(GetTickCount64());
    scratch_ = create(HKEY_CURRENT_USER, scratch_name_, 0);
    machine_ = create(handle(scratch_), L"HKEY_LOCAL_MACHINE", 0);
    user_ = create(handle(scratch_), L"HKEY_CURRENT_USER", 0);
    if (RegOverridePredefKey(HKEY_LOCAL_MACHINE, handle(machine_)) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, handle(user_)) != ERROR_SUCCESS)
        throw std::runtime_error("test registry: cannot redirect the predefined keys");
}

TestRegistry::~TestRegistry() {
    // Must come before deleting the scratch tree: while redirected, HKEY_CURRENT_USER would name
    // user_ and the tree below would not be found.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(handle(machine_));
    RegCloseKey(handle(user_));
    RegCloseKey(handle(scratch_));
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch_name_.c_str());
}

void TestRegistry::set(RegistryRoot root, const std::string& key, const std::string& name,
                       const std::string& value) {
    const HKEY opened = create(predefined(root), platform::win::widen(key), KEY_WOW64_32KEY);
    const std::wstring data = platform::win::widen(value);
    // The size is in bytes and counts the terminating null: "abc" takes 4 wide characters, 8 bytes
    // on Windows.
    const LONG status = RegSetValueExW(opened, platform::win::widen(name).c_str(), 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(data.c_str()),
                                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    // Closed before the status is checked, so a throw leaks no handle.
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("test registry: cannot set a value (" + std::to_string(status) +
                                 ")");
}

void TestRegistry::create_key(RegistryRoot root, const std::string& key) {
    RegCloseKey(create(predefined(root), platform::win::widen(key), KEY_WOW64_32KEY));
}

void TestRegistry::clear() {
    // With no subkey name this empties machine_ and user_ but keeps the keys themselves, so the
    // redirection stays in place.
    RegDeleteTreeW(handle(machine_), nullptr);
    RegDeleteTreeW(handle(user_), nullptr);
}

#else

namespace {

std::string section_name(RegistryRoot root, const std::string& key) {
    return (root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\") +
           key;
}

} // namespace

TestRegistry::TestRegistry(const std::filesystem::path& folder)
    : file_(folder / "registry.ini"), variable_("SYNCHRO_REGISTRY", file_.string()) {
    // Writes the empty file at once, so it exists before any value is set.
    write_file();
}

TestRegistry::~TestRegistry() = default;

void TestRegistry::set(RegistryRoot root, const std::string& key, const std::string& name,
                       const std::string& value) {
    sections_[section_name(root, key)][name] = value;
    write_file();
}

void TestRegistry::create_key(RegistryRoot root, const std::string& key) {
    // operator[] adds an empty section, which is written out as a header with no values.
    sections_[section_name(root, key)];
    write_file();
}

void TestRegistry::clear() {
    sections_.clear();
    write_file();
}

void TestRegistry::write_file() const {
    // Binary mode keeps "\n" untranslated; the truncation drops what the last write left.
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    for (const auto& [section, values] : sections_) {
        out << '[' << section << "]\n";
        for (const auto& [name, value] : values)
            out << name << '=' << value << '\n';
    }
    // The stream's state after all writes also reflects a file that could not be opened.
    if (!out)
        throw std::runtime_error("test registry: cannot write " + file_.string());
}

#endif

} // namespace synchro::test
