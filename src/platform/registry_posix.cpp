/*
 * Answers registry reads from an ini file that stands in for the registry. Each call resolves the
 * file's path from the environment, opens it afresh through IniFile and looks up a section named
 * after the root and the key path. Nothing is cached, so an edit to the file shows on the next
 * call, and a missing file reads as an empty registry.
 */
#include "platform/ini_file.h"
#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace synchro::platform {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::filesystem::path home_folder() {
    if (std::string home = env("HOME"); !home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

// Without a registry, the keys the program reads live in an ini file that stands in for it.
std::filesystem::path stand_in_file() {
    // A SYNCHRO_REGISTRY that is set but empty counts as unset.
    if (std::string file = env("SYNCHRO_REGISTRY"); !file.empty())
        return file;
    std::filesystem::path config = env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, so with HOME=/home/a the file is
    // /home/a/.config/synchro-taxes/registry.ini.
    if (config.empty() || config.is_relative())
        config = home_folder() / ".config";
    return config / "synchro-taxes" / "registry.ini";
}

std::string root_name(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string section_name(RegistryRoot root, const std::string& key) {
    return root_name(root) + "\\" + key;
}

} // namespace

std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                const std::string& value_name) {
    const IniFile registry(stand_in_file());
    const std::string section = section_name(root, key);
    // Checking has_key first tells a missing value (nothing) from one present but empty (""),
    // which read_string alone cannot do because its default is also "".
    if (!registry.has_key(section, value_name))
        return std::nullopt;
    return registry.read_string(section, value_name, "");
}

bool registry_key_exists(RegistryRoot root, const std::string& key) {
    return IniFile(stand_in_file()).has_section(section_name(root, key));
}

} // namespace synchro::platform
