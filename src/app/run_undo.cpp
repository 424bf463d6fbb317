/*
 * Takes one synchronization run back from its journal file. index_journal scans the file once and
 * records, per company, the byte ranges of each committed table's lines and of each removed user
 * period. CompanyUndo::Undo orders those tables, rereads each range with SegmentReader, and sends
 * every line to UndoUpdate, which restores old values, or to UndoInsert, which deletes the row;
 * the removed user periods then go through RestorePeriod. All SQL goes through Execute, which
 * caches prepared commands by their text in statements_ and queries_ on the data module's shared
 * write transaction; the caches are emptied before that transaction commits or rolls back. Rows
 * that no longer hold what the run wrote are left alone and recorded through Conflict in the
 * CompanyResult and the run log.
 */
#include "app/run_undo.h"

#include "db/error.h"
#include "db/params.h"
#include "platform/path_text.h"
#include "reference/reference_synchronizer.h"
#include "reference/statement_shape.h"
#include "runlog/stop_request.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>

namespace synchro {
namespace {

// Rows other tables name by their code, though no constraint of the base may say so: such a
// row stays while one of them names it. By the rule's table name, the referring table and
// its column.
struct KnownReference {
    // Compared case-insensitively with a rule's table name.
    const char* table;
    // Checked only when the company's base has this table (see tables_).
    const char* referring_table;
    const char* referring_column;
};
// Read by reference_depth to order an undo's tables and by TableReferring before a row inserted
// into `table` is deleted.
constexpr KnownReference KnownReferences[] = {
    {"Taxe", "FAMILLE", "FAMCODETAXE_ACCISES"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_VIGNETTE"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_FNDA"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_CIV"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_ECO"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_SUCRE"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_EDULCORANT"},
    {"Taxe", "FAMILLE", "FAMCODETAXE_ENERGISANT"},
    {"Taxe", "TIMBRE", "TIMCODETAXE_ECO"},
    {"Taxe", "TIMBRE", "TIMCODETAXE_ACCISES"},
    {"Taxe", "TIMBRE", "TIMCODETAXE_CIV"},
    {"Taxe", "TIMBRE", "TIMCODETAXE_FNDA"},
    {"Taxe", "TIMBRE", "TIMCODETAXE_VIGNETTE"},
    {"Taxe", "TAXEPERIOD", "TAPCODE"},
    {"Famille", "PRODUIT", "PRTCODE_FAMILLE"},
    {"Couleur", "PRODUIT", "PRTCODE_COULEUR"},
    {"TypeProduit", "PRODUIT", "PRTCODE_TYPEPRODUIT"},
    {"SousFamille", "PRODUIT", "PRTCODE_SOUSFAMILLE"},
    {"Region", "PRODUIT", "PRTCODE_REGION"},
    {"Nomenclature", "PRODUIT", "PRTCODE_NOMENCLATURE"},
    {"Comite", "PRODUIT", "PRTCODE_COMITE"},
    {"Interprof", "PRODUIT", "PRTCODE_INTERPROF"},
    {"EBACCHUS", "PRODUIT", "PRTEBACCHUS"},
    {"ModeCalcul", "TAXE", "FATCODE_MODECALCUL"},
    {"LIBELLESFISCAUX", "FAMILLE", "FAMCODELIBFISC"},
    {"TypeUV", "UNITEVENTE", "UNVCODE_TYPEUV"},
    {"Timbre", "TIMBRETYPE", "TSTCODE_TIMBRE"},
};

// How far a table lies under the tables that name its rows: 0 when none does. An undo takes
// the tables from the lowest, so that a row is deleted before the rows it names.
int reference_depth(std::string_view table, int guard = 0) {
    // Recursive maximum over the referring tables, names compared case-insensitively. Example:
    // PRODUIT names no one's rows, so it is 0; FAMILLE is named by PRODUIT, so it is 1; TIMBRE is
    // named by TIMBRETYPE (0), so it is 1; TAXEPERIOD is 0; Taxe is named by FAMILLE, TIMBRE and
    // TAXEPERIOD, so it is max(2, 2, 1) = 2.
    int depth = 0;
    // The guard ends the recursion after nine levels, so a cycle among the entries still gives a
    // finite depth.
    if (guard > 8)
        return depth;
    for (const auto& reference : KnownReferences)
        if (db::iequals(reference.table, table))
            depth = std::max(depth, 1 + reference_depth(reference.referring_table, guard + 1));
    return depth;
}

// A column name from the journal goes into SQL text only when it is a plain identifier.
bool plain_identifier(const std::string& name) {
    // At most 63 characters, not starting with a digit, then only letters, digits, '_' or '$':
    // "PRTCODE_FAMILLE" passes, "A B" and "" do not.
    if (name.empty() || name.size() > 63 || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

// Firebird's foreign key violation, SQL Server's reference conflict, or an integrity
// violation as ODBC names it.
bool refused_by_reference(const db::Error& error) {
    return error.native_code() == 335544466 || error.native_code() == 547 ||
           error.sql_state() == "23000";
}

// "COL1 = v1, COL2 = v2" with each value as journal::french_text gives it; an empty key gives "".
std::string key_text(const journal::Row& key) {
    std::string text;
    for (const auto& cell : key)
        text += (text.empty() ? "" : ", ") + cell.column + " = " + journal::french_text(cell.value);
    return text;
}

// The value of `column` in `row`; nothing when it has none.
const db::Value* cell_value(const journal::Row& row, const std::string& column) {
    // The first cell whose column matches case-insensitively.
    for (const auto& cell : row)
        if (db::iequals(cell.column, column))
            return &cell.value;
    return nullptr;
}

// "AND C1 = :SYNC_A1 AND C2 IS NULL…": the row still holds these values, as the server
// compares them; the values to bind are appended to `values`.
std::string holds(const std::vector<journal::Cell>& cells, std::vector<db::Value>& values) {
    // A NULL goes in as IS NULL, since "= NULL" never matches. The marker number is the size of
    // `values` after the push, so numbering continues from what `values` already held: with one
    // value already there, cells {A = 5, B = null} give "AND A = :SYNC_V2 AND B IS NULL" and
    // append only 5.
    std::string text;
    for (const auto& cell : cells) {
        if (cell.value.is_null()) {
            text += "\nAND " + cell.column + " IS NULL";
            continue;
        }
        values.push_back(cell.value);
        text += "\nAND " + cell.column + " = :SYNC_V" + std::to_string(values.size());
    }
    return text;
}

// Upper case, so that among compares names without regard to case.
std::vector<std::string> upper_columns(const std::vector<std::string>& names) {
    std::vector<std::string> upper;
    for (const auto& name : names)
        upper.push_back(db::ascii_upper(name));
    return upper;
}

// The columns the rule's update assigns, and those its insert fills with a parameter.
std::vector<std::string> assigned_columns(const TableRule& rule) {
    // When the update's shape cannot be read the list is empty, and UndoUpdate then turns every
    // change into a conflict.
    std::vector<std::string> names;
    if (const auto shape = read_statement_shape(rule.update_lines))
        for (const auto& assignment : shape->assignments)
            names.push_back(assignment.column);
    return upper_columns(names);
}
std::vector<std::string> inserted_columns(const TableRule& rule) {
    std::vector<std::string> names;
    // A column counts only when the value at the same position exists and is non-empty; columns
    // beyond the value list are left out.
    if (const auto shape = read_statement_shape(rule.insert_lines))
        for (std::size_t i = 0; i < shape->insert_columns.size(); ++i)
            if (i < shape->insert_values.size() && !shape->insert_values[i].empty())
                names.push_back(shape->insert_columns[i]);
    return upper_columns(names);
}

bool among(const std::vector<std::string>& names, const std::string& column) {
    // A name that is not a plain identifier is never allowed, so a journal column reaches SQL text
    // only after passing here.
    return plain_identifier(column) &&
           std::find(names.begin(), names.end(), db::ascii_upper(column)) != names.end();
}

// Opens the journal once; each() rereads one segment's byte range, so a table's lines are never
// all held at once.
class SegmentReader {
  public:
    explicit SegmentReader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        if (!in_)
            throw journal::Error("Relevé des modifications illisible : " +
                                 platform::path_to_utf8(file));
    }
    void each(const JournalIndex::Segment& segment,
              const std::function<void(const journal::Line&)>& apply) {
        // Clears the end-of-file or fail state left by a previous segment that read to the end;
        // without it seekg and getline would do nothing.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(segment.begin));
        std::string text;
        // Stops once the read position reaches the segment's end; lines that parse_line rejects
        // are skipped.
        while (static_cast<std::uint64_t>(in_.tellg()) < segment.end && std::getline(in_, text))
            if (const auto line = journal::parse_line(text))
                apply(*line);
    }

  private:
    std::ifstream in_;
};

} // namespace

// A company appears once it has a schema change, a removed period or a committed table; its lists
// keep the file's order.
JournalIndex index_journal(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw journal::Error("Relevé des modifications illisible : " +
                             platform::path_to_utf8(file));
    JournalIndex index;
    // Finds a company by exact name or appends it; the reference is used at once, before any later
    // push_back could move it.
    const auto company = [&](const std::string& name) -> JournalIndex::Company& {
        for (auto& known : index.companies)
            if (known.name == name)
                return known;
        index.companies.push_back({name, {}, {}, {}});
        return index.companies.back();
    };
    // The lines of a table come together, ended by its summary line.
    std::optional<JournalIndex::Segment> open;
    std::string open_company;
    std::string text;
    std::uint64_t at = 0;
    while (std::getline(in, text)) {
        // The offset of the next line: the text plus the '\n' that getline removed.
        const std::uint64_t next = at + text.size() + 1;
        const auto line = journal::parse_line(text);
        if (line && line->action == "schema") {
            company(line->company).schema.push_back(line->text);
        } else if (line && (line->action == "user_period_removed")) {
            // Each removed period is a one-line segment.
            company(line->company).user_periods.push_back({line->table, at, next, {}});
        } else if (line && (line->action == "insert" || line->action == "update")) {
            // A new segment starts whenever the table or the company changes; consecutive insert
            // and update lines of the same table only extend it.
            if (!open || open->table != line->table || open_company != line->company) {
                open = JournalIndex::Segment{line->table, at, next, {}};
                open_company = line->company;
            }
            open->end = next;
        } else if (line && line->action == "table") {
            // A table that changed nothing has its summary alone.
            if (open && open->table == line->table && open_company == line->company) {
                // Insert values are stored by position, so the column names from the summary line
                // travel with the segment.
                open->row_columns = line->row_columns;
                company(line->company).tables.push_back(*open);
            }
            // Any summary line closes the open segment, so lines not followed by their own table's
            // summary are never indexed.
            open.reset();
        }
        at = next;
    }
    return index;
}

std::string undo_refusal(const journal::Header& header, const std::string& file_name) {
    // Checked before the preview flag, so a journal marked as both gets the undo message.
    if (!header.undo_of.empty())
        return "Le relevé " + file_name + " est celui d'une annulation (de " + header.undo_of +
               ") : une annulation ne s'annule pas. Relancez la synchronisation pour retrouver "
               "ses modifications.";
    if (header.preview)
        return "Le relevé " + file_name +
               " est celui d'une simulation, qui n'a rien écrit : il n'y a rien à annuler.";
    return {};
}

// Holds references: the data module, the log and the result must outlive this object.
CompanyUndo::CompanyUndo(TDMSynchro& dm, RunLog& log, const std::filesystem::path& file,
                         bool dry_run, journal::RunJournal* journal, CompanyResult& result)
    : dm_(dm), log_(log), file_(file), dry_run_(dry_run), journal_(journal), result_(result) {}

void CompanyUndo::Undo(const JournalIndex::Company& company) {
    // A dry run writes as the undo does, in one transaction for the company, so that each
    // table sees the rows the undo would have left before it (the rows that refer to
    // another); whatever ends the company, it is rolled back and nothing stays written.
    auto& writes = dm_.UniTrSQLUpdateOrInsertTable;
    // For a dry run the shared write transaction is made writable for this company; the deleter
    // below puts it back to read-only.
    if (dry_run_)
        writes.set_read_only(false);
    // Runs only for a dry run: prepared commands are dropped, then whatever the company wrote is
    // rolled back.
    const auto roll_back = [&](void*) {
        if (!dry_run_)
            return;
        statements_.clear();
        queries_.clear();
        if (writes.active())
            writes.rollback();
        writes.set_read_only(true);
    };
    // The pointer is never null, so the deleter runs on every way out of Undo, including a
    // RunStopped or another exception from UndoTable or RestorePeriod.
    std::unique_ptr<void, decltype(roll_back)> rollback_dry_run(this, roll_back);
    // TableReferring skips known references whose referring table this company lacks.
    for (const auto& name : dm_.UniConnectionUpdateV8.table_names())
        tables_.insert(db::ascii_upper(name));
    for (const auto& change : company.schema)
        log_.add("Reste en place : " + change);
    // The run's order reversed, then the tables whose rows others name after those others.
    std::vector<const JournalIndex::Segment*> order;
    for (auto segment = company.tables.rbegin(); segment != company.tables.rend(); ++segment)
        order.push_back(&*segment);
    // Stable, so tables of equal depth keep the reversed order. Example: a run that wrote Famille
    // then PRODUIT becomes PRODUIT, Famille; with depths 0 and 1 PRODUIT still comes first, and
    // Taxe (2) comes after FAMILLE (1).
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
        return reference_depth(a->table) < reference_depth(b->table);
    });
    for (const auto* segment : order) {
        throw_if_stop_requested();
        // The counts entry is added before the rule lookup, so an unknown table still appears in
        // the result.
        TableCounts& counts = result_.tables.emplace_back();
        counts.table = segment->table;
        // Only the rules' names reach the SQL.
        const auto rule = find_table_rule(segment->table);
        if (!rule) {
            // The table is skipped: no SQL is built from a name that matches no rule.
            counts.failed = true;
            counts.message = "Table non reconnue dans le relevé : " + segment->table;
            add_red_lines(log_, {counts.message});
            result_.status = CompanyResult::Status::Problems;
            continue;
        }
        UndoTable(*rule, *segment, counts);
    }
    if (!company.user_periods.empty()) {
        log_.add("Rétablissement des périodes de taxe utilisateur supprimées");
        // One reader serves every period; each() reseeks for each one.
        SegmentReader reader(file_);
        for (const auto& period : company.user_periods) {
            throw_if_stop_requested();
            reader.each(period, [&](const journal::Line& line) { RestorePeriod(line); });
        }
    }
    // Conflicts alone turn an Ok company into Problems; any other status is left as it is.
    if (!result_.conflicts.empty() && result_.status == CompanyResult::Status::Ok)
        result_.status = CompanyResult::Status::Problems;
    // Rolls a dry run back here, at the normal end of the company.
    rollback_dry_run.reset();
}

