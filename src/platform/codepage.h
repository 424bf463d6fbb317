#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace synchro::platform {

// Windows-1252, the product's code page, to and from the UTF-8 used inside the program.
// Characters that Windows-1252 cannot hold become '?'; bytes it leaves undefined map to the
// C1 control of the same value, as Windows does.
std::string cp1252_to_utf8(std::string_view bytes);
std::string utf8_to_cp1252(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// UTF-16, as ODBC and version resources carry text. Invalid UTF-8 gives nothing; a lone
// surrogate, which UTF-8 cannot hold, becomes U+FFFD.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view units);

// UTF-16 when the bytes start with a UTF-16 byte-order mark (either byte order), UTF-8 when
// they are valid UTF-8 (a leading byte-order mark is dropped), otherwise Windows-1252: how
// text files of unknown origin are read.
std::string decode_text_file(std::string_view bytes);

} // namespace synchro::platform
