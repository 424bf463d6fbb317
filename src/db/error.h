#pragma once

#include <stdexcept>
#include <string>

namespace synchro::db {

// The one exception of the database layer. what() is the database's own message (for
// Firebird, the formatted status vector), which is what reaches the run log. The SQL text
// and native code are kept for context. No password ever goes into it.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message, std::string sql = {}, long native_code = 0,
                   std::string sql_state = {})
        : std::runtime_error(message), sql_(std::move(sql)), native_code_(native_code),
          sql_state_(std::move(sql_state)) {}

    const std::string& sql() const { return sql_; }
    // Firebird's first gds code, or the driver's native error number.
    long native_code() const { return native_code_; }
    // ODBC's SQLSTATE of the first diagnostic; "" elsewhere.
    const std::string& sql_state() const { return sql_state_; }

    // The parameter whose value was refused, by its position among the statement's markers
    // (from 0) and, once a named command knows it, by its name; -1 and "" for none.
    long parameter_position() const { return parameter_position_; }
    const std::string& parameter_name() const { return parameter_name_; }
    Error&& about_parameter(long position, std::string name = {}) && {
        parameter_position_ = position;
        parameter_name_ = std::move(name);
        return std::move(*this);
    }

  private:
    std::string sql_;
    long native_code_;
    std::string sql_state_;
    long parameter_position_ = -1;
    std::string parameter_name_;
};

} // namespace synchro::db
