// The ini reader on any text: every key it lists is found again, with the same value
// whatever default is offered, and a section that lists keys exists.

#include "fuzz_check.h"
#include "platform/ini_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using synchro::platform::IniFile;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::from_text(text);
    for (const char* section : {"society", "password", "PasswordC", "Options", ""}) {
        const auto keys = ini.keys(section);
        if (!keys.empty())
            FUZZ_CHECK(ini.has_section(section));
        for (const std::string& key : keys) {
            FUZZ_CHECK(ini.has_key(section, key));
            const std::string value = ini.read_string(section, key, "\x01");
            FUZZ_CHECK(ini.read_string(section, key, "\x02") == value);
        }
    }
    FUZZ_CHECK(ini.read_string("no such section\x7f", "k", "default") == "default");
    return 0;
}
