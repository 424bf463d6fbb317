#pragma once

#include <cstdint>
#include <string>

namespace synchro::settings {

// Values the product held as constants, read from the environment with the product's
// values as defaults, so that no secret is built into the program.

// Firebird administrator password: ISC_PASSWORD, Firebird's own variable.
std::string firebird_password();
// Key of the company passwords' cipher: SYNCHRO_CIPHER_KEY (decimal).
std::uint16_t cipher_key();
// ODBC driver for SQL Server companies: SYNCHRO_ODBC_DRIVER.
std::string odbc_driver();

} // namespace synchro::settings
