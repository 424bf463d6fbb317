/*
 * Turns a database error into a French sentence a user can act on. fault_of sorts the error into
 * one Fault, by its native code first and then its SQLSTATE. explain words that Fault using the
 * company, base, table and column from the ErrorPlace. An I/O error is refined by looking at the
 * base's file on disk. An Unknown fault gives an empty explanation, so french_database_message
 * returns the engine's text alone; any other fault gets the engine's text appended in parentheses.
 */
#include "data/database_messages.h"

#include "platform/path_text.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace synchro {
namespace {

// Firebird's gds codes (iberror.h).
constexpr long isc_arith_except = 335544321;
constexpr long isc_bad_db_format = 335544323;
constexpr long isc_bug_check = 335544333;
constexpr long isc_convert_error = 335544334;
constexpr long isc_db_corrupt = 335544335;
constexpr long isc_deadlock = 335544336;
constexpr long isc_io_error = 335544344;
constexpr long isc_lock_conflict = 335544345;
constexpr long isc_unavailable = 335544375;
constexpr long isc_wrong_ods = 335544379;
constexpr long isc_update_conflict = 335544451;
constexpr long isc_login = 335544472;
constexpr long isc_lock_timeout = 335544510;
constexpr long isc_network_error = 335544721;
constexpr long isc_concurrent_transaction = 335544878;
constexpr long isc_string_truncation = 335544914;

// SQL Server's error numbers.
constexpr long sql_deadlock_victim = 1205;
constexpr long sql_lock_timeout = 1222;
constexpr long sql_login_failed = 18456;
constexpr long sql_cannot_open_database = 4060;
constexpr long sql_string_truncated = 8152;
constexpr long sql_string_truncated_detailed = 2628;
constexpr long sql_conversion_failed = 245;
constexpr long sql_conversion_error = 8114;

// Unknown is the only kind for which explain writes no sentence.
enum class Fault {
    Unknown,
    RowHeld,
    BaseInUse,
    FileMissing,
    WrongPassword,
    ServerUnreachable,
    Damaged,
    PathTooLong,
    ValueTooLong,
    TypeNotConverted,
};

// True when code is among codes; the array size is deduced, so each call site lists its codes
// inline.
template <std::size_t N> bool one_of(long code, const std::array<long, N>& codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Firebird says only "I/O error" for a file it cannot open: what the file is tells why.
Fault io_fault(const std::string& base) {
    namespace fs = std::filesystem;
    const fs::path file = platform::path_from_utf8(base);
    // A single path component longer than 255 bytes in UTF-8 counts as too long, checked before
    // the file is looked up.
    for (const auto& part : file)
        if (platform::path_to_utf8(part).size() > 255)
            return Fault::PathTooLong;
    if (base.size() >= 4096)
        return Fault::PathTooLong;
    // With the error_code overloads, exists and file_size do not throw. A failing file_size
    // returns the largest value, which is not below 1024, so it gives BaseInUse.
    std::error_code error;
    if (!fs::exists(file, error))
        return Fault::FileMissing;
    // Smaller than one page: no base at all. Otherwise another engine holds it.
    return fs::file_size(file, error) < 1024 ? Fault::Damaged : Fault::BaseInUse;
}

// Codes are tested before states, so an error with a lock code and state 08001 still gives
// RowHeld. base is read only for isc_io_error.
Fault fault_of(const db::Error& error, const std::string& base) {
    const long code = error.native_code();
    const std::string& state = error.sql_state();
    if (one_of(code,
               std::array{isc_deadlock, isc_lock_conflict, isc_update_conflict, isc_lock_timeout,
                          isc_concurrent_transaction, sql_deadlock_victim, sql_lock_timeout}))
        return Fault::RowHeld;
    if (code == isc_io_error)
        return io_fault(base);
    if (one_of(code, std::array{isc_login, sql_login_failed}))
        return Fault::WrongPassword;
    if (one_of(code, std::array{isc_network_error, isc_unavailable}) || state == "08001" ||
        state == "08S01")
        return Fault::ServerUnreachable;
    if (one_of(code, std::array{isc_bad_db_format, isc_db_corrupt, isc_bug_check, isc_wrong_ods}))
        return Fault::Damaged;
    if (code == sql_cannot_open_database)
        return Fault::FileMissing;
    if (one_of(code, std::array{isc_arith_except, isc_string_truncation, sql_string_truncated,
                                sql_string_truncated_detailed}))
        return Fault::ValueTooLong;
    if (one_of(code, std::array{isc_convert_error, sql_conversion_failed, sql_conversion_error}))
        return Fault::TypeNotConverted;
    return Fault::Unknown;
}

// "la base X de la société "C"", or the reference base's name.
std::string base_named(const ErrorPlace& place) {
    if (place.company.empty())
        return "la base de référence " + place.base;
    return "la base " + place.base + " de la société \"" + place.company + "\"";
}

// Capitalises the leading "l" of base_named: base "ref.fdb" with no company gives "La base de
// référence ref.fdb".
std::string the_base(const ErrorPlace& place) {
    return "L" + base_named(place).substr(1);
}

// Ends with " : " so that explain appends the reason directly, e.g. table T, company C: "La table
// T de la société "C" a été laissée telle qu'elle était : ".
std::string the_table(const ErrorPlace& place) {
    std::string text = "La table " + place.table;
    if (!place.company.empty())
        text += " de la société \"" + place.company + "\"";
    return text + " a été laissée telle qu'elle était : ";
}

std::string its_column(const ErrorPlace& place) {
    return place.column.empty() ? "sa colonne" : "la colonne " + place.column;
}

std::string explain(Fault fault, const ErrorPlace& place) {
    switch (fault) {
    case Fault::RowHeld:
        return the_table(place) +
               "une de ses lignes est en cours de modification par un autre utilisateur. "
               "Relancez la synchronisation quand cet utilisateur aura terminé.";
    case Fault::BaseInUse:
        return the_base(place) +
               " est ouverte par un autre programme : fermez-le, puis relancez la "
               "synchronisation.";
    case Fault::FileMissing:
        return the_base(place) + " est introuvable : vérifiez son chemin dans le fichier ini " +
               "de l'application.";
    case Fault::WrongPassword:
        return the_base(place) + " refuse la connexion : nom d'utilisateur ou mot de passe " +
               "incorrect.";
    case Fault::ServerUnreachable:
        return "Le serveur de " + base_named(place) +
               " ne répond pas : vérifiez qu'il est démarré et joignable depuis ce poste.";
    case Fault::Damaged:
        return the_base(place) +
               " est endommagée ou n'est pas une base de données : faites-la vérifier, ou "
               "restaurez sa dernière sauvegarde.";
    case Fault::PathTooLong:
        return "Le chemin de " + base_named(place) +
               " est trop long pour le système : placez la base dans un dossier plus court.";
    case Fault::ValueTooLong:
        // Without a table the base is named instead, and an empty value drops the " : value" part.
        // For example, table T with no company, column or value gives "La table T a été laissée
        // telle qu'elle était : une valeur est trop longue pour sa colonne."
        return (place.table.empty() ? the_base(place) + " : " : the_table(place)) +
               "une valeur est trop longue pour " + its_column(place) +
               (place.value.empty() ? "" : " : " + place.value) + ".";
    case Fault::TypeNotConverted:
        return (place.table.empty() ? the_base(place) + " : " : the_table(place)) +
               "une valeur ne se convertit pas au type de " + its_column(place) + ".";
    case Fault::Unknown:
        break;
    }
    // Unknown falls out of the switch to "", which callers take as nothing to explain.
    return {};
}

} // namespace

bool is_refused_value(const db::Error& error) {
    // No base is needed: only isc_io_error reads it, and that code never yields either of these
    // two faults.
    const Fault fault = fault_of(error, {});
    return fault == Fault::ValueTooLong || fault == Fault::TypeNotConverted;
}

std::string french_database_explanation(const db::Error& error, const ErrorPlace& place) {
    return explain(fault_of(error, place.base), place);
}

std::string french_database_message(const db::Error& error, const ErrorPlace& place) {
    const std::string french = french_database_explanation(error, place);
    // Unknown fault: the engine's message is returned unchanged, newlines included.
    if (french.empty())
        return error.what();
    // On the same line: the summary keeps a message's first line.
    std::string engine = error.what();
    // Each newline becomes a space, and the search goes on from the replaced position: "a\nb\nc"
    // gives "a b c".
    for (std::size_t at = engine.find('\n'); at != std::string::npos; at = engine.find('\n', at))
        engine.replace(at, 1, " ");
    return french + " (" + engine + ")";
}

} // namespace synchro
