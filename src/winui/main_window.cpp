/*
 * Builds and drives the updater's main window with the Win32 API. The constructor registers the
 * window class and creates the window and its controls. It sizes fonts and icons for the window's
 * DPI, centres the window, then connects the form core's callbacks (log lines, clearing, focus,
 * control state, progress) to these controls. The window procedure finds this object through the
 * handle's user data, which is set at WM_NCCREATE and cleared at WM_NCDESTROY, and passes clicks,
 * resizes, DPI changes and colour requests to member handlers. Each run goes through runGuarded,
 * which marks the window busy and always restores it. runProgram may start a run before entering
 * the message loop.
 */
#include "winui/main_window.h"

#include "platform/path_text.h"
#include "winui/changes_window.h"
#include "winui/report_printer.h"

#include <algorithm>
#include <commctrl.h>
#include <commdlg.h>
#include <optional>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <vector>

namespace synchro::winui {
namespace {

constexpr wchar_t WindowClass[] = L"SynchroTaxesMainWindow";
// Client size of the design layout: placeControls measures how far the client area differs from
// it, and WM_GETMINMAXINFO takes three quarters of it as the smallest size, 556*3/4 = 417 by
// 504*3/4 = 378 before scaling.
constexpr int DesignWidth = 556;
constexpr int DesignHeight = 504;
// Shared by the class brush and onControlColour, so that static controls blend into the window.
constexpr COLORREF Background = RGB(246, 249, 255);
// Text colour of the title, edition and synchronisation-base labels.
constexpr COLORREF Blue = RGB(0, 0, 255);
#ifndef WM_DPICHANGED
// Defined here only when the SDK headers do not supply the message.
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

// The DPI functions of Windows 10, looked up so that the program still starts on a system
// without them, at the system's resolution.
int window_dpi(HWND window) {
    using GetDpiForWindow = UINT(WINAPI*)(HWND);
    // Looked up once per process; the cast goes from FARPROC through a generic function pointer
    // type to the exact signature.
    static const auto get = reinterpret_cast<GetDpiForWindow>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    // A zero result from GetDpiForWindow falls through to the screen's vertical DPI.
    if (get)
        if (const UINT dpi = get(window))
            return static_cast<int>(dpi);
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// Returns the outer frame for a client area of width by height. Its origin is 0,0, so left and top
// come out negative, and callers use only right minus left and bottom minus top.
RECT window_rect_for_client(int width, int height, DWORD style, int dpi) {
    RECT rect{0, 0, width, height};
    using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<Adjust>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    // Without the per-DPI function, the frame is measured with the system DPI's metrics.
    if (adjust)
        adjust(&rect, style, FALSE, 0, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&rect, style, FALSE, 0);
    return rect;
}

// A negative height asks GDI for that character height without internal leading. The caller owns
// the font and frees it with delete_font.
HFONT make_font(const wchar_t* face, int height, bool bold) {
    return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH, face);
}

// Resets the caller's handle so that applyDpi and the destructor can both call this without
// deleting the same font twice.
void delete_font(HFONT& font) {
    if (font)
        DeleteObject(font);
    font = nullptr;
}

// Returns null when extraction fails; a non-null icon belongs to the caller, who must destroy it.
HICON shell_icon(int index, int size) {
    HICON icon = nullptr;
    SHDefExtractIconW(L"shell32.dll", index, 0, &icon, nullptr, static_cast<UINT>(size));
    return icon;
}

} // namespace

MainWindow::MainWindow(std::filesystem::path updater_folder, bool installation_given)
    : form_(interaction_, std::move(updater_folder)) {
    // The progress bar's class is registered by the common controls library.
    INITCOMMONCONTROLSEX common{sizeof common, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&common);
    background_ = CreateSolidBrush(Background);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = background_;
    window_class.lpszClassName = WindowClass;
    RegisterClassExW(&window_class); // fails harmlessly once registered
    // `this` travels as the creation parameter so that procedure can bind the object at
    // WM_NCCREATE, before CreateWindowExW returns.
    window_ =
        CreateWindowExW(0, WindowClass, wide("Synchronisation des Bases Tramex / Ardelis").c_str(),
                        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                        DesignWidth, DesignHeight, nullptr, nullptr, window_class.hInstance, this);
    if (!window_)
        throw std::runtime_error("Impossible de créer la fenêtre principale.");
    // Message boxes from interaction_ are owned by this window from here on.
    interaction_.set_owner(window_);
    buildControls();
    // Fonts and icons can only be set once the controls exist; applyDpi ends by placing them.
    applyDpi(window_dpi(window_));
    // Comes after applyDpi because the frame size depends on the DPI stored there.
    placeOnScreen();

    // Log lines from the core are shown through appendLine, which also hides the progress bar and
    // keeps the view following.
    form_.Memo.on_append = [this](const LogLine& line) { appendLine(line); };
    form_.Memo.on_clear = [this] {
        Memo.clear();
        // Tells the next append that it writes the first line of an empty log.
        memo_empty_ = true;
    };
    form_.Memo.on_focus = [this] {
        SetFocus(Memo.handle());
        Memo.scroll_to_end();
    };
    form_.on_controls_changed = [this](const MainFormControls& controls) { render(controls); };
    // The progress message's caption is ignored; only the counts reach the bar.
    interaction_.on_progress = [this](const std::string&, std::size_t done, std::size_t total) {
        showProgress(done, total);
    };

    // Start-up's only box is the registry's missing installation.
    interaction_.set_silent(installation_given);
    // FormCreate may log and change controls, so the callbacks above have to be connected first.
    form_.FormCreate();
    interaction_.set_silent(false);
    // Shows the core's state even if FormCreate reported no change.
    render(form_.controls());
}

MainWindow::~MainWindow() {
    // The core outlives nothing of ours: stop it from calling back into destroyed controls.
    form_.ForgetRenderer();
    interaction_.on_progress = nullptr;
    if (window_) {
        // With the user data cleared, messages sent during DestroyWindow go to DefWindowProcW
        // instead of into this half-destroyed object.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    delete_font(font_);
    delete_font(title_font_);
    delete_font(synchro_font_);
    // The application icon is loaded with LR_SHARED and is not destroyed here; only the two shell
    // icons belong to this object.
    for (HICON icon : {print_icon_, folder_icon_})
        if (icon)
            DestroyIcon(icon);
    DeleteObject(background_);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Messages that come before WM_NCCREATE find no user data and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(message, w, l) : DefWindowProcW(window, message, w, l);
}

LRESULT MainWindow::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_COMMAND:
        // For a control, the low word is its identifier and the high word its notification code.
        onCommand(LOWORD(w), HIWORD(w));
        return 0;
    case WM_SIZE:
        placeControls();
        return 0;
    case WM_DPICHANGED: {
        // The high word carries the new vertical DPI. Fonts and icons are rebuilt before the
        // suggested rectangle is applied, so the WM_SIZE that SetWindowPos causes lays out with
        // the new metrics.
        applyDpi(HIWORD(w));
        const RECT* suggested = reinterpret_cast<const RECT*>(l);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(l);
        limits->ptMinTrackSize = {px(DesignWidth * 3 / 4), px(DesignHeight * 3 / 4)};
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return reinterpret_cast<LRESULT>(
            onControlColour(reinterpret_cast<HDC>(w), reinterpret_cast<HWND>(l)));
    case WM_SETCURSOR:
        // While a run is busy, returning TRUE stops default processing from resetting the wait
        // cursor over any child.
        if (interaction_.busy()) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_CLOSE:
        // Not passed on: DefWindowProcW would destroy the window even while a run is going on.
        onClose();
        return 0;
    case WM_DESTROY:
        // Ends the GetMessageW loop of runProgram; the message still goes on to default
        // processing.
        PostQuitMessage(0);
        break;
    case WM_NCDESTROY:
        // Nothing reaches this object from the handle any more.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        return 0;
    }
    return DefWindowProcW(window_, message, w, l);
}

void MainWindow::onCommand(int id, int notification) {
    // Only button clicks count; the path edit's notifications and the others are dropped.
    if (notification != BN_CLICKED)
        return;
    switch (id) {
    case IdSynchro:
        runSynchronisation();
        break;
    case IdPrint:
        printReport();
        break;
    case IdClose:
        // Sent as WM_CLOSE, so the Close button gets the same check on a running synchronisation
        // as the title bar's close box.
        SendMessageW(window_, WM_CLOSE, 0, 0);
        break;
    case IdUndo:
        undoLastRun();
        break;
    case IdPathSelect:
        choosePath();
        break;
    case IdBackUp:
        // The core learns the box's current state; render later sets the box again from the core's
        // view.
        form_.SetBackUpChecked(cxCheckBox_BackUp.checked());
        break;
    case IdPreview:
        form_.SetPreviewChecked(cxCheckBox_Preview.checked());
        break;
    case IdChanges:
        showChanges();
        break;
    }
}

void MainWindow::onClose() {
    if (!running_) {
        DestroyWindow(window_);
        return;
    }
    // Closing must not leave a run going on unseen: asked, then stopped at its next pause.
    if (!interaction_.ask("Une synchronisation est en cours. Voulez-vous l'arrêter et fermer la "
                          "fenêtre ?"))
        return;
    // runToEnd reads this flag once the run has returned or thrown, and only then destroys the
    // window.
    close_after_run_ = true;
    interaction_.request_stop();
}

HBRUSH MainWindow::onControlColour(HDC dc, HWND control) {
    // The read-only path keeps the look of an edit; everything else sits on the background.
    if (control == cxTextEdit_Path.handle())
        return GetSysColorBrush(COLOR_WINDOW);
    // A transparent background lets the brush returned below show behind the text.
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, Background);
    const bool blue = control == cxLabel_Titre.handle() || control == cxLabel_Logiciel.handle() ||
                      control == cxLabel_SynchroBase.handle();
    SetTextColor(dc, blue ? Blue : GetSysColor(COLOR_WINDOWTEXT));
    return background_;
}

