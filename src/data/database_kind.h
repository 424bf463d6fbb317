#pragma once

#include <string_view>

namespace synchro {

// A company's database kind, as the edition ini file names it: "INTERBASE" (a Firebird
// base) or "SQLSERVER", in any case. Any other text names a kind the program cannot open.
enum class DatabaseKind { Unrecognised, InterBase, SqlServer };

DatabaseKind DatabaseKindFromIni(std::string_view text);

} // namespace synchro
