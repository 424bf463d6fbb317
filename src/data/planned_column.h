#pragma once

#include "db/value.h"

#include <string>

namespace synchro {

// A company column as the structure patches will leave it, for a preview that cannot apply
// them: the reference tables are then compared with what the table will hold, not with what
// it holds today.
struct PlannedColumn {
    std::string table;  // as the patch names it
    std::string column; // upper case
    // Already in the table: a length to widen, or rows left null that a follow-up fills.
    bool exists = false;
    // The Firebird type the column will have; "" when it keeps its own.
    std::string type;
    // Bytes of a text column once widened; 0 when it keeps its own.
    int byte_length = 0;
    // What the rows already in the table will hold in it: null when the patch gives them
    // nothing. For a column that exists, what its null rows will hold.
    db::Value filled;
};

} // namespace synchro