void MainWindow::buildControls() {
    cxLabel_Titre.create(window_, "   Programme de Synchronisation des Bases du logiciel  ");
    cxLabel_Logiciel.create(window_, "    Tramex / Ardelis    ");
    cxLabel_Path.create(window_, "Répertoire de l'application :");
    cxTextEdit_Path.create(window_, IdPath);
    // No caption for now: applyDpi gives the button an icon, or "..." when no icon can be had.
    cxButton_PathSelect.create(window_, IdPathSelect, {});
    cxLabel1.create(window_, "Version Courante :");
    cxLabel_CurrentVersion.create(window_, "  ");
    cxLabel_VS.create(window_, "Version de Synchronisation :");
    cxLabel_UpdateVersion.create(window_, "  ");
    cxLabel_SynchroBase.create(window_, "");
    cxLabel3.create(window_, "Société en cours de traitement :");
    cxLabel_ProcessingSociety.create(window_, "  ");
    progress.create(window_, IdProgress);
    // Stays hidden until showProgress receives a count that is not yet finished.
    progress.set_visible(false);
    cxCheckBox_BackUp.create(window_, IdBackUp, "Faire une sauvegarde");
    cxCheckBox_BackUp.set_checked(true);
    cxCheckBox_Preview.create(window_, IdPreview, "Simulation (aucune écriture)");
    Memo.create(window_, IdMemo);
    Memo.set_text("Memo"); // the design text, cleared at start-up
    cxButton_Synchro.create(window_, IdSynchro, "Synchronisation");
    cxButton_Print.create(window_, IdPrint, "Impression du Rapport");
    cxButton_Close.create(window_, IdClose, "Quitter");
    cxButton_Undo.create(window_, IdUndo, "Annuler la synchronisation…");
    buildChangesButton();
}

