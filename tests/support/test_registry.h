#pragma once

#include "platform/registry.h"
#include "support/environment.h"

#include <filesystem>
#include <map>
#include <string>

namespace synchro::test {

// Registry values that a test sets, read back by the product's own registry calls.
//
// Elsewhere than Windows they go to the stand-in file registry.ini in `folder`, which
// SYNCHRO_REGISTRY names for the object's lifetime (programs the test starts inherit it).
//
// On Windows they go under a scratch key of HKEY_CURRENT_USER, and this process's
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are redirected to two keys under it
// (RegOverridePredefKey): no administrator right is needed and no real key is touched. They
// are written through the 32-bit view, as the product's 32-bit installer writes them, and the
// product reads them through it. Only this process sees them: a program the test starts reads
// the machine's own registry.
class TestRegistry {
  public:
    explicit TestRegistry(const std::filesystem::path& folder);
    ~TestRegistry();
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    // Sets a string value, creating its key.
    void set(platform::RegistryRoot root, const std::string& key, const std::string& name,
             const std::string& value);
    // Creates a key with no value.
    void create_key(platform::RegistryRoot root, const std::string& key);
    // Removes every key set so far.
    void clear();

  private:
#ifdef _WIN32
    std::wstring scratch_name_;
    void* scratch_ = nullptr;
    void* machine_ = nullptr;
    void* user_ = nullptr;
#else
    void write_file() const;
    std::filesystem::path file_;
    ScopedVariable variable_;
    // Section "ROOT\key" -> value name -> value.
    std::map<std::string, std::map<std::string, std::string>> sections_;
#endif
};

} // namespace synchro::test
