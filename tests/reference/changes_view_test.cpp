// The journal as the windows and the printed report show it: grouped by company and table,
// filtered on the tax tables, bounded for a large journal.

#include "app/run_report.h"
#include "journal/changes_view.h"
#include "support/sample_journal.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace synchro::test {
namespace {

// Each company, then each table with its caption, then its rows' captions and columns.
std::vector<std::string> outline(const journal::ChangesView& view) {
    std::vector<std::string> lines;
    for (const auto& company : view.companies) {
        lines.push_back(company.company);
        for (const auto& table : company.tables) {
            lines.push_back(" " + journal::table_caption(table));
            for (const auto& row : table.rows) {
                lines.push_back("  " + journal::row_caption(row));
                for (const auto& column : row.columns)
                    lines.push_back("   " + column.column + " | " + column.before + " | " +
                                    column.after);
            }
        }
    }
    return lines;
}

TEST(JournalView, GroupsRowsByCompanyAndTableAndKeepsTheTaxTablesWhenAsked) {
    TempFolder folder("journal-view");
    const auto file = folder.path() / "synchro.jsonl";
    write_sample_journal(file);

    const journal::ChangesView all = journal::read_changes(file);
    EXPECT_FALSE(all.preview);
    EXPECT_EQ(all.not_shown, 0u);
    // The removed period and the period's updates are one table, where the removal came first.
    EXPECT_EQ(outline(all),
              (std::vector<std::string>{
                  "Domaine",
                  " Structure des tables : 1 modification",
                  "  Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté",
                  " TAXEPERIOD : 1 modifiée, 1 période utilisateur supprimée",
                  "  période utilisateur supprimée : TPECODETAXE = DAVT, TPEDATEDEBUT = 01/01/2024",
                  "  modifiée : TPECODETAXE = DAVT, TPEDATEDEBUT = 01/01/2025",
                  "   TPETAUX | 3,9 | 4",
                  " Taxe : 1 ajoutée, 1 modifiée",
                  "  ajoutée : FATCODETAXE = CSS",
                  "  modifiée : FATCODETAXE = DAVT",
                  "   FATTAUX | 4,03 | 4,12",
                  "   FATDESIGNATION |  | Droits",
                  " Produit : 1 ajoutée",
                  "  ajoutée : PRTCODEPRODUIT = P1",
                  "Cave",
                  " Timbre : 1 modifiée",
                  "  modifiée : TIMCODE = T1",
                  "   TIMPRIX | 0,5 | 0,55",
              }));

    const journal::ChangesView tax = journal::read_changes(file, {true});
    std::vector<std::string> tables;
    for (const auto& company : tax.companies)
        for (const auto& table : company.tables)
            tables.push_back(company.company + "/" + table.table);
    EXPECT_EQ(tables,
              (std::vector<std::string>{"Domaine/TAXEPERIOD", "Domaine/Taxe", "Cave/Timbre"}));
    EXPECT_EQ(tax.shown, 5u);

    write_sample_journal(folder.path() / "simulation.jsonl", true);
    EXPECT_TRUE(journal::read_changes(folder.path() / "simulation.jsonl").preview);
    EXPECT_THROW(journal::read_changes(folder.path() / "absent.jsonl"), journal::Error);
}

// A hundred thousand rows: the view keeps its bound and each table counts what it leaves
// to the CSV; the tax filter is applied before the bound, so the few tax rows after the
// many others are all there.
TEST(JournalView, ALargeJournalKeepsABoundedNumberOfRowsAndCountsTheRest) {
    TempFolder folder("journal-view-large");
    const auto file = folder.path() / "synchro.jsonl";
    {
        journal::RunJournal run(file, {});
        journal::TableJournal produit(run, "Domaine", "Produit");
        for (int i = 0; i < 100000; ++i)
            produit.inserted({{"PRTCODEPRODUIT", db::Value("P" + std::to_string(i))}});
        produit.commit();
        journal::TableJournal taxe(run, "Domaine", "Taxe");
        for (int i = 0; i < 10; ++i)
            taxe.inserted({{"FATCODETAXE", db::Value("T" + std::to_string(i))}});
        taxe.commit();
        // Read whole past the bound too: its name has an escape in the file.
        journal::TableJournal timbre(run, "Cave \"du\" Port", "Timbre");
        timbre.updated({{"TIMCODE", db::Value("T1")}},
                       {{"TIMPRIX", db::Value(0.5), db::Value(0.55)}});
        timbre.commit();
    }
    const journal::ChangesView all = journal::read_changes(file, {false, 2000});
    ASSERT_EQ(all.companies.size(), 2u);
    EXPECT_EQ(all.companies[1].company, "Cave \"du\" Port");
    ASSERT_EQ(all.companies[1].tables.size(), 1u);
    EXPECT_EQ(all.companies[1].tables[0].updated, 1u);
    const auto& tables = all.companies[0].tables;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].rows.size(), 2000u);
    EXPECT_EQ(tables[0].rows.back().key, "PRTCODEPRODUIT = P1999");
    EXPECT_EQ(tables[0].not_shown, 98000u);
    EXPECT_EQ(tables[0].inserted, 100000u);
    EXPECT_TRUE(tables[1].rows.empty());
    EXPECT_EQ(tables[1].not_shown, 10u);
    EXPECT_EQ(journal::table_caption(tables[0]), "Produit : 100\u00A0000 ajoutées");
    EXPECT_EQ(all.shown + all.not_shown, 100011u);
    EXPECT_EQ(journal::not_shown_text(tables[0].not_shown),
              "… et 98\u00A0000 autres lignes : voir l'export CSV");
    EXPECT_EQ(journal::not_shown_text(1), "… et 1 autre ligne : voir l'export CSV");

    const journal::ChangesView tax = journal::read_changes(file, {true, 2000});
    ASSERT_EQ(tax.companies.size(), 2u);
    ASSERT_EQ(tax.companies[0].tables.size(), 1u);
    EXPECT_EQ(tax.companies[0].tables[0].rows.size(), 10u);
    EXPECT_EQ(tax.not_shown, 0u);
}

