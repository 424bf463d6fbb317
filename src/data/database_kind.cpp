#include "data/database_kind.h"

#include "db/params.h"

#include <string>

namespace synchro {

DatabaseKind DatabaseKindFromIni(std::string_view text) {
    // Only ASCII letters change case: the kinds are ASCII, and no other text may turn into
    // one of them.
    const std::string upper = db::ascii_upper(text);
    if (upper == "INTERBASE")
        return DatabaseKind::InterBase;
    if (upper == "SQLSERVER")
        return DatabaseKind::SqlServer;
    return DatabaseKind::Unrecognised;
}

} // namespace synchro
