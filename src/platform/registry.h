#pragma once

#include <optional>
#include <string>

namespace synchro::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

// Read-only registry access. On Windows the real registry; elsewhere a stand-in ini file
// with one section per full key path ("HKEY_LOCAL_MACHINE\Software\...") named by the
// SYNCHRO_REGISTRY variable, by default $XDG_CONFIG_HOME/synchro-taxes/registry.ini.
// Returns nothing when the key or the string value is missing or cannot be read.
std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                const std::string& value_name);

// Whether the key exists (it "opens").
bool registry_key_exists(RegistryRoot root, const std::string& key);

} // namespace synchro::platform
