#pragma once

#include "db/connection.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace synchro::settings {

// Values the product held as constants, read from the environment with the product's
// values as defaults, so that no secret is built into the program. An unset or empty
// variable gives the default.

// A setting whose value cannot be used; the message names the variable.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Firebird administrator password: ISC_PASSWORD, Firebird's own variable.
std::string firebird_password();
// Key of the company passwords' cipher: SYNCHRO_CIPHER_KEY (decimal, 0 to 65535). Any
// other text raises settings::Error: a wrong key would turn every password into garbage.
std::uint16_t cipher_key();
// How many companies a run processes at once: SYNCHRO_PARALLEL (1 to 64); none when unset.
// Any other text raises settings::Error.
inline constexpr unsigned MaximumCompaniesAtOnce = 64;
std::optional<unsigned> parallel_companies();
// A number of companies at once written as text, whole and within 1 to 64; none otherwise.
std::optional<unsigned> companies_at_once(std::string_view text);
// ODBC driver for SQL Server companies: SYNCHRO_ODBC_DRIVER.
std::string odbc_driver();

// How every Firebird base is attached, a company's and the reference copy alike: as SYSDBA
// with firebird_password(), WIN1252 texts, dialect 1. Leaves auto_commit as it is.
void configure_firebird(db::ConnectionSettings& connection, const std::string& database);

} // namespace synchro::settings
