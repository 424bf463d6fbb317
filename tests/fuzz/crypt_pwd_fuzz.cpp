// The password cipher: any text deciphers back from its enciphered form under any key, the
// enciphered form is printable, and deciphering any text never fails.

#include "data/crypt_pwd.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using synchro::TCryptPwd;
    if (size < 2)
        return 0;
    const auto key = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string enciphered = TCryptPwd::Encrypt(text, key);
    for (const char c : enciphered)
        FUZZ_CHECK(c > ' ' && c < 0x7F);
    FUZZ_CHECK(TCryptPwd::Decrypt(enciphered, key) == text);
    (void)TCryptPwd::Decrypt(text, key);
    return 0;
}
