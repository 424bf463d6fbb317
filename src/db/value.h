#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace synchro::db {

// The four types a parameter is declared with, and the conversions a value is read with.
enum class DataType { Text, Integer, Float, DateTime };

// A local date and time with microsecond resolution. The default value is the zero
// date-time, 30/12/1899 00:00:00, which is what a null date reads as.
struct DateTime {
    std::chrono::sys_days date = ZeroDate;
    std::chrono::microseconds time_of_day{0};

    static constexpr std::chrono::sys_days ZeroDate =
        std::chrono::sys_days{std::chrono::year{1899} / 12 / 30};

    static DateTime from_parts(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                               int second = 0, int microsecond = 0);
    static DateTime now(); // local time

    std::chrono::year_month_day ymd() const { return std::chrono::year_month_day{date}; }
    // "dd/mm/yyyy", the process-wide short date format.
    std::string date_text() const;
    // "hh:mm:ss", the process-wide long time format.
    std::string time_text() const;
    // The short date, followed by " hh:mm:ss" unless the time is midnight.
    std::string text() const;

    auto operator<=>(const DateTime&) const = default;
};

// A field or parameter value. Reading converts as the product's data access did:
// null reads as "", 0, 0.0 or the zero date-time; a float reads as text in the general
// form with up to 15 significant digits and "." as separator; a text that is not a number
// raises db::Error when read as a number.
class Value {
  public:
    Value() = default;
    Value(std::string text) : v_(std::move(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::int64_t integer) : v_(integer) {}
    Value(int integer) : v_(std::int64_t{integer}) {}
    Value(double number) : v_(number) {}
    Value(DateTime when) : v_(when) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

    std::string as_string() const;
    std::int64_t as_integer() const;
    double as_float() const;
    DateTime as_datetime() const;

    // The value converted to a declared type (null stays null).
    Value converted_to(DataType type) const;

    const auto& variant() const { return v_; }
    bool operator==(const Value&) const = default;

  private:
    std::variant<std::monostate, std::string, std::int64_t, double, DateTime> v_;
};

// General decimal form of a double: up to 15 significant digits, no trailing zeros,
// "." as separator, exponent form only where the plain form would need more digits.
std::string format_float(double value);

} // namespace synchro::db