// Runs once at construction and again at each WM_DPICHANGED, so everything made here first frees
// the previous resolution's fonts and icons.
void MainWindow::applyDpi(int dpi) {
    dpi_ = dpi;
    delete_font(font_);
    delete_font(title_font_);
    delete_font(synchro_font_);
    // Tahoma: on every Windows and in Wine, where the design's face has no metric twin.
    font_ = make_font(L"Tahoma", -MulDiv(8, dpi_, 72), false);
    title_font_ = make_font(L"Arial", -px(19), true);
    synchro_font_ = make_font(L"Tahoma", -px(16), false);
    for (const Control* control : std::initializer_list<const Control*>{
             &cxLabel_Path, &cxTextEdit_Path, &cxLabel1, &cxLabel_CurrentVersion, &cxLabel_VS,
             &cxLabel_UpdateVersion, &cxLabel3, &cxLabel_ProcessingSociety, &cxCheckBox_BackUp,
             &cxCheckBox_Preview, &cxButton_Synchro, &cxButton_Print, &cxButton_Close,
             &cxButton_Undo, &cxButton_PathSelect, &Memo, &cxButton_Changes})
        control->set_font(font_);
    cxLabel_Titre.set_font(title_font_);
    cxLabel_Logiciel.set_font(title_font_);
    cxLabel_SynchroBase.set_font(synchro_font_);

    // Icons drawn at the resolution's own size.
    const HICON app_icon = static_cast<HICON>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, px(24), px(24), LR_SHARED));
    cxButton_Synchro.set_icon(app_icon);
    // The old icon is destroyed only after a new DPI is known; the button is given the new one
    // just below.
    if (print_icon_)
        DestroyIcon(print_icon_);
    print_icon_ = shell_icon(16, px(24)); // the shell's printer
    cxButton_Print.set_icon(print_icon_);
    if (folder_icon_)
        DestroyIcon(folder_icon_);
    folder_icon_ = shell_icon(4, px(16)); // the shell's open folder
    // A shell without that icon still shows what the button is for.
    if (folder_icon_)
        cxButton_PathSelect.set_icon(folder_icon_);
    else
        cxButton_PathSelect.set_text("...");
    // Text extents changed with the fonts, so every position is worked out again.
    placeControls();
}

