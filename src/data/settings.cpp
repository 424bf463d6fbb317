/*
 * Reads the program's settings from environment variables, taking a built-in default when a
 * variable is unset or empty. Numeric settings are parsed strictly: the whole text must be a
 * decimal number within range, else settings::Error quotes the text. companies_at_once is the
 * non-throwing check that parallel_companies uses. configure_firebird fills one connection's
 * settings the same way for every Firebird base.
 */
#include "data/settings.h"

#include "db/odbc/odbc_backend.h"

#include <charconv>
#include <cstdlib>

namespace synchro::settings {

namespace {

std::string environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

} // namespace

std::string firebird_password() {
    return environment("ISC_PASSWORD", "masterkey");
}

std::uint16_t cipher_key() {
    const std::string text = environment("SYNCHRO_CIPHER_KEY", "24537");
    std::uint16_t key = 0;
    // std::from_chars into an unsigned type rejects a sign, leading spaces and values above 65535,
    // for example "70000".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
    // The end check rejects trailing text: "123abc" parses 123 but stops before "a".
    if (error != std::errc() || end != text.data() + text.size())
        throw Error("Valeur invalide pour SYNCHRO_CIPHER_KEY : \"" + text +
                    "\" (nombre entier de 0 à 65535 attendu)");
    return key;
}

std::optional<unsigned> companies_at_once(std::string_view text) {
    unsigned companies = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), companies);
    // For example "0" and "65" give none, "8" gives 8.
    if (error != std::errc() || end != text.data() + text.size() || companies < 1 ||
        companies > MaximumCompaniesAtOnce)
        return std::nullopt;
    return companies;
}

std::optional<unsigned> parallel_companies() {
    const std::string text = environment("SYNCHRO_PARALLEL", "");
    // Unset means no number was asked for, which is not an error.
    if (text.empty())
        return std::nullopt;
    const auto companies = companies_at_once(text);
    if (!companies)
        throw Error("Valeur invalide pour SYNCHRO_PARALLEL : \"" + text +
                    "\" (nombre entier de 1 à " + std::to_string(MaximumCompaniesAtOnce) +
                    " attendu)");
    return companies;
}

std::string odbc_driver() {
    return db::odbc::sql_server_driver();
}

void configure_firebird(db::ConnectionSettings& connection, const std::string& database) {
    connection.provider_name = "Interbase";
    connection.server.clear();
    connection.database = database;
    connection.username = "SYSDBA";
    connection.password = firebird_password();
    connection.specific_options = {"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                   "InterBase.SQLDialect=1"};
}

} // namespace synchro::settings
