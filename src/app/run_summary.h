#pragma once

#include "app/company_loop.h"

#include <string>
#include <vector>

namespace synchro {

// The short French summary that ends a run log: a heading, one line per company (its status,
// the rows it received over all tables, the user tax periods removed, the columns added or
// changed), then one line per table that inserted, updated or failed rows. A preview's
// heading says that its counts are what a run would do.
void AddSummary(RunLog& log, const std::vector<CompanyResult>& companies, bool preview = false);

// The summary of an undo: per company, the rows given their old values back, the rows
// deleted, the user periods restored and the conflicts (rows left as they were).
void AddUndoSummary(RunLog& log, const std::vector<CompanyResult>& companies, bool dry_run);

// A reference table that every company which tried it refused for the same reference value:
// the update package is at fault, said once rather than against each company.
struct PackageFault {
    std::string table;
    std::string refused_value; // the column and the row, as TableCounts::refused_value
};
// Only when at least two companies tried the table: one company alone may be the one whose
// column is too short.
std::vector<PackageFault> PackageFaults(const std::vector<CompanyResult>& companies);
std::string PackageFaultText(const PackageFault& fault);

// The names of the companies that had problems or failed, in run order.
std::vector<std::string> CompaniesWithProblems(const std::vector<CompanyResult>& companies);

// "Mise à jour terminée avec des erreurs." naming those companies, when there are any; for
// a preview, "Simulation terminée avec des erreurs".
std::string ErrorOutcomeText(const std::vector<CompanyResult>& companies, bool preview = false);

} // namespace synchro