void MainWindow::placeOnScreen() {
    // The current style is needed so that the frame added around the design's client area matches
    // the real window.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    const RECT frame = window_rect_for_client(px(DesignWidth), px(DesignHeight), style, dpi_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // Falls back to the primary monitor when the window lies on none.
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    // Centred, and never larger than the work area: at a high resolution on a small screen
    // the buttons would otherwise be out of reach.
    const int width = std::min<int>(frame.right - frame.left, work.right - work.left);
    const int height = std::min<int>(frame.bottom - frame.top, work.bottom - work.top);
    // For example, a work area from 0 to 1920 wide and a 600-wide frame gives a left edge of (1920
    // - 600) / 2 = 660.
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::placeControls() {
    // The Close button is one of the last controls built; until its handle exists, layout has
    // nothing to place.
    if (!cxButton_Close.handle())
        return; // sizes arrive while the window is being made
    RECT client{};
    GetClientRect(window_, &client);
    // Growth over the design size: a 700-pixel-wide client where the design needs 556 gives dx =
    // 144, and a smaller window gives a negative value.
    const int dx = client.right - px(DesignWidth);
    const int dy = client.bottom - px(DesignHeight);
    const auto at = [&](const Control& control, int x, int y, int width, int height) {
        control.place(RECT{x, y, x + width, y + height});
    };
    const auto label_at = [&](const Label& label, int x, int y) {
        const SIZE size = label.text_extent();
        // Two pixels beyond the measured text keep the last glyph from being clipped.
        at(label, x, y, size.cx + px(2), size.cy);
    };
    // The title stays centred as the window widens, the edition's name centred under it.
    const SIZE title = cxLabel_Titre.text_extent();
    label_at(cxLabel_Titre, px(14) + dx / 2, 0);
    const SIZE edition = cxLabel_Logiciel.text_extent();
    // Centred under the title by half the width difference: a 400-wide title and a 200-wide
    // edition shift the edition right by 100.
    label_at(cxLabel_Logiciel, px(14) + dx / 2 + (title.cx - edition.cx) / 2, px(32));
    label_at(cxLabel_Path, px(8), px(72));
    // Anchors: the path stretches right, the check boxes keep to the right edge, the run
    // log follows all four sides; the two last buttons move by half the width's change.
    at(cxTextEdit_Path, px(144), px(70), px(385) + dx, px(21));
    at(cxButton_PathSelect, px(529) + dx, px(71), px(19), px(19));
    // Values right after their captions, one blank apart, never left of their design place.
    const auto after = [&](const Label& caption, const Label& value, int design_x, int y) {
        label_at(caption, px(8), y);
        // The value goes at the larger of its design position and the caption's end plus a small
        // gap, so a caption wider in this font pushes its value right.
        const int x = std::max<int>(px(design_x), px(8) + caption.text_extent().cx + px(4));
        label_at(value, x, y);
    };
    after(cxLabel1, cxLabel_CurrentVersion, 99, px(96));
    after(cxLabel_VS, cxLabel_UpdateVersion, 152, px(112));
    label_at(cxLabel_SynchroBase, px(226), px(107));
    after(cxLabel3, cxLabel_ProcessingSociety, 168, px(144));
    const auto box_width = [&](const CheckBox& box) { return box.text_extent().cx + px(24); };
    // Both check boxes end at the same right edge, the Backup box's design position plus its own
    // width; the Preview box is aligned right to that edge.
    const int right = px(421) + dx + box_width(cxCheckBox_BackUp);
    at(cxCheckBox_BackUp, right - box_width(cxCheckBox_BackUp), px(142),
       box_width(cxCheckBox_BackUp), px(17));
    at(cxCheckBox_Preview, right - box_width(cxCheckBox_Preview), px(124),
       box_width(cxCheckBox_Preview), px(17));
    // The progress of the table being written, between the company's name and the box.
    RECT company{};
    // The company label was just placed by `after`; its rectangle is read back and converted from
    // screen to client coordinates.
    GetWindowRect(cxLabel_ProcessingSociety.handle(), &company);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&company), 2);
    const int progress_right = right - box_width(cxCheckBox_BackUp) - px(8);
    // The companies in progress named after the one followed take only what the bar leaves.
    const int company_room = std::max<int>(0, progress_right - px(8) - px(120) - company.left);
    // A longer company text is cut to that room, and the bar starts after the cut label.
    if (company.right - company.left > company_room) {
        at(cxLabel_ProcessingSociety, company.left, company.top, company_room,
           company.bottom - company.top);
        company.right = company.left + company_room;
    }
    const int progress_left = company.right + px(8);
    // The width is clamped so that a narrow window gives an empty bar rather than a negative
    // width.
    at(progress, progress_left, px(145), std::max<int>(0, progress_right - progress_left), px(12));
    at(Memo, px(8), px(168), px(538) + dx, px(288) + dy);
    // In the title's row, on the left, as the changes' button is on the right: every row
    // below is full.
    at(cxButton_Undo, px(8), px(34), px(170), px(25));
    at(cxButton_Synchro, px(16), px(463) + dy, px(130), px(33));
    at(cxButton_Print, px(208) + dx / 2, px(463) + dy, px(161), px(33));
    at(cxButton_Close, px(434) + dx / 2, px(463) + dy, px(105), px(33));
    placeChangesButton(client.right);
    // Everything is repainted, because moved labels would otherwise leave traces on the
    // background.
    InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::render(const MainFormControls& c) {
    cxLabel_Logiciel.set_text(c.cxLabel_Logiciel);
    cxLabel_CurrentVersion.set_text(c.cxLabel_CurrentVersion);
    cxLabel_UpdateVersion.set_text(c.cxLabel_UpdateVersion);
    cxLabel_SynchroBase.set_text(c.cxLabel_SynchroBase);
    cxLabel_ProcessingSociety.set_text(c.cxLabel_ProcessingSociety);
    cxTextEdit_Path.set_text(c.cxTextEdit_Path);
    // Each core state's enabled and visible flags are copied to its button.
    for (auto [button, state] : {std::pair{&cxButton_Synchro, c.cxButton_Synchro},
                                 std::pair{&cxButton_Print, c.cxButton_Print},
                                 std::pair{&cxButton_Close, c.cxButton_Close},
                                 std::pair{&cxButton_PathSelect, c.cxButton_PathSelect}}) {
        button->set_enabled(state.enabled);
        button->set_visible(state.visible);
    }
    // Free when a run could start, and only then.
    cxButton_Undo.set_enabled(c.cxButton_Close.enabled && !running_);
    cxCheckBox_BackUp.set_checked(c.cxCheckBox_BackUp);
    // A preview makes no backup, whatever the box says.
    cxCheckBox_BackUp.set_enabled(!c.cxCheckBox_Preview);
    cxCheckBox_Preview.set_checked(c.cxCheckBox_Preview);
    // Values of a different length move the captions that follow them and the progress bar.
    placeControls(); // the captions' widths changed
}

