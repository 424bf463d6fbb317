#pragma once

#include <string_view>

namespace synchro {

// Orders two dotted version texts token by token: -1, 0 or +1. An optional "N:" epoch comes
// first; "~" sorts before everything, even the end of the text; digit runs compare by value.
// A digit run above 2147483647, or a ":" epoch separator without digits, raises RunError.
int CompareVersion(std::string_view A, std::string_view B);

} // namespace synchro
