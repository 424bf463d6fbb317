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

// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            previous_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(Registry, DefaultStandInLivesInTheUserConfigurationFolder) {
    TempFolder folder;
    const auto config = folder.path() / "config";
    const auto home = folder.path() / "home";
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
    const ScopedEnv no_variable("SYNCHRO_REGISTRY", std::nullopt);
    const ScopedEnv user_home("HOME", home.string());
    for (const auto& c : cases) {
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, FlagKey, "EnablePathSelection"),
                  c.expected)
            << c.xdg_config_home.value_or("(unset)");
    }
}

} // namespace
