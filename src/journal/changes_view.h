#pragma once

// A run's journal as the windows and the printed report show it: company, then table, then
// row, then column with its value before and after. A journal may tell a hundred thousand
// rows: the view keeps a bounded number of them, and each table counts those it leaves out,
// which the CSV export holds.

#include "journal/journal.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace synchro::journal {

struct TableChanges {
    std::string table; // empty: the company's schema changes
    std::vector<Entry> rows;
    // Every change the journal tells of the table, kept in `rows` or not.
    std::size_t inserted = 0;
    std::size_t updated = 0;
    std::size_t deleted = 0; // by an undo
    std::size_t removed = 0;
    std::size_t restored = 0; // by an undo
    std::size_t schema = 0;
    std::size_t not_shown = 0;
};

struct CompanyChanges {
    std::string company;
    std::vector<TableChanges> tables;
};

struct ChangesView {
    bool preview = false;
    std::vector<CompanyChanges> companies; // in the journal's order
    std::size_t shown = 0;
    std::size_t not_shown = 0;
};

struct ViewOptions {
    // Only Taxe, TAXEPERIOD, LIBELLESFISCAUX and Timbre.
    bool tax_tables_only = false;
    // Rows kept; 0 keeps none and only counts them.
    std::size_t max_rows = 2000;
};

// Throws Error when the file cannot be read.
ChangesView read_changes(const std::filesystem::path& file, const ViewOptions& options = {});

// "Taxe : 4 ajoutées, 1 modifiée"; "Structure des tables : 2 modifications".
std::string table_caption(const TableChanges& table);
// "modifiée : FATCODETAXE = DAVT"; a schema change's own text.
std::string row_caption(const Entry& row);
// "FATTAUX : 4,03 -> 4,12", "(vide)" for an empty value.
std::string column_text(const ColumnChange& column);
// "… et 98 000 autres lignes : voir l'export CSV".
std::string not_shown_text(std::size_t rows);
// What a view without any company says.
std::string no_change_text(bool tax_tables_only);
// Writes the CSV export (write_csv); "" once written, else the French error to show.
std::string export_csv(const std::filesystem::path& journal, const std::filesystem::path& csv);

} // namespace synchro::journal
