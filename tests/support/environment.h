#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace synchro::test {

// Sets, or clears, one environment variable of this process for the lifetime of the object,
// then puts back what was there.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            previous_ = old;
        assign(value);
    }
    ~ScopedVariable() { assign(previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void assign(const std::optional<std::string>& value) const {
#ifdef _WIN32
        // An empty value removes the variable there; the runtime passes both on to the
        // system's own copy of the environment.
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
#endif
    }

    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace synchro::test
