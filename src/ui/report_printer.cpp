#include "ui/report_printer.h"

#include <QPrinter>
#include <QTextDocument>
#include <memory>

namespace synchro::ui {

void print_report(const QTextDocument& run_log, QPrinter& printer) {
    printer.setDocName(QString::fromUtf8(ReportJobName));
    printer.setPrintRange(QPrinter::AllPages);
    // Printing lays the document out on the page; the window's copy keeps its own layout.
    std::unique_ptr<QTextDocument> copy(run_log.clone());
    copy->print(&printer);
}

} // namespace synchro::ui
