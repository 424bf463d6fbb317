#pragma once

#include "db/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synchro {

// How the engine learns that a reference row's key is already in the company table.
enum class ExistenceTest {
    // The key query finds a row whose column of the first key parameter does not read as
    // an empty text: the key values travel as text.
    KeyField,
    // The key query itself, its parameters typed: a returned row means the key exists.
    Row,
};

// What becomes of a reference row whose key the company table already holds.
enum class ExistingRow { Update, Leave };

// One parameter of a query or statement: the type it is declared with and where each row's
// value comes from. A parameter with a constant takes no reference column.
struct ParamRule {
    std::string name;
    db::DataType declared = db::DataType::Text;
    std::string column;
    // The conversion the column is read with and the value assigned as; it differs from the
    // declared type where the product passes a number as text.
    db::DataType read_as = db::DataType::Text;
    std::optional<db::Value> constant;
};

// How one reference table is selected, matched with the company table and written.
// Statement texts are lists of lines; the table name the engine received is already in them.
struct TableRule {
    std::string table;
    // Added to "SELECT * FROM <table>" for the reference rows; empty for none.
    std::string selection_line;
    // Added to "SELECT * FROM <table>" for the existence query.
    std::vector<std::string> key_lines;
    // "Code" first; for the key-field test, the first one's column is the one tested.
    std::vector<ParamRule> key_params;
    ExistenceTest existence = ExistenceTest::KeyField;
    ExistingRow existing = ExistingRow::Update;
    // Empty when the rule builds no update statement.
    std::vector<std::string> update_lines;
    // In the order they are assigned for each row.
    std::vector<ParamRule> update_params;
    std::vector<std::string> insert_lines;
    std::vector<ParamRule> insert_params;
};

// The rule of a recognised table name, compared exactly (letter case included); nothing
// for any other name.
std::optional<TableRule> find_table_rule(std::string_view table_name);

// Every recognised table name, in the order of the rule table.
std::vector<std::string> recognised_table_names();

} // namespace synchro
