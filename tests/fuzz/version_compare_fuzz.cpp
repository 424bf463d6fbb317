// Version comparison on two texts (split at the first NUL): an order, so the same text
// compares equal and swapping the texts reverses the answer, and a text that one order
// refuses the other refuses too.

#include "app/run_error.h"
#include "app/version_compare.h"
#include "fuzz_check.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

std::optional<int> compare(std::string_view a, std::string_view b) {
    try {
        const int order = synchro::CompareVersion(a, b);
        FUZZ_CHECK(order == -1 || order == 0 || order == 1);
        return order;
    } catch (const synchro::RunError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view a = input.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? a : input.substr(split + 1);
    const auto forward = compare(a, b);
    const auto backward = compare(b, a);
    FUZZ_CHECK(forward.has_value() == backward.has_value());
    if (forward)
        FUZZ_CHECK(*forward == -*backward);
    if (const auto same = compare(a, a))
        FUZZ_CHECK(*same == 0);
    return 0;
}
