/*
 * Holds a fixed list of column patches for company bases and applies the ones a base still needs,
 * or in a preview only reports them. Each patch statement is assembled from literal text, dialect
 * keywords and VARCHAR lengths for the company's keyword set. UpgradeSocietyStructure first runs
 * TestAllAtOnce, which on Firebird packs every test into one EXECUTE BLOCK; IsNeeded and
 * HasRowsToInitialise read its answer when there is one and query on their own otherwise.
 * Statements go out one at a time through Apply, or are queued and batched by ApplyAll and
 * ApplyTogether. Each success is logged and recorded in changes_.
 */
#include "schema/structure_upgrade.h"

#include "db/error.h"
#include "db/native_statement.h"

#include <charconv>

namespace synchro {

namespace {

// These are pointers to DialectKeywords members, so a patch names a keyword and StatementText
// reads it from whichever keyword set it is given.
constexpr auto kwADD = &DialectKeywords::kwADD;
constexpr auto kwINTEGER = &DialectKeywords::kwINTEGER;
constexpr auto kwNUMERIC = &DialectKeywords::kwNUMERIC;
constexpr auto kwCHARSET = &DialectKeywords::kwCHARSET;
constexpr auto kwCOLLATE = &DialectKeywords::kwCOLLATE;
constexpr auto kwALTERCOLUMNTYPE = &DialectKeywords::kwALTERCOLUMNTYPE;

// Adds double quotes around a name for the run-log messages; the name itself is not escaped.
std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

} // namespace

// The texts are the product's own, blanks included: a doubled or missing blank here is kept
// on purpose.
const std::vector<ColumnPatch>& ColumnPatches() {
    // The list is built once, on the first call. Its elements keep fixed addresses, which index_of
    // relies on to turn a patch reference into its position.
    static const std::vector<ColumnPatch> patches = {
        {.table = "LIBELLESFISCAUX",
         .columns = {"PARMANDATORYTAV", "PARTAVMIN", "PARTAVMAX"},
         .statement = {"ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAV ", kwINTEGER, " , ", kwADD,
                       " PARTAVMIN ", kwNUMERIC, " , ", kwADD, " PARTAVMAX ", kwNUMERIC}},
        {.table = "TIMBRE",
         .columns = {"TIMCENTILISATIONCIEL", "TIMCATEGORIECIEL"},
         .statement = {"ALTER TABLE TIMBRE ADD TIMCENTILISATIONCIEL ", VarcharOf{15}, " ",
                       kwCHARSET, " ", kwCOLLATE, " , ", kwADD, " TIMCATEGORIECIEL ", VarcharOf{15},
                       " ", kwCHARSET, kwCOLLATE}},
        {.table = "FAMILLE",
         .columns = {"FAMDESIGNATION"},
         .statement = {"ALTER TABLE FAMILLE ALTER COLUMN FAMDESIGNATION ", kwALTERCOLUMNTYPE,
                       " VARCHAR(25) "},
         .widening = Widening{20, 25}},
        {.table = "LIBELLESFISCAUX",
         .columns = {"PARMANDATORYTAVDEMATVIN"},
         .statement = {"ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAVDEMATVIN  ", kwINTEGER,
                       " DEFAULT 0 "},
         .follow_up = "UPDATE LIBELLESFISCAUX SET PARMANDATORYTAVDEMATVIN = 0  WHERE "
                      "PARMANDATORYTAVDEMATVIN IS NULL;"},
        {.table = "PRODUIT",
         .columns = {"PRT_TYPEVITI"},
         .statement = {"ALTER TABLE PRODUIT ADD PRT_TYPEVITI ", kwINTEGER, " DEFAULT 0 "},
         .follow_up = "UPDATE PRODUIT SET PRT_TYPEVITI=0 WHERE PRT_TYPEVITI IS NULL"},
        {.table = "TIMBRE",
         .columns = {"TIMCENTILISATIONDECLARVIN"},
         .statement = {"ALTER TABLE TIMBRE ADD TIMCENTILISATIONDECLARVIN ", VarcharOf{15}, " ",
                       kwCHARSET, " ", kwCOLLATE}},
        {.table = "COUNTRY",
         .columns = {"PARNUMISO", "PARNUMCIVC"},
         .statement = {"ALTER TABLE COUNTRY  ADD PARNUMISO ", VarcharOf{3}, " ", kwCHARSET, " ",
                       kwCOLLATE, ",", kwADD, " PARNUMCIVC ", VarcharOf{3}, " ", kwCHARSET, " ",
                       kwCOLLATE}},
        {.table = "UNITEVENTE",
         .columns = {"UNVIDCIVC"},
         .statement = {"ALTER TABLE UNITEVENTE  ADD UNVIDCIVC ", VarcharOf{3}, " ", kwCHARSET, " ",
                       kwCOLLATE}},
        {.table = "TIMBRE",
         .columns = {"TIMCODEUNITEVENTE"},
         .statement = {"ALTER TABLE TIMBRE ADD TIMCODEUNITEVENTE ", VarcharOf{3}, " ", kwCHARSET,
                       " ", kwCOLLATE}},
    };
    return patches;
}

std::string ExistenceTestText(const ColumnPatch& patch, const DialectKeywords& keywords) {
    // Only the first column is tested. A patch that adds several columns is judged needed from
    // that one alone; the LIBELLESFISCAUX patch, for example, selects only PARMANDATORYTAV.
    return "SELECT " + keywords.SqlFirst + " 1 " + std::string(patch.columns.front()) + " FROM " +
           std::string(patch.table);
}

std::string StatementText(const ColumnPatch& patch, const DialectKeywords& keywords) {
    std::string text;
    // Each piece is copied as literal text, read as a member of keywords, or rendered by
    // kwVARCHAR, in that order of checks.
    for (const StatementPiece& piece : patch.statement) {
        if (const auto* literal = std::get_if<std::string_view>(&piece))
            text += *literal;
        else if (const auto* keyword = std::get_if<KeywordOf>(&piece))
            text += keywords.*(*keyword);
        else
            text += kwVARCHAR(std::get<VarcharOf>(piece).length);
    }
    return text;
}

// A widening reports its new length, a single column uses the singular form, and several columns
// use the plural with comma-separated names, for example "Champs "PARNUMISO", "PARNUMCIVC" de la
// table "COUNTRY" ajoutés".
std::string SuccessMessage(const ColumnPatch& patch, bool preview) {
    const std::string table = quoted(patch.table);
    if (patch.widening)
        return "Longueur du champ " + quoted(patch.columns.front()) + " de la table " + table +
               (preview ? " serait passée à " : " passée à ") + std::to_string(patch.widening->to);
    if (patch.columns.size() == 1)
        return "Champ " + quoted(patch.columns.front()) + " de la table " + table +
               (preview ? " serait ajouté" : " ajouté");
    std::string names;
    for (std::string_view column : patch.columns)
        names += (names.empty() ? "" : ", ") + quoted(column);
    return "Champs " + names + " de la table " + table +
           (preview ? " seraient ajoutés" : " ajoutés");
}

// Names only the first column. In the list shown, each patch with a follow-up adds one column.
std::string FollowUpMessage(const ColumnPatch& patch, bool preview) {
    return "Champ " + quoted(patch.columns.front()) + " de la table " + quoted(patch.table) +
           (preview ? " serait initialisé" : " initialisé");
}

std::vector<PlannedColumn> AddedColumns(const ColumnPatch& patch) {
    // Always parsed from the Firebird keyword text, so planned types use Firebird's spelling
    // whatever the company's dialect.
    const std::string text = StatementText(patch, DialectKeywords::Firebird());
    std::vector<PlannedColumn> added;
    for (std::string_view name : patch.columns) {
        PlannedColumn& column = added.emplace_back();
        column.table = std::string(patch.table);
        column.column = std::string(name);
        // The words after the name, up to the comma that ends its definition.
        const std::size_t at = text.find(" " + column.column + " ");
        // A name not found in the text leaves its entry with only the table and the column name.
        if (at == std::string::npos)
            continue;
        std::vector<std::string> words;
        int depth = 0;
        std::string word;
        // Starts just past the name and its trailing blank, and runs one position past the end so
        // that a made-up final blank flushes the last word.
        for (std::size_t i = at + column.column.size() + 2; i <= text.size(); ++i) {
            const char c = i < text.size() ? text[i] : ' ';
            // Parentheses are counted so that a comma inside them, as in a type with a precision
            // and a scale, does not end the definition.
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            // A blank or a top-level comma closes the current word, and runs of blanks never
            // produce empty words.
            if ((c == ' ' || (c == ',' && depth == 0)) && !word.empty()) {
                words.push_back(std::move(word));
                word.clear();
            }
            if (c == ',' && depth == 0)
                break;
            if (c != ' ')
                word += c;
        }
        std::string default_value;
        // A leading TYPE is skipped. DEFAULT and COLLATE drop themselves and the word after them,
        // and the word after DEFAULT is kept. For PRT_TYPEVITI this gives the integer keyword's
        // words as the type and "0" as the default.
        for (std::size_t i = !words.empty() && words.front() == "TYPE" ? 1 : 0; i < words.size();
             ++i) {
            if ((words[i] == "DEFAULT" || words[i] == "COLLATE") && i + 1 < words.size()) {
                if (words[i] == "DEFAULT")
                    default_value = words[i + 1];
                ++i;
                continue;
            }
            column.type += (column.type.empty() ? "" : " ") + words[i];
        }
        // Only patches with a follow-up record the value that fills rows left null, which is the
        // default read from the text.
        if (!patch.follow_up.empty() && !default_value.empty()) {
            // A number, or a quoted text.
            std::int64_t number = 0;
            const char* end = default_value.data() + default_value.size();
            // The whole text must parse as an integer. Otherwise it is taken as quoted and its
            // first and last characters are dropped, so "0" gives the number 0 and "'N'" gives N.
            const auto read = std::from_chars(default_value.data(), end, number);
            column.filled = read.ec == std::errc() && read.ptr == end
                                ? db::Value(number)
                                : db::Value(default_value.substr(1, default_value.size() - 2));
        }
    }
    return added;
}

StructureUpgrade::StructureUpgrade(TDMSynchro& dm, RequestHelpers& requests, RunLog& log,
                                   const DialectKeywords& keywords)
    : dm_(dm), requests_(requests), log_(log), keywords_(keywords) {}

// Forwards to the free function with this upgrade's data module and request helpers.
void StructureUpgrade::GiveFieldDefinition(const std::string& pTableName,
                                           const std::string& pFieldName, TTypeField& pTypeField) {
    synchro::GiveFieldDefinition(dm_, requests_, pTableName, pFieldName, pTypeField);
}

bool StructureUpgrade::UpgradeSocietyStructure(bool preview) {
    // Results of an earlier call are reset first, so changes(), columns_changed() and planned()
    // describe this call only.
    changes_.clear();
    columns_changed_ = 0;
    planned_.clear();
    TestAllAtOnce();
    // Known from the one test, the statements to send are known before the first is sent:
    // they then go to the server together.
    const bool together = !needed_.empty() && !preview;
    std::vector<PatchStep> steps;
    // In batched mode, apply only queues the step and returns true. Failures then surface from
    // ApplyAll.
    const auto apply = [&](std::string statement, std::string message, bool counted) {
        if (together) {
            steps.push_back({std::move(statement), std::move(message), counted});
            return true;
        }
        const bool changed = Apply(statement, message);
        columns_changed_ += changed && counted ? 1 : 0;
        return changed;
    };
    bool applied = true;
    for (const ColumnPatch& patch : ColumnPatches()) {
        TTypeField current;
        if (IsNeeded(patch, current, preview)) {
            if (preview) {
                // One change is counted per patch, not per column, exactly as when the patch is
                // applied: the COUNTRY patch counts 1 although it adds two columns.
                ++columns_changed_;
                Plan(SuccessMessage(patch, true));
                if (!patch.follow_up.empty())
                    Plan(FollowUpMessage(patch, true));
                if (patch.widening) {
                    PlannedColumn& widened = planned_.emplace_back();
                    widened.table = std::string(patch.table);
                    widened.column = std::string(patch.columns.front());
                    widened.exists = true;
                    // ALTER ... TYPE keeps the column's character set.
                    widened.type =
                        "VARCHAR(" + std::to_string(patch.widening->to) + ")" +
                        (current.FBCharSet.empty() ? "" : " CHARACTER SET " + current.FBCharSet);
                    // The byte length scales with the character count, dividing first. A
                    // 20-character column of 80 bytes becomes 80 / 20 * 25 = 100.
                    widened.byte_length =
                        current.DataLength / patch.widening->from * patch.widening->to;
                } else {
                    for (PlannedColumn& column : AddedColumns(patch))
                        planned_.push_back(std::move(column));
                }
                continue;
            }
            applied &= apply(StatementText(patch, keywords_), SuccessMessage(patch), true);
            // The follow-up is queued or sent whatever became of the main statement. `&=` keeps
            // the loop going after a failure and leaves the result false.
            if (!patch.follow_up.empty())
                applied &= apply(std::string(patch.follow_up), FollowUpMessage(patch), false);
        } else if (!patch.follow_up.empty() && HasRowsToInitialise(patch)) {
            // A run stopped between the column's addition and its follow-up left the column
            // null: the follow-up sets only the rows still null, so values written since stay.
            if (preview) {
                // Only the follow-up is planned here. The column already exists, so its type is
                // cleared and only the fill value remains.
                Plan(FollowUpMessage(patch, true));
                for (PlannedColumn& column : AddedColumns(patch)) {
                    column.exists = true;
                    column.type.clear();
                    planned_.push_back(std::move(column));
                }
                continue;
            }
            applied &= apply(std::string(patch.follow_up), FollowUpMessage(patch), false);
        }
    }
    // ApplyAll is called before applied is read, so queued steps are never skipped. With no queued
    // steps it returns true.
    return ApplyAll(steps) && applied;
}

void StructureUpgrade::Plan(const std::string& message) {
    // Uses the default style, as an applied change does, and is recorded in changes_ so that a
    // preview reports what it would do.
    log_.add(message);
    changes_.push_back(message);
}

namespace {

std::size_t index_of(const ColumnPatch& patch) {
    // This is a pointer difference into the static vector, so patch must be an element of
    // ColumnPatches(), not a copy of one.
    return static_cast<std::size_t>(&patch - ColumnPatches().data());
}

// A text as an SQL literal.
std::string literal(const std::string& text) {
    // Single quotes are doubled, so a statement that contains quotes can sit inside EXECUTE
    // STATEMENT '...'.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

void StructureUpgrade::TestAllAtOnce() {
    needed_.clear();
    null_rows_.clear();
    // Only Firebird runs the joint test. On any other kind, needed_ and null_rows_ stay empty and
    // every patch tests on its own.
    if (dm_.gTypeBase != DatabaseKind::InterBase)
        return;
    // Each test appends a digit: 1 when its SELECT ran (found a row), 0 when it failed (found
    // none); a failure is caught by its own block and touches nothing else. A widening's
    // reading of the catalogue is not caught: failing, it leaves every test to its patch, whose
    // own reading then tells the error.
    std::string body;
    const auto test = [&](const std::string& select, bool rows, bool caught = true) {
        // rows chooses the digit: existence tests only need their SELECT to run, so they append a
        // constant '1', while null-row tests append SYNC_FOUND. Each test adds exactly one
        // character.
        body += "  BEGIN\n    SYNC_FOUND = 0;\n    FOR EXECUTE STATEMENT " + literal(select) +
                " INTO :SYNC_VALUE DO SYNC_FOUND = 1;\n    SYNC_TESTS = SYNC_TESTS || " +
                (rows ? "SYNC_FOUND" : "'1'") + ";\n" +
                (caught ? "    WHEN ANY DO SYNC_TESTS = SYNC_TESTS || '0';\n" : "") + "  END\n";
    };
    for (const ColumnPatch& patch : ColumnPatches()) {
        const std::string column(patch.columns.front());
        // For a widening, the digit is 1 when the catalogue still reports exactly the length to
        // widen from.
        if (patch.widening)
            test("SELECT 1 FROM (" +
                     FieldDefinitionQuery(dm_.gTypeBase, std::string(patch.table), column) +
                     ") WHERE field_length = " + std::to_string(patch.widening->from),
                 true, false);
        else
            test(ExistenceTestText(patch, keywords_), false);
        // This is the second test of each patch: rows where the first column is null. When the
        // column is missing, this SELECT fails and gives 0.
        test(ExistenceTestText(patch, keywords_) + " WHERE " + column + " IS NULL", true);
    }
    // SYNC_TESTS holds two digits per patch; the nine patches listed give an answer of eighteen
    // characters.
    const std::string block = "EXECUTE BLOCK RETURNS (SYNC_TESTS VARCHAR(64)) AS\n"
                              "DECLARE SYNC_FOUND INTEGER;\n"
                              "DECLARE SYNC_VALUE VARCHAR(32);\n"
                              "BEGIN\n  SYNC_TESTS = '';\n" +
                              body + "  SUSPEND;\nEND";
    db::Transaction& transaction = dm_.UniTrSelectRequest;
    std::string answer;
    try {
        db::NativeStatement statement(transaction, block);
        std::vector<db::Value> rows;
        statement.execute({}, rows);
        // When no row comes back, the answer stays empty, and the size check below discards it.
        answer = rows.empty() ? std::string() : rows.front().as_string();
        // The transaction is committed even though it only reads. Any db::Error rolls it back and
        // leaves each patch to test on its own.
        transaction.commit();
    } catch (const db::Error&) {
        transaction.rollback();
        return; // each patch tests on its own
    }
    // An answer of any other length is ignored, which leaves needed_ empty.
    if (answer.size() != 2 * ColumnPatches().size())
        return;
    for (std::size_t i = 0; i < ColumnPatches().size(); ++i) {
        // A widening's digit says the length was found; a column's, that it was.
        needed_.push_back((answer[2 * i] == '1') == ColumnPatches()[i].widening.has_value());
        null_rows_.push_back(answer[2 * i + 1] == '1');
    }
}

bool StructureUpgrade::HasRowsToInitialise(const ColumnPatch& patch) {
    // The joint answer, when there is one, replaces the query.
    if (!null_rows_.empty())
        return null_rows_[index_of(patch)];
    const std::string column(patch.columns.front());
    // A query that fails counts as having no rows to fill.
    if (!requests_.OpenRequest(ExistenceTestText(patch, keywords_) + " WHERE " + column +
                                   " IS NULL",
                               column, false, false))
        return false;
    db::Query& query = dm_.QuSelectRequest;
    ReadingGuard reading(query);
    // A single row is enough: the follow-up still has work to do.
    const bool found = !query.eof();
    reading.finish();
    return found;
}

bool StructureUpgrade::IsNeeded(const ColumnPatch& patch, TTypeField& current, bool preview) {
    const std::string column(patch.columns.front());
    if (!needed_.empty()) {
        // In a preview of a needed widening, the current definition is read only to plan the
        // character set and byte length.
        const bool needed = needed_[index_of(patch)];
        // A preview tells how the widened column would be left.
        if (needed && preview && patch.widening)
            GiveFieldDefinition(std::string(patch.table), column, current);
        return needed;
    }
    if (patch.widening) {
        GiveFieldDefinition(std::string(patch.table), column, current);
        // The patch is needed only at exactly the old length, so a column of 25 or 30 characters
        // does not match a `from` of 20 and is left alone.
        return current.DataLength == patch.widening->from;
    }
    // A test that fails for any reason counts as a missing column; the statement then
    // tells what is really wrong.
    return !requests_.OpenRequest(ExistenceTestText(patch, keywords_), column, true, false);
}

bool StructureUpgrade::Apply(const std::string& statement, const std::string& message) {
    // On failure nothing is logged or recorded here.
    if (!requests_.ExecuteRequest(statement, true))
        return false;
    log_.add(message);
    changes_.push_back(message);
    return true;
}

bool StructureUpgrade::ApplyAll(const std::vector<PatchStep>& steps) {
    bool applied = true;
    std::size_t next = 0;
    bool grouping = true;
    while (next < steps.size()) {
        std::size_t done = 0;
        // Batching is tried only while the server keeps accepting the block and at least two steps
        // remain; a lone step goes through Apply.
        if (grouping && steps.size() - next > 1) {
            const std::optional<std::size_t> ran = ApplyTogether(steps, next);
            // Once a block is refused as a whole, grouping stays off and every remaining step is
            // sent alone.
            grouping = ran.has_value();
            done = ran.value_or(0);
        }
        // The steps the block ran are logged, recorded and counted just as Apply would do after a
        // success.
        for (std::size_t i = next; i < next + done; ++i) {
            log_.add(steps[i].message);
            changes_.push_back(steps[i].message);
            columns_changed_ += steps[i].counted ? 1 : 0;
        }
        next += done;
        if (next == steps.size())
            break;
        // The statement that stopped them, alone: its error is told as it always is.
        const PatchStep& step = steps[next++];
        const bool changed = Apply(step.statement, step.message);
        columns_changed_ += changed && step.counted ? 1 : 0;
        applied &= changed;
    }
    return applied;
}

std::optional<std::size_t> StructureUpgrade::ApplyTogether(const std::vector<PatchStep>& steps,
                                                           std::size_t first) {
    // Each statement in its own autonomous transaction, committed before the next one starts,
    // as each is when sent alone: a column added is there for the statements that follow.
    // The first failure stops them, undone by its own transaction.
    std::string body;
    // SYNC_DONE counts the statements finished, numbered from 1 relative to first: steps 3 to 5
    // set it to 1, 2 and 3.
    for (std::size_t i = first; i < steps.size(); ++i)
        body += "    IN AUTONOMOUS TRANSACTION DO EXECUTE STATEMENT " +
                literal(steps[i].statement) +
                ";\n    SYNC_DONE = " + std::to_string(i - first + 1) + ";\n";
    // WHEN ANY keeps SYNC_DONE as it was and lets the block reach SUSPEND, so a failing step
    // returns the count of those before it instead of raising.
    const std::string block = "EXECUTE BLOCK RETURNS (SYNC_DONE INTEGER) AS\n"
                              "BEGIN\n  SYNC_DONE = 0;\n  BEGIN\n" +
                              body +
                              "    WHEN ANY DO SYNC_DONE = SYNC_DONE;\n  END\n  SUSPEND;\nEND";
    // Runs on the update query's transaction, which is committed on success and rolled back
    // quietly when the block is refused.
    db::Transaction& transaction = dm_.UniSQLUpdateRequest.transaction();
    std::vector<db::Value> answer;
    try {
        db::NativeStatement statement(transaction, block);
        statement.execute({}, answer);
        transaction.commit();
    } catch (const db::Error&) {
        // Refused as a whole (never prepared, say): the steps go one by one.
        RollbackQuietly(transaction);
        return std::nullopt;
    }
    // A block that returns no row is also treated as a refusal, so the steps go one by one.
    if (answer.empty())
        return std::nullopt;
    // The count can be lower than the number of steps sent; ApplyAll then resends the step at that
    // position alone.
    return static_cast<std::size_t>(answer.front().as_integer());
}

} // namespace synchro
