#pragma once

#include <stdexcept>
#include <string>

namespace synchro::db {

// The one exception of the database layer. what() is the database's own message (for
// Firebird, the formatted status vector), which is what reaches the run log. The SQL text
// and native code are kept for context. No password ever goes into it.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, std::string sql = {}, long native_code = 0)
        : std::runtime_error(message), sql_(std::move(sql)), native_code_(native_code) {}

    const std::string& sql() const { return sql_; }
    long native_code() const { return native_code_; }

  private:
    std::string sql_;
    long native_code_;
};

} // namespace synchro::db
