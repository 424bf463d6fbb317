#pragma once

// The ODBC API as each system declares it: Windows needs its own header first.

#ifdef _WIN32
// The narrow ODBC entry points are called on purpose (values travel as UTF-16 through typed
// parameters); a UNICODE build must not turn them into the wide ones.
#undef UNICODE
#undef _UNICODE
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
