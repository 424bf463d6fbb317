#pragma once

class QPrinter;
class QTextDocument;

namespace synchro::ui {

inline constexpr const char* ReportJobName =
    "Rapport de Synchronisation des bases de Tramex/Ardelis";

// Prints the whole run log, with its colours, weights and sizes, over as many pages as it
// needs. A page range or selection chosen in the dialog does not shorten the report.
void print_report(const QTextDocument& run_log, QPrinter& printer);

} // namespace synchro::ui