void CompanyUndo::UndoTable(const TableRule& rule, const JournalIndex::Segment& segment,
                            TableCounts& counts) {
    log_.add("Annulation des modifications de la table " + rule.table);
    auto& writes = dm_.UniTrSQLUpdateOrInsertTable;
    // One journal per table, committed or discarded together with the table's transaction.
    std::optional<journal::TableJournal> table_journal;
    if (journal_)
        table_journal.emplace(*journal_, result_.name, rule.table);
    // Remembered so that a failing table can drop its own conflicts and no others.
    const std::size_t conflicts_before = result_.conflicts.size();
    try {
        SegmentReader reader(file_);
        reader.each(segment, [&](const journal::Line& line) {
            // A stop is checked on the first line and then every 256 lines.
            if (counts.read % 256 == 0)
                throw_if_stop_requested();
            ++counts.read;
            // The undo's own journal records the restore as an update with before and after
            // swapped.
            if (line.action == "update" && UndoUpdate(rule, line, counts) && table_journal) {
                std::vector<journal::Change> back;
                for (const auto& change : line.changes)
                    back.push_back({change.column, change.after, change.before});
                table_journal->updated(line.key, back);
            } else if (line.action == "insert") {
                // Its values by position: their columns are on the table's summary line.
                journal::Line named = line;
                for (std::size_t i = 0; i < named.row.size(); ++i)
                    if (named.row[i].column.empty() && i < segment.row_columns.size())
                        named.row[i].column = segment.row_columns[i];
                if (UndoInsert(rule, named, counts) && table_journal)
                    table_journal->deleted(named.key, named.row);
            }
        });
        // Prepared commands are dropped before the transaction ends, as everywhere in this file.
        statements_.clear();
        queries_.clear();
        // A dry run keeps its writes to the company's end, then rolls them back: each table
        // sees what the undo would have done before it, as the rows it refers to.
        if (writes.active() && !dry_run_)
            writes.commit();
        if (table_journal)
            table_journal->commit();
    } catch (const std::exception& e) {
        statements_.clear();
        queries_.clear();
        if (writes.active())
            writes.rollback();
        if (table_journal)
            table_journal->discard();
        // A stop propagates after the rollback; Undo's deleter then rolls back a dry run.
        if (dynamic_cast<const RunStopped*>(&e))
            throw;
        // Nothing of the table stayed: its conflicts go with it.
        result_.conflicts.resize(conflicts_before);
        // The read count stays; the other counts go back to zero, as nothing of the table
        // remained.
        counts.updated = counts.deleted = counts.conflicts = 0;
        counts.failed = true;
        counts.error = e.what();
        counts.message = "La table " + rule.table +
                         " n'a pas pu être remise en l'état : " + std::string(e.what());
        add_red_lines(log_, {counts.message});
        result_.status = CompanyResult::Status::Problems;
        return;
    }
    // Example: "  3 ligne(s) rétablie(s), 1 ligne(s) supprimée(s), 0 conflit(s)".
    log_.add("  " + std::to_string(counts.updated) +
             (dry_run_ ? " ligne(s) à rétablir, " : " ligne(s) rétablie(s), ") +
             std::to_string(counts.deleted) +
             (dry_run_ ? " ligne(s) à supprimer, " : " ligne(s) supprimée(s), ") +
             std::to_string(counts.conflicts) + " conflit(s)");
}

