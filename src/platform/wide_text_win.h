#pragma once

// UTF-8 <-> UTF-16 for the Windows implementations of the platform services, where
// wchar_t holds UTF-16 units.

#include "platform/codepage.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace synchro::platform::win {

// The texts widened are the program's own names (registry keys, resource keys).
inline std::wstring widen(const std::string& text) {
    const std::u16string units = utf8_to_utf16(text).value_or(std::u16string{});
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(const std::wstring& wide) {
    return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

} // namespace synchro::platform::win
