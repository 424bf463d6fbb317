/*
 * Tests conversions between Value kinds, among null, text, integer, float and date-time. It covers
 * format_float, the fifteen-significant-digit text form used when a float becomes text, and the
 * day/month/year form of DateTime. It also tests Parameter, which converts what it is given to its
 * declared type and names itself when it cannot.
 */
#include "db/command.h"
#include "db/error.h"
#include "db/value.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace synchro::db {
namespace {

// The threshold cases show the exponent form is used below 1E-4 and from 1E15 up. The exponent is
// written without a plus sign or leading zeros. Rounding to fifteen digits makes 0.1 + 0.2 print
// as 0.3, and -0.0 prints as 0.
TEST(FormatFloat, GeneralFormWithFifteenSignificantDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {3.0, "3"},
        {12.5, "12.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {1234.56789, "1234.56789"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {1.5e-7, "1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {-1.25e20, "-1.25E20"},
        {100.0, "100"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_float(c.value), c.text) << c.value;
}

// A null reads as the zero of each kind. For a date-time that zero is 30/12/1899, whose float form
// is 0, and converting a null keeps it null.
TEST(ValueConversion, NullReadsAsZeroOfEachKind) {
    Value null;
    EXPECT_TRUE(null.is_null());
    EXPECT_EQ(null.as_string(), "");
    EXPECT_EQ(null.as_integer(), 0);
    EXPECT_EQ(null.as_float(), 0.0);
    EXPECT_EQ(null.as_datetime(), DateTime::from_parts(1899, 12, 30));
    EXPECT_EQ(null.as_datetime().text(), "30/12/1899");
    EXPECT_TRUE(null.converted_to(DataType::Integer).is_null());
}

// Surrounding spaces and a leading "+" are accepted, and so is an exponent.
TEST(ValueConversion, TextToNumbers) {
    struct Case {
        const char* text;
        double number;
    };
    for (const Case& c : {Case{"12.5", 12.5}, Case{"3", 3}, Case{" -0.25 ", -0.25}, Case{"+7", 7},
                          Case{"1E3", 1000}})
        EXPECT_EQ(Value(c.text).as_float(), c.number) << c.text;

    EXPECT_EQ(Value("42").as_integer(), 42);
    EXPECT_EQ(Value(" -42 ").as_integer(), -42);
    // "12.0" is accepted as an integer because its fraction is zero, while "12.5" is refused
    // below.
    EXPECT_EQ(Value("12.0").as_integer(), 12);

    // The decimal separator is "."; a comma, a fraction for an integer or plain words are
    // not numbers.
    for (const char* bad : {"12,5", "abc", "", "1.2.3", "12abc", "nan"})
        EXPECT_THROW(Value(bad).as_float(), Error) << bad;
    for (const char* bad : {"12.5", "abc", "", "9999999999999999999999"})
        EXPECT_THROW(Value(bad).as_integer(), Error) << bad;
}

TEST(ValueConversion, NumbersAndDates) {
    // Float to integer rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    EXPECT_EQ(Value(2.5).as_integer(), 3);
    EXPECT_EQ(Value(-2.5).as_integer(), -3);
    EXPECT_EQ(Value(std::int64_t{7}).as_string(), "7");
    EXPECT_EQ(Value(0.1).as_string(), "0.1");
    EXPECT_EQ(Value(12.5).converted_to(DataType::Text), Value("12.5"));
    EXPECT_EQ(Value("12.5").converted_to(DataType::Float), Value(12.5));

    auto when = DateTime::from_parts(2024, 12, 31, 10, 20, 30);
    EXPECT_EQ(when.text(), "31/12/2024 10:20:30");
    EXPECT_EQ(DateTime::from_parts(2024, 1, 5).text(), "05/01/2024");
    EXPECT_EQ(Value("31/12/2024 10:20:30").as_datetime(), when);
    // Both day/month/year and year-month-day text forms are read.
    EXPECT_EQ(Value("2024-12-31 10:20:30").as_datetime(), when);
    EXPECT_EQ(Value("31/12/2024").as_datetime(), DateTime::from_parts(2024, 12, 31));
    for (const char* bad : {"32/12/2024", "31/13/2024", "hier", "31/12/2024 25:00"})
        EXPECT_THROW(Value(bad).as_datetime(), Error) << bad;

    // The product's float form of a date-time: days since the zero date.
    EXPECT_EQ(Value(DateTime::from_parts(1900, 1, 1, 12)).as_float(), 2.5);
    EXPECT_EQ(Value(2.5).as_datetime(), DateTime::from_parts(1900, 1, 1, 12));
}

// A declared parameter converts at set time, so an invalid text throws at once, and the message
// names both the parameter and the text.
TEST(ParameterConversion, DeclaredTypeConvertsAndNamesTheParameterOnFailure) {
    Parameter rate("TAUX");
    rate.declare(DataType::Float);
    rate.set_string("5.5");
    EXPECT_EQ(rate.value(), Value(5.5));
    rate.set_string("12");
    EXPECT_EQ(rate.value(), Value(12.0));
    try {
        rate.set_string("cinq");
        FAIL() << "a text that is not a number was accepted";
    } catch (const Error& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("TAUX"), std::string::npos) << message;
        EXPECT_NE(message.find("cinq"), std::string::npos) << message;
    }

    Parameter code("Code");
    code.declare(DataType::Text);
    // A float set on a Text parameter becomes the format_float text "0.1".
    code.set_float(0.1);
    EXPECT_EQ(code.value(), Value("0.1"));

    Parameter free("Libre"); // undeclared: kept as given
    free.set_float(0.5);
    EXPECT_EQ(free.value(), Value(0.5));
}

} // namespace
} // namespace synchro::db
