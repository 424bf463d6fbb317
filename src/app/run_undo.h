#pragma once

// Taking a run back from its journal, company by company: the updated rows get their old
// values, the inserted rows go, the removed user periods come back, each table in one
// transaction. Only rows that still hold what the run wrote are touched, as the company's
// server compares them; any other is left as it is and listed as a conflict.

#include "app/company_loop.h"
#include "data/dm_synchro.h"
#include "journal/journal.h"
#include "reference/table_rules.h"
#include "runlog/run_log.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace synchro {

// Where a journal's lines lie, company by company: each committed table's lines and the
// removed user periods by their place in the file, so that an undo reads them again one
// table at a time, in the order it takes them, without holding them.
struct JournalIndex {
    struct Segment {
        std::string table;
        std::uint64_t begin = 0;              // offset of its first line
        std::uint64_t end = 0;                // past its last line
        std::vector<std::string> row_columns; // the columns of its inserts' values
    };
    struct Company {
        std::string name;
        std::vector<Segment> tables;       // in the journal's order
        std::vector<Segment> user_periods; // one line each
        std::vector<std::string> schema;   // the schema changes, as told
    };
    std::vector<Company> companies; // in the journal's order
};
// Raises journal::Error when the file cannot be read.
JournalIndex index_journal(const std::filesystem::path& file);

// Why an undo cannot take a journal: a preview's, or an undo's. "" when it can.
std::string undo_refusal(const journal::Header& header, const std::string& file_name);

// The undo of one company's part of a journal, on the data module's company connection
// (connected by the caller). A dry run decides every row the same way, in read-only
// transactions, and writes nothing.
class CompanyUndo {
  public:
    CompanyUndo(TDMSynchro& dm, RunLog& log, const std::filesystem::path& file, bool dry_run,
                journal::RunJournal* journal, CompanyResult& result);

    // Every table in the reverse of the run's order, then the user periods: a row inserted
    // last may refer to one inserted before it, and a period comes back once the reference
    // rows that replaced it are gone. Columns added by patches stay.
    void Undo(const JournalIndex::Company& company);

  private:
    void UndoTable(const TableRule& rule, const JournalIndex::Segment& segment,
                   TableCounts& counts);
    bool UndoUpdate(const TableRule& rule, const journal::Line& line, TableCounts& counts);
    bool UndoInsert(const TableRule& rule, const journal::Line& line, TableCounts& counts);
    void RestorePeriod(const journal::Line& line);
    void Conflict(const std::string& table, const journal::Row& key, const std::string& reason);
    // The rows found by the rule's key lines and `conditions`, in the table's transaction.
    std::size_t Count(const TableRule& rule, const journal::Row& key,
                      const std::vector<journal::Cell>& conditions);
    // Runs `sql` (prepared once per text) with the key and the values bound.
    std::size_t Execute(const std::string& sql, const TableRule* rule, const journal::Row& key,
                        const std::vector<db::Value>& values);
    std::string TableReferring(const TableRule& rule, const journal::Row& key);

    TDMSynchro& dm_;
    RunLog& log_;
    std::filesystem::path file_;
    bool dry_run_;
    journal::RunJournal* journal_;
    CompanyResult& result_;
    std::map<std::string, std::unique_ptr<db::Statement>> statements_;
    std::map<std::string, std::unique_ptr<db::Query>> queries_;
    std::set<std::string> tables_; // the company's tables, upper case
};

} // namespace synchro
