#include "platform/registry.h"
#include "support/demo_folder.h"

#include <cstdlib>
#include <gtest/gtest.h>

using synchro::platform::read_registry_string;
using synchro::platform::registry_key_exists;
using synchro::platform::RegistryRoot;
using synchro::test::RegistryFile;
using synchro::test::TempFolder;
using synchro::test::write_file;

namespace {

const std::string RivoKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rivo.exe";
const std::string FlagKey = "Software\\Kemra\\UpdateTramex";

TEST(Registry, StandInFileNamedByTheVariableAnswersKeysAndValues) {
    TempFolder folder;
    write_file(folder.path() / "registry.ini",
               "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
               "Paths\\Rivo.exe]\n"
               "Path=/opt/tramex\n"
               "[hkey_current_user\\software\\kemra\\updatetramex]\n"
               "EnablePathSelection=\n");
    RegistryFile registry(folder.path() / "registry.ini");

    EXPECT_TRUE(registry_key_exists(RegistryRoot::LocalMachine, RivoKey));
    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "path"), "/opt/tramex");
    // The same key under the other root is another key.
    EXPECT_FALSE(registry_key_exists(RegistryRoot::CurrentUser, RivoKey));
    EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, RivoKey, "Path"), std::nullopt);

    // Present but empty is not missing.
    EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "EnablePathSelection"), "");
    EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "Other"), std::nullopt);
    EXPECT_FALSE(registry_key_exists(RegistryRoot::LocalMachine,
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\App "
                                     "Paths\\Ardelis.exe"));
}

TEST(Registry, MissingStandInFileMeansNoKeys) {
    TempFolder folder;
    RegistryFile registry(folder.path() / "absent.ini");
    EXPECT_FALSE(registry_key_exists(RegistryRoot::LocalMachine, RivoKey));
    EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, RivoKey, "Path"), std::nullopt);
}

TEST(Registry, DefaultStandInLivesInTheUserConfigurationFolder) {
    TempFolder folder;
    std::filesystem::create_directories(folder.path() / "synchro-taxes");
    write_file(folder.path() / "synchro-taxes" / "registry.ini",
               "[HKEY_CURRENT_USER\\" + FlagKey + "]\nEnablePathSelection=1\n");
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved =
        old_config ? std::optional<std::string>(old_config) : std::nullopt;
    {
        RegistryFile registry("");
        ::unsetenv("SYNCHRO_REGISTRY");
        ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "EnablePathSelection"),
                  "1");
    }
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
