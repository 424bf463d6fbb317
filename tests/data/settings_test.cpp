#include "data/settings.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace synchro {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Settings, UnsetOrEmptyGivesTheProductValues) {
    for (const std::optional<std::string>& unset :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnvironment password("ISC_PASSWORD", unset);
        ScopedEnvironment key("SYNCHRO_CIPHER_KEY", unset);
        ScopedEnvironment driver("SYNCHRO_ODBC_DRIVER", unset);
        EXPECT_EQ(settings::firebird_password(), "masterkey");
        EXPECT_EQ(settings::cipher_key(), 24537);
        EXPECT_EQ(settings::odbc_driver(), "ODBC Driver 18 for SQL Server");
    }
}

TEST(Settings, EnvironmentOverrides) {
    ScopedEnvironment password("ISC_PASSWORD", "s3cret");
    ScopedEnvironment driver("SYNCHRO_ODBC_DRIVER", "FreeTDS");
    EXPECT_EQ(settings::firebird_password(), "s3cret");
    EXPECT_EQ(settings::odbc_driver(), "FreeTDS");
    for (const auto& [text, key] :
         {std::pair<std::string, int>{"0", 0}, {"65535", 65535}, {"1234", 1234}}) {
        ScopedEnvironment cipher("SYNCHRO_CIPHER_KEY", text);
        EXPECT_EQ(settings::cipher_key(), key) << text;
    }
}

TEST(Settings, UnusableCipherKeyIsAnError) {
    for (const char* text : {"65536", "-1", "12ab", "0x5FD9", " 24537", "abc"}) {
        ScopedEnvironment cipher("SYNCHRO_CIPHER_KEY", std::string(text));
        EXPECT_THROW(settings::cipher_key(), settings::Error) << text;
    }
}

} // namespace
} // namespace synchro
