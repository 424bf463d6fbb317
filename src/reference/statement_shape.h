#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synchro {

// A ":Name" of a rule's statement and the column it is compared with or written to.
struct ParamTarget {
    std::string param;
    std::string column;
};

// What the engine needs to know of a rule's statement to write it another way: which column
// each parameter meets. Only the plain forms the rules use are understood: "COL = :Param"
// joined by commas (SET) or AND (WHERE), and "INSERT INTO T [(cols)] VALUES (values)".
struct StatementShape {
    std::vector<ParamTarget> assignments; // the SET list of an UPDATE
    std::vector<ParamTarget> conditions;  // the WHERE clause
    // An INSERT's column list (empty when it names none) and each value: a parameter name,
    // or "" for a literal.
    std::vector<std::string> insert_columns;
    std::vector<std::string> insert_values;
};

// Nothing when the text holds a form the engine does not understand.
std::optional<StatementShape> read_statement_shape(const std::vector<std::string>& lines);

// The lines joined by newlines with every ":Name" outside quotes replaced by what `rename`
// gives for the name (its own ":" included).
std::string rename_parameters(const std::vector<std::string>& lines,
                              const std::function<std::string(std::string_view)>& rename);

} // namespace synchro
