/*
 * Builds the grouped view of a journal that the windows and the report show, and the French
 * captions for each level. read_changes streams the journal through read_lines, counts every line
 * that passes the tax filter per company and table by action, and keeps whole entries only until
 * options.max_rows of them are kept; every later line only raises the not_shown counts. The
 * caption functions format those counts and rows, and export_csv turns a write_csv failure into
 * the text to show.
 */
#include "journal/changes_view.h"

#include "runlog/french_number.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace synchro::journal {
namespace {

bool preview_of(const std::filesystem::path& file) {
    // Only the first line, the header, is read, and it is parsed without exceptions: an unreadable
    // file or a header that is not an object counts as no preview.
    std::ifstream in(file, std::ios::binary);
    std::string first;
    std::getline(in, first);
    const auto header = nlohmann::json::parse(first, nullptr, false);
    return header.is_object() && header.value("preview", false);
}

// "4 ajoutées": the participle takes the plural from two on, as French counts.
std::string counted(std::size_t n, const std::string& singular, const std::string& plural) {
    // 0 and 1 both take the singular: "1 ajoutée", "0 ajoutée", "2 ajoutées".
    return french_number(n) + " " + (n > 1 ? plural : singular);
}

} // namespace

ChangesView read_changes(const std::filesystem::path& file, const ViewOptions& options) {
    ChangesView view;
    // Pointers to the last company and table used, so consecutive lines of one table skip the
    // linear searches below.
    CompanyChanges* company = nullptr;
    TableChanges* table = nullptr;
    // One Entry serves every line, so its strings keep their capacity from line to line.
    Entry entry;
    read_lines(file, [&](const std::string& line) {
        // Only the rows kept are read whole: a filter that leaves most rows out, or a bound
        // they are past, costs no JSON reading for them.
        if (!peek_entry(line, entry) || (options.tax_tables_only && !is_tax_table(entry.table)))
            return;
        // kept is decided before the line is counted: with max_rows 2000, the first 2000 lines
        // that pass the filter are kept and every later one is only counted.
        const bool kept = view.shown < options.max_rows;
        // A kept line that parse_entry cannot read is dropped entirely, not even counted.
        if (kept && !parse_entry(line, entry))
            return;
        // The company is looked up rather than appended, so a company seen again later rejoins its
        // first group and companies stay in first-seen order.
        if (!company || company->company != entry.company) {
            company = nullptr;
            for (CompanyChanges& known : view.companies)
                if (known.company == entry.company)
                    company = &known;
            if (!company)
                company = &view.companies.emplace_back(CompanyChanges{entry.company, {}});
            // Tables belong to one company, so a change of company clears the table pointer.
            table = nullptr;
        }
        if (!table || table->table != entry.table) {
            table = nullptr;
            for (TableChanges& known : company->tables)
                if (known.table == entry.table)
                    table = &known;
            if (!table) {
                table = &company->tables.emplace_back();
                table->table = entry.table;
            }
        }
        // Every line is counted, kept or not, so the table captions show totals for the whole
        // journal.
        switch (entry.action) {
        case Action::Inserted:
            ++table->inserted;
            break;
        case Action::Updated:
            ++table->updated;
            break;
        case Action::Deleted:
            ++table->deleted;
            break;
        case Action::UserPeriodRemoved:
            ++table->removed;
            break;
        case Action::UserPeriodRestored:
            ++table->restored;
            break;
        case Action::Schema:
            ++table->schema;
            break;
        }
        if (kept) {
            table->rows.push_back(entry);
            ++view.shown;
        } else {
            ++table->not_shown;
            ++view.not_shown;
        }
    });
    // The header is read by a second opening of the file, after all the lines.
    view.preview = preview_of(file);
    return view;
}

std::string table_caption(const TableChanges& table) {
    // An empty table name marks the company's schema group, captioned by its schema count alone.
    if (table.table.empty())
        return "Structure des tables : " + counted(table.schema, "modification", "modifications");
    std::string counts;
    // Counts of zero are left out and the rest joined by commas: deleted 2 and restored 1 give
    // "supprimées" and "rétablie" parts only.
    const auto add = [&](std::size_t n, const char* singular, const char* plural) {
        if (n > 0)
            counts += (counts.empty() ? "" : ", ") + counted(n, singular, plural);
    };
    add(table.inserted, "ajoutée", "ajoutées");
    add(table.updated, "modifiée", "modifiées");
    add(table.deleted, "supprimée", "supprimées");
    add(table.removed, "période utilisateur supprimée", "périodes utilisateur supprimées");
    add(table.restored, "période utilisateur rétablie", "périodes utilisateur rétablies");
    return table.table + " : " + counts;
}

std::string row_caption(const Entry& row) {
    if (row.action == Action::Schema)
        return row.key;
    return std::string(action_text(row.action)) + " : " + row.key;
}

std::string column_text(const ColumnChange& column) {
    return column.column + " : " + or_empty(column.before) + " -> " + or_empty(column.after);
}

std::string no_change_text(bool tax_tables_only) {
    return tax_tables_only ? "Aucune modification des tables fiscales." : "Aucune modification.";
}

// Any std::exception from write_csv, including its French Error, becomes the returned text; an
// empty string means the file was written.
std::string export_csv(const std::filesystem::path& journal, const std::filesystem::path& csv) {
    try {
        write_csv(journal, csv);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string not_shown_text(std::size_t rows) {
    return "… et " + counted(rows, "autre ligne", "autres lignes") + " : voir l'export CSV";
}

} // namespace synchro::journal