bool CompanyUndo::UndoUpdate(const TableRule& rule, const journal::Line& line,
                             TableCounts& counts) {
    // Parsed from the rule again for each line.
    const auto allowed = assigned_columns(rule);
    std::vector<journal::Cell> after;
    std::string set;
    std::vector<db::Value> values;
    for (const auto& change : line.changes) {
        // One change in a column the update does not assign makes the whole row a conflict;
        // nothing is written for it.
        if (!among(allowed, change.column)) {
            Conflict(rule.table, line.key,
                     "la colonne " + change.column + " n'est pas de celles que la table reçoit");
            ++counts.conflicts;
            return false;
        }
        // `after` holds what the run wrote, checked below; `values` holds the old values, bound as
        // SYNC_B1, SYNC_B2….
        after.push_back({db::ascii_upper(change.column), change.after});
        values.push_back(change.before);
        set += std::string(set.empty() ? "" : ", ") + db::ascii_upper(change.column) +
               " = :SYNC_B" + std::to_string(values.size());
    }
    // A line with no changes is not counted.
    if (after.empty())
        return false;
    std::size_t rows = 0;
    {
        // `kept` starts empty, so the conditions use SYNC_V1… apart from the SYNC_B markers.
        // Example: PRIX 10→12 and LIB 'a'→NULL give SET PRIX = :SYNC_B1, LIB = :SYNC_B2 … AND PRIX
        // = :SYNC_V1 AND LIB IS NULL, with bound = [10, 'a', 12]; Execute binds the first two as B
        // and the third as V.
        std::vector<db::Value> kept;
        const std::string conditions = holds(after, kept);
        std::string sql = "UPDATE " + rule.table + " SET " + set + "\n";
        for (const auto& key_line : rule.key_lines)
            sql += key_line + "\n";
        sql += conditions;
        std::vector<db::Value> bound = values;
        // The kept values are named after the new ones.
        for (std::size_t i = 0; i < kept.size(); ++i)
            bound.push_back(kept[i]);
        rows = Execute(sql, &rule, line.key, bound);
    }
    if (rows > 0) {
        ++counts.updated;
        return true;
    }
    // A second count by the key alone tells a vanished row from one changed since the run.
    ++counts.conflicts;
    Conflict(rule.table, line.key,
             Count(rule, line.key, {}) == 0
                 ? "la ligne n'existe plus"
                 : "la ligne a été modifiée depuis la synchronisation, elle reste telle quelle");
    return false;
}

