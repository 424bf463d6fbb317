#pragma once

#include <stdexcept>
#include <string>

namespace synchro {

// An error that stops a run (or a version comparison); its message is what the user sees.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace synchro