void MainWindow::appendLine(const LogLine& line) {
    // A new line of the log starts a new step: the progress shown was the previous step's.
    showProgress(0, 0);
    // Asked before the append, which moves the end of the text away from the current view.
    const bool follow = Memo.at_end();
    Memo.append(line, memo_empty_);
    memo_empty_ = false;
    // The view keeps to the last line unless the user scrolled away from it.
    if (follow)
        Memo.scroll_to_end();
}

void MainWindow::showProgress(std::size_t done, std::size_t total) {
    // The last report of a table (every row done) hides it.
    progress.set_visible(done < total);
    // For example, 3 of 10 shows the bar at that point; 10 of 10, or 0 of 0, only hides it.
    if (done < total)
        progress.set(done, total);
}

RunOutcome MainWindow::runAtOnce() {
    return runGuarded([this] { return form_.cxButton_SynchroClick(); });
}

// Marks the window busy for the length of one piece of work and returns its outcome.
RunOutcome MainWindow::runGuarded(const std::function<RunOutcome()>& work) {
    running_ = true;
    cxButton_Undo.set_enabled(false);
    updateChangesButton();
    interaction_.set_busy(true);
    // The destructor runs on a normal return and when work throws, so a stopped or failed run
    // still clears the flag, cursor, progress and Undo state.
    struct Finish {
        MainWindow& window;
        ~Finish() {
            window.running_ = false;
            window.updateChangesButton();
            window.interaction_.set_busy(false);
            window.showProgress(0, 0);
            // Undo follows Close's state as the core leaves it after the run.
            window.cxButton_Undo.set_enabled(window.form_.controls().cxButton_Close.enabled);
        }
    } finish{*this};
    return work();
}