bool CompanyUndo::UndoInsert(const TableRule& rule, const journal::Line& line,
                             TableCounts& counts) {
    // Every logged value must be in a column the rule's insert fills, or nothing is deleted.
    const auto allowed = inserted_columns(rule);
    for (const auto& cell : line.row)
        if (!among(allowed, cell.column)) {
            Conflict(rule.table, line.key,
                     "la colonne " + cell.column + " n'est pas de celles que la table reçoit");
            ++counts.conflicts;
            return false;
        }
    std::vector<journal::Cell> written;
    for (const auto& cell : line.row)
        written.push_back({db::ascii_upper(cell.column), cell.value});
    const auto refused = [&](const std::string& reason) {
        ++counts.conflicts;
        Conflict(rule.table, line.key, reason);
        return false;
    };
    // Checked before deleting, since no constraint of the base may stop the delete.
    if (const std::string referring = TableReferring(rule, line.key); !referring.empty())
        return refused("la ligne est utilisée par la table " + referring + ", elle reste");
    std::size_t rows = 0;
    {
        std::vector<db::Value> values;
        // The DELETE matches only if every logged value is still in the row.
        const std::string conditions = holds(written, values);
        std::string sql = "DELETE FROM " + rule.table + "\n";
        for (const auto& key_line : rule.key_lines)
            sql += key_line + "\n";
        sql += conditions;
        try {
            rows = Execute(sql, &rule, line.key, values);
        } catch (const db::Error& e) {
            // Only a reference refusal becomes a conflict; any other database error goes up to
            // UndoTable and fails the whole table.
            if (!refused_by_reference(e))
                throw;
            return refused("une autre ligne de la base y fait référence, elle reste");
        }
    }
    if (rows > 0) {
        ++counts.deleted;
        return true;
    }
    return refused(Count(rule, line.key, {}) == 0
                       ? "la ligne n'existe plus"
                       : "la ligne a été modifiée depuis la synchronisation, elle reste");
}

