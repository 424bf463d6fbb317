#pragma once

// One small class per kind of control of the main window. Each owns nothing but its window
// handle, which the parent window destroys with itself; positions are in pixels of the
// current DPI, which the main window works out from the design's 96 dpi layout.

#include "runlog/run_log.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The common controls' header needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace synchro::winui {

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);
// The run log's colours; the default one is the system's window text colour.
COLORREF rgb_of(LogColor color);

// What every control can do: be placed, shown, enabled, given a font and a caption.
class Control {
  public:
    HWND handle() const { return handle_; }
    int id() const { return GetDlgCtrlID(handle_); }
    void place(const RECT& bounds) const;
    void set_enabled(bool enabled) const { EnableWindow(handle_, enabled); }
    void set_visible(bool visible) const { ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE); }
    void set_font(HFONT font) const { SendMessageW(handle_, WM_SETFONT, WPARAM(font), TRUE); }
    void set_text(const std::string& text) const;
    std::string text() const;
    // The caption's width and height in the control's font.
    SIZE text_extent() const;

  protected:
    void create(HWND parent, int id, const wchar_t* window_class, DWORD style,
                const std::string& text = {}, DWORD extended_style = 0);
    HWND handle_ = nullptr;
};

class Label : public Control {
  public:
    void create(HWND parent, const std::string& text);
};

// A read-only single-line edit.
class TextEdit : public Control {
  public:
    void create(HWND parent, int id);
};

class Button : public Control {
  public:
    // `icon` (optional) shows left of the caption.
    void create(HWND parent, int id, const std::string& text, HICON icon = nullptr);
    void set_icon(HICON icon) const;
};

class CheckBox : public Control {
  public:
    // The caption left of the box, as the design shows it.
    void create(HWND parent, int id, const std::string& text);
    bool checked() const { return SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void set_checked(bool checked) const;
};

class ProgressBar : public Control {
  public:
    void create(HWND parent, int id);
    void set(std::size_t done, std::size_t total) const;
};

// The run log: a read-only RichEdit whose lines keep their colour, weight and size.
class RichLog : public Control {
  public:
    void create(HWND parent, int id);
    void append(const LogLine& line, bool first);
    void clear() const { SetWindowTextW(handle_, L""); }
    void scroll_to_end() const;
    // Whether the view shows the last line: it follows new lines only then.
    bool at_end() const;

  private:
    std::wstring face_ = L"Tahoma";
};

// A tree of captions, each item with its lines to the items under it.
class TreeView : public Control {
  public:
    void create(HWND parent, int id);
    // Appends an item under `parent` (nullptr: at the top); returns it.
    HTREEITEM add(HTREEITEM parent, const std::string& text, bool bold = false) const;
    void clear() const;
    void expand_all() const;
};

} // namespace synchro::winui