void MainWindow::undoLastRun() {
    std::vector<std::string> companies;
    // Gives the journal to undo and fills in the companies it covers; with no journal there is
    // nothing to ask.
    const auto journal = form_.JournalToUndo(companies);
    if (!journal)
        return;
    // Yes for every company; otherwise the companies one by one, the first yes chosen.
    const bool dry_run = form_.controls().cxCheckBox_Preview;
    const std::string verb = dry_run ? "Simuler l'annulation" : "Annuler";
    std::string names;
    for (const auto& name : companies)
        names += (names.empty() ? "" : ", ") + name;
    std::optional<std::string> company;
    if (interaction_.ask((dry_run ? "Simuler l'annulation de la synchronisation"
                                  : "Annuler la synchronisation") +
                         std::string(" du relevé ") + platform::path_to_utf8(journal->filename()) +
                         " pour toutes les sociétés (" + names +
                         ") ?\nLes lignes modifiées depuis par un utilisateur restent telles "
                         "quelles.\n\nNon : choisir une seule société."))
        company = "";
    // Each company is asked in turn only after a refusal of all of them, and the loop stops at the
    // first yes.
    for (std::size_t i = 0; !company && i < companies.size(); ++i)
        if (interaction_.ask(verb + " pour la seule société « " + companies[i] + " » ?"))
            company = companies[i];
    if (!company)
        return;
    UndoRequest request;
    request.journal = *journal;
    request.company = *company;
    request.dry_run = dry_run;
    // runToEnd reports any failure and honours a close requested during the undo.
    runToEnd([&] { runGuarded([&] { return form_.UndoClick(request); }); });
}

