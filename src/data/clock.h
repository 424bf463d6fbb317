#pragma once

#include "db/value.h"

#include <functional>

namespace synchro {

// What the program reads as the current local date and time. The run takes one, so that
// its dated names and rows can be checked at any hour, midnight included.
using Clock = std::function<db::DateTime()>;

inline db::DateTime SystemClock() {
    return db::DateTime::now();
}

} // namespace synchro
