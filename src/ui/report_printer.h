#pragma once

#include "app/run_report.h"

#include <string>
#include <vector>

class QPrinter;
class QTextDocument;

namespace synchro::ui {

inline constexpr const char* ReportJobName =
    "Rapport de Synchronisation des bases de Tramex/Ardelis";
inline constexpr const char* ReportTitle = "Rapport de synchronisation";

// The lines under the report's title: how the run ended, when and where it took place, on
// which versions, and whether it was a simulation.
std::vector<std::string> report_heading(const RunFacts& run);

// Prints the report: its title and heading, then the run's part of the run log (its start-up
// lines and the last run's) with its colours, weights and sizes, over as many pages as it
// needs, each numbered "page N / M". A page range or selection chosen in the dialog does not
// shorten the report.
void print_report(const QTextDocument& run_log, const RunFacts& run, QPrinter& printer);

} // namespace synchro::ui