void CompanyUndo::RestorePeriod(const journal::Line& line) {
    // A null value when the logged row lacks the column.
    const auto value = [&](const char* column) {
        const db::Value* found = cell_value(line.row, column);
        return found ? *found : db::Value();
    };
    const std::string code = value("TAPCODE").as_string();
    const std::string text =
        UserPeriodText(code, value("TAPBEGINDATE").as_datetime(), value("TAPENDDATE").as_datetime(),
                       value("TAPTAUX"), value("TAPVESMIN"));
    // The period's key, used for the duplicate check and to name any conflict.
    journal::Row key = {{"TAPCODE", value("TAPCODE")},
                        {"TAPBEGINDATE", value("TAPBEGINDATE")},
                        {"TAPVESMIN", value("TAPVESMIN")}};
    // Any unreadable column name makes the period a conflict before anything runs, since those
    // names go into the INSERT text.
    for (const auto& cell : line.row)
        if (!plain_identifier(cell.column)) {
            Conflict("TAXEPERIOD", key, "colonne illisible dans le relevé");
            return;
        }
    auto& writes = dm_.UniTrSQLUpdateOrInsertTable;
    try {
        std::vector<db::Value> values;
        // "WHERE 1 = 1" lets the leading AND from holds follow; a null key value becomes IS NULL.
        const std::string found =
            "SELECT COUNT(*) FROM TAXEPERIOD WHERE 1 = 1" + holds(key, values);
        // The text starts with SELECT, so Execute returns the count.
        if (Execute(found, nullptr, {}, values) > 0) {
            statements_.clear();
            queries_.clear();
            // A duplicate ends this period: outside a dry run, the open transaction is committed
            // before the conflict is noted.
            if (writes.active() && !dry_run_)
                writes.commit();
            Conflict("TAXEPERIOD", key,
                     "une période de même clé existe déjà, la période supprimée n'est pas "
                     "rétablie");
            return;
        }
        // A dry run inserts nothing: it logs and journals the period with an audit row built but
        // not written.
        if (dry_run_) {
            statements_.clear();
            queries_.clear();
            log_.add("Serait rétablie : " + text);
            if (journal_)
                journal_->user_period_restored(
                    result_.name, line.row,
                    UserPeriodLogRow(std::nullopt, code, "Rétablissement " + text, dm_.clock()));
        } else {
            std::string columns, markers;
            // Reused from SYNC_V1, so the INSERT's markers follow the row's cells in order.
            values.clear();
            for (const auto& cell : line.row) {
                values.push_back(cell.value);
                columns += (columns.empty() ? "" : ", ") + cell.column;
                markers += std::string(markers.empty() ? "" : ", ") + ":SYNC_V" +
                           std::to_string(values.size());
            }
            Execute("INSERT INTO TAXEPERIOD (" + columns + ")\nVALUES (" + markers + ")", nullptr,
                    {}, values);
            statements_.clear();
            // Kept only with its audit row, as a removal is.
            const std::string message = "Rétablissement " + text;
            const journal::Row log = WriteUserPeriodLog(dm_, code, message);
            writes.commit();
            log_.add(message);
            if (journal_)
                journal_->user_period_restored(result_.name, line.row, log);
        }
        // Counted in a dry run too, as a period that would be restored.
        ++result_.user_periods_restored;
    } catch (const RunStopped&) {
        throw;
    } catch (const std::exception& e) {
        statements_.clear();
        queries_.clear();
        if (writes.active())
            writes.rollback();
        Conflict("TAXEPERIOD", key, std::string("rétablissement impossible : ") + e.what());
    }
    // Reached after every path except a duplicate or a column conflict, which return earlier.
    statements_.clear();
    queries_.clear();
}