void MainWindow::runSynchronisation() {
    runToEnd([this] { runAtOnce(); });
}

void MainWindow::runToEnd(const std::function<void()>& work) {
    // Stopping is ordinary: it is logged in red, while any other error opens a message box.
    try {
        work();
    } catch (const RunStopped& stopped) {
        form_.Memo.add(stopped.what(), LogColor::Red);
    } catch (const std::exception& e) {
        interaction_.show_message(MessageKind::Error, e.what());
    }
    // A close confirmed during the run takes effect only now that the run has unwound.
    if (close_after_run_)
        DestroyWindow(window_);
}

int MainWindow::runProgram(const WindowOptions& options) {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    // Set before any run, since "/GO" may start one below.
    form_.SetParallel(options.parallel);
    bool folder_accepted = true;
    if (options.install_dir) {
        // The core may refuse the folder given on the command line, keeping its previous path.
        form_.PathChosen(*options.install_dir);
        // A refused folder must not let "/GO" run on the registry's installation.
        folder_accepted = form_.gPath == platform::path_to_utf8(*options.install_dir);
    }
    // runAtOnce is called directly here, not through runToEnd, so this function catches its errors
    // itself.
    if (folder_accepted && form_.StartsRunAtOnce(options.arguments)) {
        try {
            runAtOnce();
        } catch (const RunStopped&) {
            // Stopped because the window was closed.
            DestroyWindow(window_);
            return 0;
        } catch (const std::exception& e) {
            // Outside the message loop nothing catches the error: report it and end.
            interaction_.show_message(MessageKind::Error, e.what());
            return 1;
        }
    }
    MSG message;
    // Ends when WM_NCDESTROY has cleared window_, on WM_QUIT, or when GetMessageW fails with -1.
    while (window_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Gives tab and arrow-key movement between the controls, as in a dialog.
        if (!IsDialogMessageW(window_, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}

void MainWindow::printReport() {
    const RunFacts run = form_.Facts();
    bool with_detail = false;
    // Only a run that left a journal offers the step before printing; without one, no detail is
    // printed.
    if (!run.journal.empty()) {
        PrintStep step(window_, run);
        step.run_modal();
        if (!step.printing())
            return;
        with_detail = step.with_detail();
    }
    // The whole log is printed whatever range or selection the dialog leaves.
    PRINTDLGW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    // The dialog returns a device context for the chosen printer, which is deleted at the end.
    dialog.Flags = PD_RETURNDC | PD_USEDEVMODECOPIESANDCOLLATE | PD_ALLPAGES;
    dialog.nFromPage = dialog.nMinPage = 1;
    // The page range is left wide open, and the fields are not read back.
    dialog.nToPage = dialog.nMaxPage = 0xFFFF;
    if (!PrintDlgW(&dialog))
        return;
    try {
        PrinterDevice printer(dialog.hDC, ReportJobName);
        print_report(printer, form_.Memo.lines(), run,
                     with_detail ? tax_detail_lines(run) : std::vector<LogLine>{});
    } catch (const std::exception& e) {
        interaction_.show_message(MessageKind::Error, e.what());
    }
    // The device context and the dialog's memory are freed whether printing succeeded or failed.
    DeleteDC(dialog.hDC);
    if (dialog.hDevMode)
        GlobalFree(dialog.hDevMode);
    if (dialog.hDevNames)
        GlobalFree(dialog.hDevNames);
}

void MainWindow::choosePath() {
    // Needs COM on this thread; when the dialog cannot be created, nothing happens.
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog))))
        return;
    DWORD options = 0;
    // The dialog's default options are kept, with folder choice and file-system paths added to
    // them.
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(wide("Sélectionnez un répertoire").c_str());
    std::wstring chosen;
    // A cancelled dialog, or an item with no file-system path, leaves `chosen` empty.
    if (SUCCEEDED(dialog->Show(window_))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = path;
                CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
    // An empty result leaves the core's path unchanged.
    if (!chosen.empty())
        form_.PathChosen(std::filesystem::path(chosen));
}

} // namespace synchro::winui
