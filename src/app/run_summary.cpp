/*
 * Writes the French summary a run adds to its run log, and the outcome text that names the
 * companies in trouble. AddSummary and AddUndoSummary write through RunLog::add, turning lines red
 * for companies or tables in trouble. PackageFaults finds tables that the update package itself
 * cannot deliver. AddSummary uses it here and RunReportJson uses it for the JSON report, so both
 * name the same faults. Every count is phrased through counted, which uses french_number and
 * chooses between singular and plural.
 */
#include "app/run_summary.h"

#include "runlog/french_number.h"

#include <algorithm>

namespace synchro {
namespace {

// "1 ligne ajoutée", "3 lignes ajoutées": the noun and participle agree with the number.
std::string counted(std::size_t n, const std::string& singular, const std::string& plural) {
    // Only n > 1 takes the plural, so 0 and 1 read "0 ligne ajoutée" and "1 ligne ajoutée".
    return french_number(n) + " " + (n > 1 ? plural : singular);
}

// Database messages run over several lines; a summary line keeps the first.
std::string first_line(const std::string& text) {
    // With no newline, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\n'));
}

std::string status_text(const CompanyResult& company) {
    switch (company.status) {
    case CompanyResult::Status::Ok:
        return "sans problème";
    case CompanyResult::Status::Problems:
        return "avec des problèmes";
    case CompanyResult::Status::Failed:
        return "en échec (" + first_line(company.error) + ")";
    case CompanyResult::Status::NotReceiving:
        return "ne reçoit pas les tables de référence pour son niveau";
    case CompanyResult::Status::Stopped:
        return "interrompue";
    }
    return {};
}

std::string rows_text(std::size_t inserted, std::size_t updated, std::size_t unchanged) {
    return counted(inserted, "ligne ajoutée", "lignes ajoutées") + ", " +
           counted(updated, "modifiée", "modifiées") + ", " +
           counted(unchanged, "inchangée", "inchangées");
}

// A failed company gets its status and first error line only. Otherwise its table counts are
// summed, so tables with 2, 0 and 5 inserted rows read "7 lignes ajoutées".
std::string company_line(const CompanyResult& company) {
    std::string line = company.name + " : " + status_text(company);
    if (company.status == CompanyResult::Status::Failed)
        return line;
    std::size_t inserted = 0, updated = 0, unchanged = 0;
    for (const auto& table : company.tables) {
        inserted += table.inserted;
        updated += table.updated;
        unchanged += table.unchanged;
    }
    return line + " ; " + rows_text(inserted, updated, unchanged) + " ; " +
           counted(company.user_periods_removed, "période utilisateur supprimée",
                   "périodes utilisateur supprimées") +
           " ; " +
           counted(company.columns_changed, "colonne ajoutée ou modifiée",
                   "colonnes ajoutées ou modifiées");
}

// Matches on the table name alone: a package fault on Taxe covers every company's failed Taxe.
bool package_at_fault(const std::vector<PackageFault>& faults, const TableCounts& table) {
    return std::any_of(faults.begin(), faults.end(),
                       [&](const PackageFault& fault) { return fault.table == table.table; });
}

} // namespace

void AddUndoSummary(RunLog& log, const std::vector<CompanyResult>& companies, bool dry_run) {
    log.add(dry_run ? "Résumé de la simulation de l'annulation :" : "Résumé de l'annulation :");
    for (const auto& company : companies) {
        std::string line = company.name + " : " + status_text(company);
        if (company.status != CompanyResult::Status::Failed) {
            std::size_t restored = 0, deleted = 0;
            for (const auto& table : company.tables) {
                // In an undo, a table's `updated` counts rows given their old values back and
                // `deleted` counts inserted rows removed.
                restored += table.updated;
                deleted += table.deleted;
            }
            line += " ; " + counted(restored, "ligne rétablie", "lignes rétablies") + ", " +
                    counted(deleted, "supprimée", "supprimées") + " ; " +
                    counted(company.user_periods_restored, "période utilisateur rétablie",
                            "périodes utilisateur rétablies") +
                    " ; " +
                    counted(company.conflicts.size(), "conflit (ligne laissée telle quelle)",
                            "conflits (lignes laissées telles quelles)");
        }
        // Any status other than Ok turns the line red here, including NotReceiving and Stopped,
        // which stay uncoloured in AddSummary.
        log.add("  " + line,
                company.status == CompanyResult::Status::Ok ? LogColor::Default : LogColor::Red);
    }
}

// A table is blamed on the package when every company's entry for it failed while refusing the
// same non-empty value, and there are at least two such entries. For example, three companies
// whose Taxe failed on the same value give one fault. If one of them succeeded, or refused a
// different value, there is none.
std::vector<PackageFault> PackageFaults(const std::vector<CompanyResult>& companies) {
    std::vector<PackageFault> faults;
    std::vector<std::string> seen;
    for (const auto& company : companies) {
        for (const auto& table : company.tables) {
            // `seen` makes each table name give at most one fault, whichever company lists it
            // first.
            if (std::find(seen.begin(), seen.end(), table.table) != seen.end())
                continue;
            seen.push_back(table.table);
            std::size_t tried = 0;
            // The first entry seen sets the value that is compared; an empty refused value rules
            // the table out at once.
            bool same_refusal = !table.refused_value.empty();
            for (const auto& other : companies)
                for (const auto& counts : other.tables)
                    if (counts.table == table.table) {
                        ++tried;
                        same_refusal = same_refusal && counts.failed &&
                                       counts.refused_value == table.refused_value;
                    }
            // A single entry is not enough: a value refused by only one company may be that
            // company's problem rather than the package's.
            if (same_refusal && tried >= 2)
                faults.push_back({table.table, table.refused_value});
        }
    }
    return faults;
}

std::string PackageFaultText(const PackageFault& fault) {
    return "Le paquet de mise à jour est en cause : sa base de référence contient dans la table " +
           fault.table + " une valeur qu'aucune société ne peut recevoir (" + fault.refused_value +
           "). Chaque société a gardé sa table " + fault.table +
           " telle qu'elle était ; demandez un paquet corrigé.";
}

void AddSummary(RunLog& log, const std::vector<CompanyResult>& companies, bool preview) {
    // Order of lines: the heading, then the package faults, then one line per company, then one
    // line per table that failed or that wrote rows.
    log.add(preview ? "Résumé de la simulation :" : "Résumé :", LineStyle::Heading());
    const auto faults = PackageFaults(companies);
    for (const auto& fault : faults)
        log.add(PackageFaultText(fault), LogColor::Red);
    for (const auto& company : companies) {
        // NotReceiving and Stopped stay uncoloured; only Problems and Failed turn red.
        const bool troubled = company.status == CompanyResult::Status::Problems ||
                              company.status == CompanyResult::Status::Failed;
        log.add(company_line(company), troubled ? LogColor::Red : LogColor::Default);
    }
    for (const auto& company : companies) {
        for (const auto& table : company.tables) {
            // A failure caused by the package gets a short line instead of its database error,
            // because the fault line above already explains it.
            if (table.failed && package_at_fault(faults, table)) {
                log.add("  " + company.name + ", " + table.table +
                            " : laissée telle qu'elle était à cause du paquet de mise à jour",
                        LogColor::Red);
            } else if (table.failed) {
                // The table's message is preferred to its raw error. The line also counts the rows
                // written before the failure, which were then undone.
                log.add("  " + company.name + ", " + table.table + " : en échec (" +
                            first_line(table.message.empty() ? table.error : table.message) +
                            "), " +
                            counted(table.written_before_failure, "ligne écrite puis annulée",
                                    "lignes écrites puis annulées"),
                        LogColor::Red);
            } else if (table.inserted + table.updated > 0) {
                log.add("  " + company.name + ", " + table.table + " : " +
                        rows_text(table.inserted, table.updated, table.unchanged));
            }
        }
    }
}

// Keeps the companies' order; only Problems and Failed count.
std::vector<std::string> CompaniesWithProblems(const std::vector<CompanyResult>& companies) {
    std::vector<std::string> names;
    for (const auto& company : companies)
        if (company.status == CompanyResult::Status::Problems ||
            company.status == CompanyResult::Status::Failed)
            names.push_back(company.name);
    return names;
}

// For example, with two troubled companies A and B: "Mise à jour terminée avec des erreurs : A,
// B." With none, the text simply ends with a period.
std::string ErrorOutcomeText(const std::vector<CompanyResult>& companies, bool preview) {
    const auto names = CompaniesWithProblems(companies);
    const std::string outcome =
        preview ? "Simulation terminée avec des erreurs" : "Mise à jour terminée avec des erreurs";
    if (names.empty())
        return outcome + ".";
    std::string text = outcome + " : ";
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text + ".";
}

} // namespace synchro
