/*
 * Tests for registry_key_exists and read_registry_string. TestRegistry writes keys through the
 * product's own calls, to a file on other systems or under a redirected scratch key on Windows,
 * and clear() removes them. The Windows-only test adds non-string values with the raw API. The
 * other tests point the reader at an ini file through RegistryFile, or through the user's
 * configuration folder.
 */
#include "platform/registry.h"
#include "support/demo_folder.h"
#include "support/test_registry.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using synchro::platform::read_registry_string;
using synchro::platform::registry_key_exists;
using synchro::platform::RegistryRoot;
using synchro::test::RegistryFile;
using synchro::test::ScopedVariable;
using synchro::test::TempFolder;
using synchro::test::TestRegistry;
using synchro::test::write_file;

namespace {

// Both paths are relative to a root passed separately, so one path names distinct keys under
// LocalMachine and CurrentUser.
const std::string RivoKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rivo.exe";
const std::string FlagKey = "Software\\Kemra\\UpdateTramex";

// Through the product's own calls on every system: the stand-in file, or on Windows the real
// registry under a redirected scratch key.
TEST(Registry, KeysAndValuesAnswerUnderTheirOwnRoot) {
    TempFolder folder;
    TestRegistry registry(folder.path());
    // Longer than the first buffer the Windows reader tries.
    const std::string deep = "C:\\Program Files (x86)\\" + std::string(150, 'x') + "\\Société";
    registry.set(RegistryRoot::LocalMachine, RivoKey, "Path", deep);
    registry.set(RegistryRoot::CurrentUser, FlagKey, "EnablePathSelection", "");

    EXPECT_TRUE(registry_key_exists(RegistryRoot::LocalMachine, RivoKey));
    // Key and value names compare without regard to case.
    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "path"), deep);
    EXPECT_TRUE(registry_key_exists(RegistryRoot::CurrentUser, "SOFTWARE\\KEMRA\\UpdateTramex"));
    // The same key under the other root is another key.
    EXPECT_FALSE(registry_key_exists(RegistryRoot::CurrentUser, RivoKey));
    EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, RivoKey, "Path"), std::nullopt);
    // Present but empty is not missing.
    EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "EnablePathSelection"), "");
    EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "Other"), std::nullopt);
    EXPECT_FALSE(registry_key_exists(RegistryRoot::LocalMachine,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\App "
                                     "Paths\\Ardelis.exe"));

    // After clear(), the key that answered above must no longer exist.
    registry.clear();
    EXPECT_FALSE(registry_key_exists(RegistryRoot::LocalMachine, RivoKey));
}

#ifdef _WIN32

// Only string values are text; an expandable string is read as it is stored.
TEST(Registry, OnlyStringValuesAreRead) {
    TempFolder folder;
    TestRegistry registry(folder.path());
    registry.create_key(RegistryRoot::LocalMachine, RivoKey);
    HKEY key = nullptr;
    // Opening with KEY_WOW64_32KEY must succeed right after create_key, so the key is looked for
    // in the 32-bit view. The raw API is needed here to store value types that set() does not
    // write.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rivo.exe", 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, &key),
              ERROR_SUCCESS);
    const DWORD number = 1;
    RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                   sizeof number);
    const wchar_t expandable[] = L"%ProgramFiles%\\Tramex";
    // sizeof counts the terminating wide NUL, so the stored data includes it.
    RegSetValueExW(key, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable),
                   sizeof expandable);
    RegCloseKey(key);

    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "Number"), std::nullopt);
    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "Path"),
              "%ProgramFiles%\\Tramex");
}

#else

// The stand-in file itself: what SYNCHRO_REGISTRY names, where it lives by default.

TEST(Registry, StandInFileNamedByTheVariableAnswersKeysAndValues) {
    TempFolder folder;
    // The header is in lowercase and carries the root's full name. Lookups with the mixed-case
    // RivoKey still match it.
    write_file(folder.path() / "registry.ini",
               "[hkey_local_machine\\software\\microsoft\\windows\\currentversion\\app "
               "paths\\rivo.exe]\n"
               "Path=/opt/tramex\n");
    RegistryFile registry(folder.path() / "registry.ini");

    EXPECT_TRUE(registry_key_exists(RegistryRoot::LocalMachine, RivoKey));
    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "path"), "/opt/tramex");
    // The header names HKEY_LOCAL_MACHINE, so the same path under CurrentUser is absent.
    EXPECT_FALSE(registry_key_exists(RegistryRoot::CurrentUser, RivoKey));
}

TEST(Registry, MissingStandInFileMeansNoKeys) {
    TempFolder folder;
    // An absent file is not an error: the key is missing and the read gives nullopt.
    RegistryFile registry(folder.path() / "absent.ini");
    EXPECT_FALSE(registry_key_exists(RegistryRoot::LocalMachine, RivoKey));
    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "Path"), std::nullopt);
}

TEST(Registry, DefaultStandInLivesInTheUserConfigurationFolder) {
    TempFolder folder;
    const auto config = folder.path() / "config";
    const auto home = folder.path() / "home";
    // Both candidate files exist with different values, so each answer shows which folder was
    // chosen.
    for (const auto& dir : {config / "synchro-taxes", home / ".config" / "synchro-taxes"})
        std::filesystem::create_directories(dir);
    write_file(config / "synchro-taxes" / "registry.ini",
               "[HKEY_CURRENT_USER\\" + FlagKey + "]\nEnablePathSelection=from config\n");
    write_file(home / ".config" / "synchro-taxes" / "registry.ini",
               "[HKEY_CURRENT_USER\\" + FlagKey + "]\nEnablePathSelection=from home\n");

    const struct {
        std::optional<std::string> xdg_config_home;
        const char* expected;
    } cases[] = {
        {config.string(), "from config"},
        {std::nullopt, "from home"},
        {"", "from home"},
        {"relative/folder", "from home"}, // only absolute paths count
    };
    // SYNCHRO_REGISTRY is unset so that only the default location decides the answer.
    const ScopedVariable no_variable("SYNCHRO_REGISTRY", std::nullopt);
    const ScopedVariable user_home("HOME", home.string());
    // XDG_CONFIG_HOME counts only when it holds an absolute path. If it is unset, empty or
    // relative, the reader falls back to HOME/.config/synchro-taxes.
    for (const auto& c : cases) {
        const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "EnablePathSelection"),
                  c.expected)
            << c.xdg_config_home.value_or("(unset)");
    }
}

#endif

} // namespace