void CompanyUndo::Conflict(const std::string& table, const journal::Row& key,
                           const std::string& reason) {
    // Appended to the company's result and written in red to the run log.
    result_.conflicts.push_back({table, key_text(key), reason});
    log_.add("Conflit : " + table + ", " + key_text(key) + " : " + reason, LogColor::Red);
}

std::size_t CompanyUndo::Count(const TableRule& rule, const journal::Row& key,
                               const std::vector<journal::Cell>& conditions) {
    std::vector<db::Value> values;
    // Every call here passes no conditions, so it counts the rows matched by the key lines alone.
    std::string sql = "SELECT COUNT(*) FROM " + rule.table + "\n";
    for (const auto& key_line : rule.key_lines)
        sql += key_line + "\n";
    sql += holds(conditions, values);
    return Execute(sql, &rule, key, values);
}

std::size_t CompanyUndo::Execute(const std::string& sql, const TableRule* rule,
                                 const journal::Row& key, const std::vector<db::Value>& values) {
    // A text starting with SELECT is a query returning a count; any other is a statement returning
    // rows affected.
    const bool counting = sql.rfind("SELECT", 0) == 0;
    db::Command* command = nullptr;
    auto& writes = dm_.UniTrSQLUpdateOrInsertTable;
    if (counting) {
        // Cached by exact text; the first use prepares it on the company connection within the
        // shared write transaction.
        auto& query = queries_[sql];
        if (!query) {
            query = std::make_unique<db::Query>(dm_.UniConnectionUpdateV8, writes);
            query->set_sql(sql);
            query->prepare();
        }
        command = query.get();
    } else {
        auto& statement = statements_[sql];
        if (!statement) {
            statement = std::make_unique<db::Statement>(dm_.UniConnectionUpdateV8, writes);
            statement->set_sql(sql);
            statement->prepare();
        }
        command = statement.get();
    }
    if (rule) {
        // The row is found as the run found it: by the rule's key lines and their types.
        for (std::size_t i = 0; i < rule->key_params.size(); ++i) {
            const ParamRule& param = rule->key_params[i];
            const db::Value* found = cell_value(key, param.column);
            if (!found && i < key.size())
                found = &key[i].value;
            if (!found)
                throw journal::Error("Clé incomplète dans le relevé pour la table " + rule->table);
            // Declared with the rule's type, so the value is compared as the run compared it.
            command->declare(param.name, param.declared);
            command->param(param.name).set(*found);
        }
    }
    // Values are named in the order they were appended: the new ones, then the kept ones.
    std::size_t next_b = 0, next_v = 0;
    // Counts the SYNC_B and SYNC_V markers in the prepared command; together they must equal the
    // number of values supplied.
    for (const auto& parameter : command->params()) {
        const std::string& name = parameter.name();
        if (name.rfind("SYNC_B", 0) == 0)
            ++next_b;
        else if (name.rfind("SYNC_V", 0) == 0)
            ++next_v;
    }
    if (next_b + next_v != values.size())
        throw journal::Error("Relevé des modifications : valeurs incohérentes pour " + sql);
    // `values` holds the B values first and then the V values, each numbered from 1.
    for (std::size_t i = 0; i < next_b; ++i)
        command->param("SYNC_B" + std::to_string(i + 1)).set(values[i]);
    for (std::size_t i = 0; i < next_v; ++i)
        command->param("SYNC_V" + std::to_string(i + 1)).set(values[next_b + i]);
    if (!counting)
        return static_cast<db::Statement*>(command)->execute();
    auto* query = static_cast<db::Query*>(command);
    // Closed before opening, since a cached query may still be open; no result row gives 0.
    query->close();
    query->open();
    const std::size_t count =
        query->eof() ? 0 : static_cast<std::size_t>(query->field(std::size_t{0}).as_integer());
    query->close();
    return count;
}

std::string CompanyUndo::TableReferring(const TableRule& rule, const journal::Row& key) {
    // Only the key's first value is taken as the code other tables name; an empty key or a null
    // first value is not checked.
    if (key.empty() || key.front().value.is_null())
        return {};
    for (const auto& reference : KnownReferences) {
        // Only rules for this table whose referring table exists in the company.
        if (!db::iequals(reference.table, rule.table) ||
            !tables_.count(db::ascii_upper(reference.referring_table)))
            continue;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + reference.referring_table +
                                " WHERE " + reference.referring_column + " = :SYNC_V1";
        try {
            // The first referring table that still names the code is returned; its name goes into
            // the conflict.
            if (Execute(sql, nullptr, {}, {key.front().value}) > 0)
                return reference.referring_table;
        } catch (const db::Error&) {
            // A company base without that column: nothing there refers to the row.
            queries_.erase(sql);
        }
    }
    return {};
}

} // namespace synchro
