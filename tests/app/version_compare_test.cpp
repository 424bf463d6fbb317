#include "app/run_error.h"
#include "app/version_compare.h"

#include <gtest/gtest.h>

namespace synchro {
namespace {

struct Order {
    const char* a;
    const char* b;
    int expected;
};

TEST(CompareVersion, OrdersVersionTextsTokenByToken) {
    const Order cases[] = {
        {"7.0", "7.0.0.0", -1},      // a prefix sorts first
        {"6.9.9.9", "7.0.0.0", -1},  //
        {"7.0.0.0", "7.0.0.0", 0},   //
        {"7.0.0.0", "7.0.0.0a", -1}, //
        {"1:1.0", "9.9", 1},         // the epoch decides first
        {"0:7.1", "7.1", 0},         // epoch 0 is the same as none
        {"7.10", "7.9", 1},          // digit runs compare by value
        {"007", "7", 0},             //
        {"10.0.0.0", "5.0.0.0", 1},  // not by text
        {"7.0~rc1", "7.0", -1},      // "~" sorts even before the end
        {"~", "", -1},               //
        {"7.0.1", "7.0.a", -1},      // a digit run before any other character
        {"7.0-b", "7.0.b", -1},      // other characters by their code
        {"", "", 0},                 //
        {"2147483647", "2147483647", 0},
        {"7.é", "7.z", 1}, // beyond ASCII, by the character's code
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(CompareVersion(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(CompareVersion, LargeDigitRunsWrapAsThirtyTwoBitTokensWithoutUndefinedBehaviour) {
    // 0x3000000 + 2147483647 leaves the 32-bit range and wraps below even the "~" token.
    EXPECT_EQ(CompareVersion("2147483647", "~"), -1);
    // Against a digit run the difference wraps back to positive.
    EXPECT_EQ(CompareVersion("2147483647", "1"), 1);
    EXPECT_EQ(CompareVersion("16777216", "16777215"), 1);
}

TEST(CompareVersion, RaisesAClearErrorForUnconvertibleNumbers) {
    const char* bad[] = {"2147483648", "7.99999999999999999999", ":1.0", "4294967296:1"};
    for (const char* version : bad) {
        try {
            CompareVersion(version, "7.0.0.0");
            ADD_FAILURE() << version << " was accepted";
        } catch (const RunError& e) {
            EXPECT_NE(std::string(e.what()).find("n'est pas une valeur entière correcte"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(version), std::string::npos) << e.what();
        }
    }
    // Only the tokens actually read are converted.
    EXPECT_EQ(CompareVersion("6.99999999999", "7"), -1);
}

} // namespace
} // namespace synchro
