#include "ui/report_printer.h"

#include <QPageRanges>
#include <QPrinter>
#include <QTextDocument>
#include <memory>

namespace synchro::ui {

void print_report(const QTextDocument& run_log, QPrinter& printer) {
    printer.setDocName(QString::fromUtf8(ReportJobName));
    // The whole log, whatever range the dialog left: the print range alone does not drop
    // the pages chosen in the dialog.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageRanges(QPageRanges());
    // Printing lays the document out on the page; the window's copy keeps its own layout.
    std::unique_ptr<QTextDocument> copy(run_log.clone());
    copy->print(&printer);
}

} // namespace synchro::ui
