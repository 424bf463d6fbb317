#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace synchro::platform {

// A read-only ini file with the Windows semantics the product relies on: section and key
// names compare without regard to case; keys are listed in file order; a missing key gives
// the caller's default while a key present with an empty value gives "". The file is read
// as UTF-8 when it is valid UTF-8, as Windows-1252 otherwise. A missing or unreadable file
// reads as an empty one.
class IniFile {
  public:
    explicit IniFile(const std::filesystem::path& path);
    ~IniFile();
    IniFile(IniFile&&) noexcept;
    IniFile& operator=(IniFile&&) noexcept;

    static IniFile from_text(const std::string& text);

    bool has_section(const std::string& section) const;
    bool has_key(const std::string& section, const std::string& key) const;
    std::vector<std::string> keys(const std::string& section) const;
    std::string read_string(const std::string& section, const std::string& key,
                            const std::string& default_value) const;

  private:
    IniFile();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace synchro::platform
