#pragma once

#include "db/native_statement.h"
#include "db/raw_row.h"
#include "reference/server_block.h"
#include "reference/table_rules.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synchro {

// A reference row written into the rule's own INSERT or UPDATE by its bytes, with no value
// read, converted or allocated on the way: possible when every value the statements take is
// a reference column that the rule reads as what it is (a text as text, a whole number as a
// whole number, a decimal or floating number as a float, a date as a date-time) and that is
// laid out as the place it goes to. What is written is then exactly what reading the values
// would have written: a null arrives as what it reads as (empty text, 0, the zero date).
class RowBytes {
  public:
    // Nothing when one value would need converting. `columns[i]` is the reference column of
    // the block's i-th input; the statements are those of the block, either may be absent.
    static std::optional<RowBytes> plan(const db::RawLayout& reference,
                                        const std::vector<std::size_t>& columns,
                                        const ServerBlock& block, db::NativeStatement* insert,
                                        db::NativeStatement* update);

    // What the update writes into each assigned column, as CompanyRows compares it.
    const std::vector<const db::RawField*>& assigned_fields() const { return assigned_fields_; }

    // Takes the current reference row (laid out as planned). False when one of its values
    // would not surely be written unchanged from its bytes (a decimal of more than 15 digits,
    // which the rule passes as a double): that row must be written by value.
    bool take(const unsigned char* row);
    // The row's assigned values as db::append_stored gives them.
    std::string_view assigned_bytes() const { return assigned_; }

    void insert() { write(*insert_); }
    void update() { write(*update_); }

  private:
    struct Target {
        db::NativeStatement* statement;
        const db::RawLayout* layout;
        std::vector<const db::RawField*> from; // per parameter
        db::MessageBuffer buffer;
    };

    static std::optional<Target> target(db::NativeStatement* statement, const PlainStatement& plain,
                                        const std::vector<const db::RawField*>& inputs);
    void write(Target& target);

    std::vector<const db::RawField*> inputs_; // per block input, its reference field
    std::vector<const db::RawField*> decimals_;
    std::vector<const db::RawField*> assigned_fields_;
    std::optional<Target> insert_, update_;
    db::MessageBuffer row_; // the taken row, nulls read as values
    std::string assigned_;
};

} // namespace synchro
