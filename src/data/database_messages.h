#pragma once

#include "db/error.h"

#include <string>

namespace synchro {

// Where a database error happened, to name it in the message.
struct ErrorPlace {
    std::string company; // "" for the update package's reference base
    std::string base;    // the base's file, or its server and database
    std::string table;   // "" outside the copy of a table
    std::string column;  // the column whose value was refused, when it is known
    std::string value;   // which row's value and how long, when it is known
};

// The message a user can act on, in French, for a database error: built from its code
// (Firebird's gds code, SQL Server's error number, ODBC's SQLSTATE), never from the engine's
// text, and naming the table, the company and the base. The engine's own text follows in
// parentheses, on the same line, for support. An error whose code says nothing we can explain gives
// the engine's text alone.
std::string french_database_message(const db::Error& error, const ErrorPlace& place);

// Whether the error is a value the column cannot take: too long, or not of its type.
bool is_refused_value(const db::Error& error);

// The same message without the engine's text: "" when the code says nothing we can explain.
std::string french_database_explanation(const db::Error& error, const ErrorPlace& place);

} // namespace synchro
