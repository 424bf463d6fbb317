#pragma once

#include "app/run_report.h"

#include <string>
#include <vector>

class QCheckBox;
class QPrintDialog;
class QPrinter;
class QTextDocument;

namespace synchro::ui {

// Prints the report: its title and heading, then the run's part of the run log (its start-up
// lines and the last run's) with its colours, weights and sizes, then `detail` (the tax
// tables' changes when the user asked for them), over as many pages as it needs, each
// numbered "page N / M". A page range or selection chosen in the dialog does not shorten the
// report.
void print_report(const QTextDocument& run_log, const RunFacts& run, QPrinter& printer,
                  const std::vector<LogLine>& detail = {});

// The print dialog's tab that offers the tax tables' detail, ticked when the run changed a
// tax table. The dialog owns it.
QCheckBox* add_tax_detail_option(QPrintDialog& dialog, const RunFacts& run);

} // namespace synchro::ui
