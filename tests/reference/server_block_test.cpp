#include "db/native_statement.h"
#include "reference/server_block.h"
#include "reference_bases.h"

#include <gtest/gtest.h>

namespace synchro::test {
namespace {

class ServerBlocks : public ReferenceTest {};

// Every rule whose table the company base holds is carried by a block, for one row and for a
// batch of rows, and the server accepts both.
TEST_F(ServerBlocks, EveryRuleOfTheCompanyTablesIsCarriedAndPrepared) {
    std::size_t carried = 0;
    for (const auto& name : recognised_table_names()) {
        SCOPED_TRACE(name);
        const auto rule = find_table_rule(name);
        const TableColumns columns = read_table_columns(dm.QuSelectRequest, name);
        if (columns.names.empty())
            continue; // the fixture has no such table
        const auto block = build_server_block(*rule, columns);
        ASSERT_TRUE(block.has_value());
        EXPECT_GT(block->batch_rows, 1u);
        db::Transaction transaction(dm.UniConnectionUpdateV8);
        EXPECT_NO_THROW(db::NativeStatement(transaction, block->sql));
        EXPECT_NO_THROW(db::NativeStatement(transaction, block->batch_sql));
        transaction.rollback();
        ++carried;
    }
    EXPECT_GE(carried, 12u);
}

// A statement in a form the block cannot carry leaves the rule to the row-by-row way.
TEST_F(ServerBlocks, AnUnreadStatementFormIsNotCarried) {
    auto rule = *find_table_rule("Comite");
    const TableColumns columns = read_table_columns(dm.QuSelectRequest, "Comite");
    ASSERT_TRUE(build_server_block(rule, columns).has_value());
    for (const std::vector<std::string>& update :
         {std::vector<std::string>{"UPDATE Comite SET PARDESIGNATION = UPPER(:Designation)",
                                   "WHERE PARCODEPARAM = :Code"},
          std::vector<std::string>{"UPDATE Comite SET PARDESIGNATION = :Designation",
                                   "WHERE PARCODEPARAM = :Code OR 1 = 1"},
          std::vector<std::string>{"UPDATE Comite SET NOSUCHCOLUMN = :Designation",
                                   "WHERE PARCODEPARAM = :Code"}}) {
        rule.update_lines = update;
        EXPECT_FALSE(build_server_block(rule, columns).has_value()) << update[0] << update[1];
    }
}

} // namespace
} // namespace synchro::test
