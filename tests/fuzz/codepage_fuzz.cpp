// The code-page conversions: every Windows-1252 byte string survives the trip through UTF-8,
// valid UTF-8 survives the trip through UTF-16, and a text file of any bytes decodes to
// valid UTF-8.

#include "fuzz_check.h"
#include "platform/codepage.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace synchro::platform;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string utf8 = cp1252_to_utf8(bytes);
    FUZZ_CHECK(is_valid_utf8(utf8));
    FUZZ_CHECK(utf8_to_cp1252(utf8) == bytes);

    const auto units = utf8_to_utf16(bytes);
    FUZZ_CHECK(units.has_value() == is_valid_utf8(bytes));
    if (units)
        FUZZ_CHECK(utf16_to_utf8(*units) == bytes);

    FUZZ_CHECK(is_valid_utf8(decode_text_file(bytes)));
    const std::string narrowed = utf8_to_cp1252(bytes);
    FUZZ_CHECK(narrowed.size() <= bytes.size());
    return 0;
}
