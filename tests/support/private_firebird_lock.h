#pragma once

#include "support/environment.h"
#include "support/temp_folder.h"

namespace synchro::test {

// The embedded engine keeps its lock files in one folder shared by every process on the
// machine unless told otherwise: a process killed elsewhere while it held a lock there could
// hang a test. Each test program gets its own folder, which the programs it starts inherit.
// Made before the first base is opened: the client reads the variable once, when it loads.
class PrivateFirebirdLock {
  public:
    PrivateFirebirdLock() : variable_("FIREBIRD_LOCK", folder_.path().string()) {}

  private:
    TempFolder folder_{"firebird-lock"};
    ScopedVariable variable_;
};

} // namespace synchro::test
