#pragma once

#include "data/dialect_keywords.h"
#include "data/dm_synchro.h"
#include "data/planned_column.h"
#include "data/request_helpers.h"
#include "runlog/run_log.h"
#include "schema/field_definition.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace synchro {

// A piece of a patch statement: literal text, one of the company's dialect keywords, or
// kwVARCHAR of a length. Pieces are joined as they stand; each keeps its own blanks.
struct VarcharOf {
    int length;
};
using KeywordOf = std::string DialectKeywords::*;
using StatementPiece = std::variant<std::string_view, KeywordOf, VarcharOf>;

// A length change applied only to a column of exactly `from` characters.
struct Widening {
    int from;
    int to;
};

// One structure patch. Without a widening, the patch is needed when the first column cannot
// be selected; it then adds `columns`. A follow-up statement is sent after the main one
// whatever became of it.
struct ColumnPatch {
    std::string_view table;
    std::vector<std::string_view> columns;
    std::vector<StatementPiece> statement;
    std::optional<Widening> widening = std::nullopt;
    std::string_view follow_up = {};
};

// The patches in the order they are applied.
const std::vector<ColumnPatch>& ColumnPatches();

// The texts a patch sends for a company's keywords.
std::string ExistenceTestText(const ColumnPatch& patch, const DialectKeywords& keywords);
std::string StatementText(const ColumnPatch& patch, const DialectKeywords& keywords);
// The run-log line after the main statement, and after the follow-up; in a preview, what
// they would do.
std::string SuccessMessage(const ColumnPatch& patch, bool preview = false);
std::string FollowUpMessage(const ColumnPatch& patch, bool preview = false);

// The columns a patch adds, as it leaves them: each one's Firebird type as its statement
// writes it (without its default or collation) and, when a follow-up fills the rows left
// null, the column's default, which is what it fills them with.
std::vector<PlannedColumn> AddedColumns(const ColumnPatch& patch);

// Brings a company base to the columns the reference data needs. Every patch tests whether
// it is needed, so this runs on every company at every run.
class StructureUpgrade {
  public:
    // `keywords` is the company loop's current set, read at each call.
    StructureUpgrade(TDMSynchro& dm, RequestHelpers& requests, RunLog& log,
                     const DialectKeywords& keywords);

    void GiveFieldDefinition(const std::string& pTableName, const std::string& pFieldName,
                             TTypeField& pTypeField);

    // false when a patch statement failed; each failure is reported in the run log and the
    // next patch follows. Raises db::Error when the catalogue cannot be read for a widening.
    // A preview tests every patch the same way and sends nothing: the run log says what each
    // needed patch would do, and planned() how the columns would be left.
    bool UpgradeSocietyStructure(bool preview = false);

    // What the last UpgradeSocietyStructure did (or, in a preview, would do): the run log
    // lines of the applied patches, and how many columns they added or changed.
    const std::vector<std::string>& changes() const { return changes_; }
    std::size_t columns_changed() const { return columns_changed_; }
    // The columns the last preview would have added or changed.
    const std::vector<PlannedColumn>& planned() const { return planned_; }

  private:
    // A statement to send and its run-log line; `counted` when it adds or changes columns.
    struct PatchStep {
        std::string statement;
        std::string message;
        bool counted;
    };

    // `current` receives the column's definition for a widening (in a preview only, when the
    // test of every patch at once answered).
    bool IsNeeded(const ColumnPatch& patch, TTypeField& current, bool preview);
    // Whether a patch's column exists with rows its follow-up has yet to set.
    bool HasRowsToInitialise(const ColumnPatch& patch);
    bool Apply(const std::string& statement, const std::string& message);
    // Sends the steps in order, as many at a time as the server takes, each one logged as
    // Apply logs it; false when one failed.
    bool ApplyAll(const std::vector<PatchStep>& steps);
    // The steps from `first` in one statement: how many of them ran before one failed, or
    // nothing when the statement itself could not run.
    std::optional<std::size_t> ApplyTogether(const std::vector<PatchStep>& steps,
                                             std::size_t first);

    // The run log line of a patch that a preview would send.
    void Plan(const std::string& message);
    // On Firebird, every patch's existence test, and the test of rows its follow-up has yet
    // to set, run on the server in one statement before the first patch: each test's text is
    // the same and fails or finds rows as it would alone (no patch adds a column another
    // one tests); a widening's test reads the length its own catalogue query would read.
    // Left unknown when that statement cannot run.
    void TestAllAtOnce();

    std::vector<std::string> changes_;
    std::size_t columns_changed_ = 0;
    std::vector<PlannedColumn> planned_;
    // By patch, in order: whether it is needed, whether rows are left null.
    std::vector<bool> needed_, null_rows_;

    TDMSynchro& dm_;
    RequestHelpers& requests_;
    RunLog& log_;
    const DialectKeywords& keywords_;
};

} // namespace synchro
