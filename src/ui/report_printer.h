#pragma once

#include "app/run_report.h"

#include <string>
#include <vector>

class QPrinter;
class QTextDocument;

namespace synchro::ui {

// Prints the report: its title and heading, then the run's part of the run log (its start-up
// lines and the last run's) with its colours, weights and sizes, over as many pages as it
// needs, each numbered "page N / M". A page range or selection chosen in the dialog does not
// shorten the report.
void print_report(const QTextDocument& run_log, const RunFacts& run, QPrinter& printer);

} // namespace synchro::ui
