#include "ui/report_printer.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QPageRanges>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QVBoxLayout>
#include <algorithm>

namespace synchro::ui {
namespace {

// Margins in the document's units (a 96 dpi pixel), which its layout scales to the printer.
constexpr double Millimetre = 96 / 25.4;
constexpr double SideMargin = 15 * Millimetre;
// Room under the text for the page number.
constexpr double BottomMargin = 20 * Millimetre;

// The heading, then the run log as the window shows it.
void compose(QTextDocument& report, const QTextDocument& run_log, const RunFacts& run,
             const std::vector<LogLine>& detail) {
    report.setDefaultFont(run_log.defaultFont());
    QTextCursor cursor(&report);
    QTextCharFormat title;
    title.setFontWeight(QFont::Bold);
    title.setFontPointSize(14);
    cursor.insertText(QString::fromUtf8(ReportTitle), title);
    QTextCharFormat plain;
    plain.setFontPointSize(run_log.defaultFont().pointSizeF() + 1);
    for (const std::string& line : report_heading(run)) {
        cursor.insertBlock(QTextBlockFormat(), plain);
        cursor.insertText(QString::fromStdString(line), plain);
    }
    cursor.insertBlock(QTextBlockFormat(), plain);
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // The start-up lines, then this run's: an earlier run of the same session is its own
    // report.
    const auto lines = [&](std::size_t from, std::size_t to) {
        const QTextBlock first = run_log.findBlockByNumber(static_cast<int>(from));
        if (from >= to || !first.isValid())
            return;
        QTextCursor selection(first);
        const QTextBlock last = run_log.findBlockByNumber(static_cast<int>(to) - 1);
        if (last.isValid())
            selection.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        else
            selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertFragment(selection.selection());
    };
    const RunFacts::PrintedLines printed = run.printed_lines();
    lines(0, printed.startup_end);
    if (printed.gap)
        cursor.insertBlock();
    lines(printed.run_from, static_cast<std::size_t>(-1));
    for (const LogLine& line : detail) {
        QTextCharFormat format;
        format.setFontWeight(line.bold ? QFont::Bold : QFont::Normal);
        format.setFontPointSize(line.point_size);
        cursor.insertBlock(QTextBlockFormat(), format);
        cursor.insertText(QString::fromStdString(line.text), format);
    }
}

void print_page(QPainter& painter, QTextDocument& report, int page, int pages, const QSizeF& body) {
    painter.save();
    const QRectF view(0, page * body.height(), body.width(), body.height());
    painter.translate(0, -view.top());
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    // Black on paper, whatever colour the system gives its text.
    context.palette.setColor(QPalette::Text, Qt::black);
    report.documentLayout()->draw(&painter, context);
    painter.restore();

    painter.save();
    painter.setFont(report.defaultFont());
    const double margin = BottomMargin * painter.device()->logicalDpiY() / 96.0;
    painter.drawText(QRectF(0, body.height() - margin, body.width(), margin / 2),
                     Qt::AlignHCenter | Qt::AlignBottom,
                     QString("page %1 / %2").arg(page + 1).arg(pages));
    painter.restore();
}

} // namespace

void print_report(const QTextDocument& run_log, const RunFacts& run, QPrinter& printer,
                  const std::vector<LogLine>& detail) {
    printer.setDocName(QString::fromUtf8(ReportJobName));
    // The whole log, whatever range the dialog left: the print range alone does not drop
    // the pages chosen in the dialog.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageRanges(QPageRanges());

    QTextDocument report;
    compose(report, run_log, run, detail);
    QPainter painter(&printer);
    // Laid out at the printer's resolution, cut into pages of its printable area: each page
    // keeps the margins of the root frame, the bottom one holding the page number.
    report.documentLayout()->setPaintDevice(&printer);
    QTextFrameFormat frame = report.rootFrame()->frameFormat();
    frame.setLeftMargin(SideMargin);
    frame.setRightMargin(SideMargin);
    frame.setTopMargin(SideMargin);
    frame.setBottomMargin(BottomMargin);
    report.rootFrame()->setFrameFormat(frame);
    const QSizeF body(printer.width(), printer.height());
    report.setPageSize(body);

    const int pages = report.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            printer.newPage();
        print_page(painter, report, page, pages, body);
    }
}

QCheckBox* add_tax_detail_option(QPrintDialog& dialog, const RunFacts& run) {
    auto* tab = new QWidget;
    tab->setWindowTitle(QString::fromUtf8("Détail"));
    auto* option = new QCheckBox(
        QString::fromUtf8("Joindre le détail des modifications des tables fiscales"), tab);
    option->setToolTip(QString::fromUtf8("Taxe, TAXEPERIOD, LIBELLESFISCAUX et Timbre : chaque "
                                         "ligne modifiée, ses valeurs avant et après"));
    option->setChecked(changed_tax_tables(run));
    option->setEnabled(!run.journal.empty());
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(option);
    layout->addStretch();
    dialog.setOptionTabs({tab});
    return option;
}

} // namespace synchro::ui
