#include "data/database_kind.h"

#include <algorithm>
#include <string>

namespace synchro {

DatabaseKind DatabaseKindFromIni(std::string_view text) {
    // Only ASCII letters change case: the kinds are ASCII, and no other text may turn into
    // one of them.
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    if (upper == "INTERBASE")
        return DatabaseKind::InterBase;
    if (upper == "SQLSERVER")
        return DatabaseKind::SqlServer;
    return DatabaseKind::Unrecognised;
}

} // namespace synchro
