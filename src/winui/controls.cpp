/*
 * Thin wrappers over Win32 child controls. Control::create makes each one: it adds WS_CHILD and
 * WS_VISIBLE, passes the id where Windows takes a child's id, and starts the control with no size
 * until place() gives it a rectangle. Text goes in and out as UTF-8 through wide and utf8. RichLog
 * appends formatted lines at the end of a rich edit, and TreeView inserts items under a parent and
 * expands them all.
 */
#include "winui/controls.h"

#include "platform/codepage.h"

#include <commctrl.h>
#include <richedit.h>
#include <vector>

namespace synchro::winui {

std::wstring wide(const std::string& utf8_text) {
    // Text that is not valid UTF-8 becomes an empty string.
    const std::u16string units = platform::utf8_to_utf16(utf8_text).value_or(std::u16string{});
    return std::wstring(units.begin(), units.end());
}

std::string utf8(const std::wstring& text) {
    // wchar_t is 16 bits on Windows, so each unit is copied as a UTF-16 unit.
    return platform::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

void Control::create(HWND parent, int id, const wchar_t* window_class, DWORD style,
                     const std::string& text, DWORD extended_style) {
    handle_ = CreateWindowExW(extended_style, window_class, wide(text).c_str(),
                              WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              GetModuleHandleW(nullptr), nullptr);
}

void Control::place(const RECT& bounds) const {
    // The RECT's edges become a width and height: {8, 8, 108, 33} gives a 100 × 25 control at (8,
    // 8).
    SetWindowPos(handle_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::set_text(const std::string& text) const {
    SetWindowTextW(handle_, wide(text).c_str());
}

std::string Control::text() const {
    // One more unit for the terminating null; the result is cut to the count actually copied.
    std::wstring buffer(static_cast<std::size_t>(GetWindowTextLengthW(handle_)) + 1, L'\0');
    buffer.resize(static_cast<std::size_t>(
        GetWindowTextW(handle_, buffer.data(), static_cast<int>(buffer.size()))));
    return utf8(buffer);
}

void Label::create(HWND parent, const std::string& text) {
    // A caption given less room than it needs ends in an ellipsis.
    Control::create(parent, 0, L"STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, text);
}

SIZE Control::text_extent() const {
    const std::wstring caption = wide(text());
    HDC dc = GetDC(handle_);
    // The text is measured with the control's own font, selected into its DC; the old object is
    // then restored and the DC released.
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(handle_, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(handle_, dc);
    return size;
}

void TextEdit::create(HWND parent, int id) {
    Control::create(parent, id, L"EDIT", ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, {},
                    WS_EX_CLIENTEDGE);
}

void Button::create(HWND parent, int id, const std::string& text, HICON icon) {
    Control::create(parent, id, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, text);
    if (icon)
        set_icon(icon);
}

void Button::set_icon(HICON icon) const {
    SendMessageW(handle_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
}

void CheckBox::create(HWND parent, int id, const std::string& text) {
    // Caption left of the box, right-aligned.
    Control::create(parent, id, L"BUTTON", BS_AUTOCHECKBOX | BS_LEFTTEXT | BS_RIGHT | WS_TABSTOP,
                    text);
}

void CheckBox::set_checked(bool checked) const {
    SendMessageW(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void ProgressBar::create(HWND parent, int id) {
    Control::create(parent, id, PROGRESS_CLASSW, PBS_SMOOTH);
}

void ProgressBar::set(std::size_t done, std::size_t total) const {
    // Thousandths: a row count may exceed what the control's 32-bit range holds.
    const int position = total == 0 ? 0 : static_cast<int>(done * 1000 / total);
    // The range is set on every call, from 0 to 1000: e.g. 1500 of 3000 rows gives position 500,
    // and a total of zero shows an empty bar.
    SendMessageW(handle_, PBM_SETRANGE32, 0, 1000);
    SendMessageW(handle_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void RichLog::create(HWND parent, int id) {
    // The RichEdit classes live in their own library, loaded once for the process.
    static const HMODULE library = LoadLibraryW(L"Msftedit.dll");
    (void)library;
    Control::create(parent, id, MSFTEDIT_CLASS,
                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP |
                        ES_NOHIDESEL,
                    {}, WS_EX_CLIENTEDGE);
    // Rich text mode can only be set while the control is empty, hence right after it is made.
    SendMessageW(handle_, EM_SETTEXTMODE, TM_RICHTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
}

COLORREF rgb_of(LogColor color) {
    switch (color) {
    case LogColor::Red:
        return RGB(255, 0, 0);
    case LogColor::Green:
        return RGB(0, 128, 0);
    case LogColor::Blue:
        return RGB(0, 0, 255);
    case LogColor::Default:
        break;
    }
    // LogColor::Default falls through to the system's window text colour.
    return GetSysColor(COLOR_WINDOWTEXT);
}

void RichLog::append(const LogLine& line, bool first) {
    // An empty selection at the very end, so the format and text below go after the last
    // character.
    CHARRANGE end{-1, -1};
    SendMessageW(handle_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR | CFM_BOLD | CFM_SIZE | CFM_FACE;
    format.dwEffects = line.bold ? CFE_BOLD : 0;
    format.yHeight = line.point_size * 20; // twips
    format.crTextColor = rgb_of(line.color);
    // The face name is cut to the field's size, terminating null included.
    lstrcpynW(format.szFaceName, face_.c_str(), LF_FACESIZE);
    SendMessageW(handle_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    // A line break goes before every line but the first, so the log never ends in an empty line.
    const std::wstring text = (first ? L"" : L"\r\n") + wide(line.text);
    SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void RichLog::scroll_to_end() const {
    SendMessageW(handle_, WM_VSCROLL, SB_BOTTOM, 0);
}

bool RichLog::at_end() const {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    // With no scroll information or no page, the view counts as being at the end.
    if (!GetScrollInfo(handle_, SB_VERT, &info) || info.nPage == 0)
        return true;
    // nMax is the last position: with nMax 99 and a page of 20, nPos 80 shows positions 80 to 99
    // and counts as the end.
    return info.nPos + static_cast<int>(info.nPage) >= info.nMax;
}

void TreeView::create(HWND parent, int id) {
    Control::create(parent, id, WC_TREEVIEWW,
                    TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS |
                        WS_TABSTOP | WS_VSCROLL | WS_HSCROLL,
                    {}, WS_EX_CLIENTEDGE);
}

HTREEITEM TreeView::add(HTREEITEM parent, const std::string& text, bool bold) const {
    std::wstring caption = wide(text);
    TVINSERTSTRUCTW insert{};
    // A null parent puts the item at the top level; each item goes after its siblings.
    insert.hParent = parent ? parent : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_STATE;
    insert.item.pszText = caption.data();
    // Only the bold bit is set, through its mask.
    insert.item.state = bold ? TVIS_BOLD : 0;
    insert.item.stateMask = TVIS_BOLD;
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(handle_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void TreeView::clear() const {
    // Deleting TVI_ROOT removes every item.
    SendMessageW(handle_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
}

void TreeView::expand_all() const {
    // Depth first, each item before the items under it.
    std::vector<HTREEITEM> pending;
    // The stack starts with every top-level item.
    for (auto item =
             reinterpret_cast<HTREEITEM>(SendMessageW(handle_, TVM_GETNEXTITEM, TVGN_ROOT, 0));
         item; item = reinterpret_cast<HTREEITEM>(SendMessageW(handle_, TVM_GETNEXTITEM, TVGN_NEXT,
                                                               reinterpret_cast<LPARAM>(item))))
        pending.push_back(item);
    while (!pending.empty()) {
        const HTREEITEM item = pending.back();
        pending.pop_back();
        // Each item is expanded before its children are pushed, so every level opens under an open
        // parent.
        SendMessageW(handle_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
        for (auto child = reinterpret_cast<HTREEITEM>(SendMessageW(
                 handle_, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
             child; child = reinterpret_cast<HTREEITEM>(SendMessageW(
                        handle_, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child))))
            pending.push_back(child);
    }
}

} // namespace synchro::winui
