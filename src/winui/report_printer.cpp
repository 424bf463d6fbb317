/*
 * Lays out and draws the run report with GDI on a PageDevice. report_items turns the heading and
 * the chosen part of the run log into styled items. print_report measures each item wrapped to the
 * body's width, gives it a page in a first pass, then draws page by page with a centred page
 * number. PrinterDevice wraps a print job from StartDoc to EndDoc or AbortDoc. BitmapPages draws
 * each page on one reused white A4 bitmap and saves it as a BMP file.
 */
#include "winui/report_printer.h"

#include "winui/controls.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace synchro::winui {
namespace {

constexpr int TitleSize = 14;
constexpr int HeadingSize = 9;

// One font per weight and size, made for the device's resolution and freed together.
class Fonts {
  public:
    explicit Fonts(int dpi) : dpi_(dpi) {}
    ~Fonts() {
        for (auto& [key, font] : fonts_)
            DeleteObject(font);
    }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Sizes are in points: 9 points at 600 dpi is MulDiv(9, 600, 72) = 75 pixels, asked as a
    // negative character height. The map's operator[] inserts a null handle on first use, which is
    // then filled in.
    HFONT get(bool bold, int point_size) {
        HFONT& font = fonts_[{bold, point_size}];
        if (!font)
            font = CreateFontW(-MulDiv(point_size, dpi_, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL,
                               FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
        return font;
    }

  private:
    int dpi_;
    std::map<std::pair<bool, int>, HFONT> fonts_;
};

} // namespace

std::vector<ReportItem> report_items(const std::vector<LogLine>& run_log, const RunFacts& run,
                                     const std::vector<LogLine>& detail) {
    // The title is always the first item; the heading lines follow, and an empty default item
    // separates them from the log.
    std::vector<ReportItem> items{{wide(ReportTitle), LogColor::Default, true, TitleSize}};
    for (const std::string& line : report_heading(run))
        items.push_back({wide(line), LogColor::Default, false, HeadingSize});
    items.push_back({});
    // The clamp to the log's size means a bound past the end prints what there is and nothing
    // beyond.
    const auto lines = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < std::min(to, run_log.size()); ++i)
            items.push_back(
                {wide(run_log[i].text), run_log[i].color, run_log[i].bold, run_log[i].point_size});
    };
    // The start-up lines go up to startup_end, then one empty line when gap says so, then the log
    // from run_from to its end. Lines between startup_end and run_from are left out.
    const RunFacts::PrintedLines printed = run.printed_lines();
    lines(0, printed.startup_end);
    if (printed.gap)
        items.push_back({});
    lines(printed.run_from, run_log.size());
    for (const LogLine& line : detail)
        items.push_back({wide(line.text), line.color, line.bold, line.point_size});
    return items;
}

namespace {

// Wrap at words, print & as itself rather than as a prefix, expand tabs. measure and print_report
// draw with the same flags, so measured heights match the drawing.
constexpr UINT Wrapped = DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;

// The height of an item wrapped to the body's width; an empty line keeps its font's height.
int measure(HDC dc, const ReportItem& item, int width) {
    // An empty item takes the selected font's height, so a blank line spaces like a text line of
    // its style.
    if (item.text.empty()) {
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        return metrics.tmHeight;
    }
    // With DT_CALCRECT nothing is drawn: DrawTextW keeps the width and sets bottom to the wrapped
    // text's height.
    RECT bounds{0, 0, width, 0};
    DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &bounds,
              Wrapped | DT_CALCRECT);
    return bounds.bottom;
}

} // namespace

PrinterDevice::PrinterDevice(HDC printer, const std::string& job_name) : dc_(printer) {
    const std::wstring name = wide(job_name);
    DOCINFOW job{};
    job.cbSize = sizeof job;
    job.lpszDocName = name.c_str();
    if (StartDocW(dc_, &job) <= 0)
        throw std::runtime_error("Impossible de lancer l'impression du rapport.");
}

PrinterDevice::~PrinterDevice() {
    // failed_ is set only when a page was refused; the job is then cancelled instead of sent.
    if (failed_)
        AbortDoc(dc_);
    else
        EndDoc(dc_);
}

SIZE PrinterDevice::page_size() const {
    return {GetDeviceCaps(dc_, HORZRES), GetDeviceCaps(dc_, VERTRES)};
}

void PrinterDevice::begin_page() {
    if (StartPage(dc_) <= 0) {
        failed_ = true;
        throw std::runtime_error("L'imprimante a refusé une page du rapport.");
    }
}

void PrinterDevice::end_page() {
    if (EndPage(dc_) <= 0) {
        failed_ = true;
        throw std::runtime_error("L'imprimante a refusé une page du rapport.");
    }
}

BitmapPages::BitmapPages(std::filesystem::path folder, int dpi)
    : folder_(std::move(folder)), dpi_(dpi),
      // A4, 210 × 297 mm.
      size_{MulDiv(2100, dpi, 254), MulDiv(2970, dpi, 254)} {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size_.cx;
    info.bmiHeader.biHeight = size_.cy; // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    // A 32-bit DIB section exposes the pixels through bits_, which end_page writes out as they
    // are.
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!dc_ || !bitmap_)
        throw std::runtime_error("Impossible de préparer les pages du rapport.");
    // The DC's own bitmap is kept so the destructor can select it back before deleting bitmap_.
    previous_ = SelectObject(dc_, bitmap_);
}

