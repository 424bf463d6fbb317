#pragma once

#include <functional>
#include <string>

namespace synchro::db {

// Hears a failure that cannot be raised: a clean-up that failed in a destructor, or one that
// failed while an earlier error was already on its way (that earlier error stays the one
// reported). A sink must not throw: it is called from destructors.
using NoticeSink = std::function<void(const std::string& text)>;

} // namespace synchro::db
