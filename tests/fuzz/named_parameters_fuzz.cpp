// The ":Name" parser on any SQL text: each marker it reports is one more "?" in the text it
// returns, each name is a well-formed name, and the returned text holds no marker left.

#include "db/params.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

bool name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool name_part(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '$';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sql(reinterpret_cast<const char*>(data), size);
    const auto parsed = synchro::db::parse_named_parameters(sql);
    const auto questions = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'));
    };
    FUZZ_CHECK(questions(parsed.sql) == questions(sql) + parsed.markers.size());
    for (const std::string& name : parsed.markers) {
        FUZZ_CHECK(!name.empty() && name_start(name.front()));
        FUZZ_CHECK(std::all_of(name.begin(), name.end(), name_part));
    }
    const auto again = synchro::db::parse_named_parameters(parsed.sql);
    FUZZ_CHECK(again.markers.empty());
    FUZZ_CHECK(again.sql == parsed.sql);
    return 0;
}
