#pragma once

#include "app/run_report.h"
#include "runlog/run_log.h"

#include <filesystem>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace synchro::winui {

// Where the report's pages go: a printer, or bitmaps. The report is drawn with GDI on the
// device's context, one page between begin_page and end_page.
class PageDevice {
  public:
    virtual ~PageDevice() = default;
    virtual HDC dc() const = 0;
    // The printable area in device pixels, and the device's resolution.
    virtual SIZE page_size() const = 0;
    virtual int dpi() const = 0;
    virtual void begin_page() = 0;
    virtual void end_page() = 0;
};

// A print job on the printer that the print dialog returned; ended when the object goes,
// cancelled instead when the job failed. Throws std::runtime_error when it cannot start.
class PrinterDevice : public PageDevice {
  public:
    PrinterDevice(HDC printer, const std::string& job_name);
    ~PrinterDevice() override;
    PrinterDevice(const PrinterDevice&) = delete;
    PrinterDevice& operator=(const PrinterDevice&) = delete;

    HDC dc() const override { return dc_; }
    SIZE page_size() const override;
    int dpi() const override { return GetDeviceCaps(dc_, LOGPIXELSY); }
    void begin_page() override;
    void end_page() override;

  private:
    HDC dc_;
    bool failed_ = false;
};

// A4 pages drawn on white bitmaps, each written as page-N.bmp into a folder: what the
// report looks like on paper, without a printer.
class BitmapPages : public PageDevice {
  public:
    BitmapPages(std::filesystem::path folder, int dpi);
    ~BitmapPages() override;
    BitmapPages(const BitmapPages&) = delete;
    BitmapPages& operator=(const BitmapPages&) = delete;

    HDC dc() const override { return dc_; }
    SIZE page_size() const override { return size_; }
    int dpi() const override { return dpi_; }
    void begin_page() override;
    void end_page() override;
    // The files written, in page order.
    const std::vector<std::filesystem::path>& files() const { return files_; }

  private:
    std::filesystem::path folder_;
    int dpi_;
    SIZE size_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
    std::vector<std::filesystem::path> files_;
};

// One line of the printed report, with the look it is drawn with.
struct ReportItem {
    std::wstring text;
    LogColor color = LogColor::Default;
    bool bold = false;
    int point_size = LineStyle::NormalSize;
};

// The report's lines: its title and heading, then the run's part of the run log (its
// start-up lines and the last run's; an earlier run of the same session is its own report),
// then `detail` (the tax tables' changes when the user asked for them).
std::vector<ReportItem> report_items(const std::vector<LogLine>& run_log, const RunFacts& run,
                                     const std::vector<LogLine>& detail = {});

// Draws the report: its title and heading, then report_items() with its colour,
// weight and size (black for the default colour), over as many pages as needed, each
// numbered "page N / M". Returns the number of pages.
int print_report(PageDevice& device, const std::vector<LogLine>& run_log, const RunFacts& run,
                 const std::vector<LogLine>& detail = {});

} // namespace synchro::winui