BitmapPages::~BitmapPages() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
}

void BitmapPages::begin_page() {
    const RECT page{0, 0, size_.cx, size_.cy};
    // One bitmap serves every page, so each page starts white again.
    FillRect(dc_, &page, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

void BitmapPages::end_page() {
    // GDI may batch drawing; flushing makes bits_ hold the whole page before it is copied.
    GdiFlush();
    // Files are numbered from 1 in the order pages end, so the first is page-1.bmp.
    const auto file = folder_ / ("page-" + std::to_string(files_.size() + 1) + ".bmp");
    // Four bytes per pixel keep every row a multiple of four bytes, so rows need no padding. At
    // 150 dpi that is 1240 × 1754 × 4 = 8,699,840 bytes.
    const DWORD image_bytes = static_cast<DWORD>(size_.cx) * static_cast<DWORD>(size_.cy) * 4;
    BITMAPFILEHEADER header{};
    BITMAPINFOHEADER info{};
    header.bfType = 0x4D42; // "BM"
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + image_bytes;
    info.biSize = sizeof info;
    info.biWidth = size_.cx;
    info.biHeight = size_.cy;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    // Pixels per metre: 150 dpi gives MulDiv(150, 10000, 254) = 5906.
    info.biXPelsPerMeter = info.biYPelsPerMeter = MulDiv(dpi_, 10000, 254);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(static_cast<const char*>(bits_), image_bytes);
    // One check after all three writes is enough, because the stream stays failed after the first
    // write that fails.
    if (!out)
        throw std::runtime_error("Impossible d'écrire la page " + file.string());
    files_.push_back(file);
}

int print_report(PageDevice& device, const std::vector<LogLine>& run_log, const RunFacts& run,
                 const std::vector<LogLine>& detail) {
    const HDC dc = device.dc();
    const int dpi = device.dpi();
    const SIZE page = device.page_size();
    // Margins of 15 mm, 20 mm at the bottom to hold the page number.
    const int side = MulDiv(150, dpi, 254);
    // At 600 dpi the sides come to MulDiv(150, 600, 254) = 354 pixels and the bottom to 472.
    const int bottom = MulDiv(200, dpi, 254);
    const RECT body{side, side, page.cx - side, page.cy - bottom};
    Fonts fonts(dpi);
    const std::vector<ReportItem> items = report_items(run_log, run, detail);

    // First pass: each item's page and place, so that every page can say how many follow.
    struct Placed {
        // Each entry gives the page index from 0, then the top and the measured height in device
        // pixels. There is one entry per item, in item order.
        int page;
        int top;
        int height;
    };
    std::vector<Placed> places;
    int page_index = 0;
    int y = body.top;
    // The first selection returns the DC's own font, which is put back at the end.
    const HGDIOBJ previous_font = SelectObject(dc, fonts.get(false, HeadingSize));
    for (const ReportItem& item : items) {
        SelectObject(dc, fonts.get(item.bold, item.point_size));
        const int height = measure(dc, item, body.right - body.left);
        // A line taller than a page gets a page of its own, cut at its bottom.
        if (y + height > body.bottom && y > body.top) {
            ++page_index;
            y = body.top;
        }
        places.push_back({page_index, y, height});
        y += height;
    }
    // The title is always an item, so there is at least one page.
    const int pages = page_index + 1;

    SetBkMode(dc, TRANSPARENT);
    std::size_t next = 0;
    for (int p = 0; p < pages; ++p) {
        device.begin_page();
        // Items are placed in order and their page only grows, so a single cursor walks them page
        // by page.
        for (; next < items.size() && places[next].page == p; ++next) {
            const ReportItem& item = items[next];
            SelectObject(dc, fonts.get(item.bold, item.point_size));
            // Black on paper, whatever colour the system gives its text.
            SetTextColor(dc, item.color == LogColor::Default ? RGB(0, 0, 0) : rgb_of(item.color));
            // The bottom is clipped at the body's edge, so a line taller than a page stops before
            // the footer.
            RECT bounds{body.left, places[next].top, body.right,
                        std::min<LONG>(places[next].top + places[next].height, body.bottom)};
            DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &bounds, Wrapped);
        }
        SelectObject(dc, fonts.get(false, HeadingSize));
        SetTextColor(dc, RGB(0, 0, 0));
        const std::wstring number =
            L"page " + std::to_wstring(p + 1) + L" / " + std::to_wstring(pages);
        // The footer runs from the body's bottom down to half the bottom margin, 10 mm above the
        // paper's edge. DT_BOTTOM, which takes effect only with DT_SINGLELINE, sets the number on
        // that lower edge.
        RECT footer{body.left, body.bottom, body.right, page.cy - bottom / 2};
        DrawTextW(dc, number.c_str(), static_cast<int>(number.size()), &footer,
                  DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
        device.end_page();
    }
    SelectObject(dc, previous_font);
    return pages;
}

} // namespace synchro::winui