// The printed report's tax detail: its heading, then only the tax tables, old -> new, an
// emptied or newly filled value read as "(vide)".
TEST(TaxDetail, PrintedLinesHoldTheTaxTablesOnlyWithTheirHeading) {
    TempFolder folder("tax-detail");
    RunFacts run;
    EXPECT_TRUE(tax_detail_lines(run).empty()) << "no journal, no detail";
    EXPECT_FALSE(changed_tax_tables(run));

    run.journal = folder.path() / "synchro.jsonl";
    write_sample_journal(run.journal);
    EXPECT_TRUE(changed_tax_tables(run));
    std::vector<std::string> texts;
    const std::vector<LogLine> lines = tax_detail_lines(run);
    for (const LogLine& line : lines)
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "",
                         "Détail des modifications des tables fiscales",
                         "Société : Domaine",
                         "  TAXEPERIOD : 1 modifiée, 1 période utilisateur supprimée",
                         "    période utilisateur supprimée : TPECODETAXE = DAVT, TPEDATEDEBUT = "
                         "01/01/2024",
                         "    modifiée : TPECODETAXE = DAVT, TPEDATEDEBUT = 01/01/2025",
                         "        TPETAUX : 3,9 -> 4",
                         "  Taxe : 1 ajoutée, 1 modifiée",
                         "    ajoutée : FATCODETAXE = CSS",
                         "    modifiée : FATCODETAXE = DAVT",
                         "        FATTAUX : 4,03 -> 4,12",
                         "        FATDESIGNATION : (vide) -> Droits",
                         "Société : Cave",
                         "  Timbre : 1 modifiée",
                         "    modifiée : TIMCODE = T1",
                         "        TIMPRIX : 0,5 -> 0,55",
                     }));
    EXPECT_TRUE(lines[1].bold);
    EXPECT_EQ(lines[1].point_size, LineStyle::HeadingSize);

    // Two rows kept: the removed period and Taxe's first; each other table says what it left.
    std::vector<std::string> bounded;
    for (const LogLine& line : tax_detail_lines(run, 2))
        bounded.push_back(line.text);
    EXPECT_EQ(
        std::count(bounded.begin(), bounded.end(), "    … et 1 autre ligne : voir l'export CSV"),
        3);
    EXPECT_EQ(bounded.back(), "    … et 1 autre ligne : voir l'export CSV");

    // A run that changed no tax table: the heading says so, and the print step offers no detail.
    RunFacts other;
    other.journal = folder.path() / "autre.jsonl";
    {
        journal::RunJournal journal(other.journal, {});
        journal::TableJournal produit(journal, "Domaine", "Produit");
        produit.inserted({{"PRTCODEPRODUIT", db::Value("P1")}});
        produit.commit();
    }
    EXPECT_FALSE(changed_tax_tables(other));
    const std::vector<LogLine> none = tax_detail_lines(other);
    ASSERT_EQ(none.size(), 3u);
    EXPECT_EQ(none[2].text, "Aucune modification des tables fiscales.");
}

} // namespace
} // namespace synchro::test
