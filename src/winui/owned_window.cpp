/*
 * Creates and runs the windows that the main window owns. create registers one shared window
 * class, makes the window with its owner, stores the object in the window's user data, builds an
 * 8-point Tahoma font for the window's resolution and centres the frame. The static procedure
 * finds the object through that user data and passes commands and resizes to the derived class.
 * run_modal disables the owner and handles messages until WM_NCDESTROY clears window_, then gives
 * the owner back its input and activation.
 */
#include "winui/owned_window.h"

#include <algorithm>
#include <stdexcept>

namespace synchro::winui {
namespace {

constexpr wchar_t WindowClass[] = L"SynchroTaxesOwnedWindow";

} // namespace

OwnedWindow::~OwnedWindow() {
    if (window_) {
        // The user data is cleared first because DestroyWindow still sends WM_DESTROY and
        // WM_NCDESTROY. Those must reach DefWindowProcW, not a derived part that is already
        // destroyed.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (font_)
        DeleteObject(font_);
}

void OwnedWindow::create(HWND owner, const std::string& title, int width, int height) {
    owner_ = owner;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    window_class.lpszClassName = WindowClass;
    RegisterClassExW(&window_class); // fails harmlessly once registered
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    window_ =
        CreateWindowExW(0, WindowClass, wide(title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                        width, height, owner, nullptr, window_class.hInstance, nullptr);
    if (!window_)
        throw std::runtime_error("Impossible de créer la fenêtre « " + title + " ».");
    // Messages sent while CreateWindowExW runs come before this line and go to DefWindowProcW.
    // From here on the procedure reaches this object, including the WM_SIZE of SetWindowPos below.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    HDC screen = GetDC(window_);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(window_, screen);
    // A negative height asks for a character height: 8 points at 96 dpi is MulDiv(8, 96, 72) = 11
    // pixels.
    font_ = CreateFontW(-MulDiv(8, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH, L"Tahoma");
    // Centred on the owner, or on the screen without one.
    RECT frame{0, 0, px(width), px(height)};
    // At 144 dpi a 400 × 300 design becomes a 600 × 450 client area, which AdjustWindowRectEx
    // grows by the style's borders and caption.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    RECT around{};
    if (!owner || !GetWindowRect(owner, &around))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    const int frame_width = frame.right - frame.left;
    const int frame_height = frame.bottom - frame.top;
    // Example: an owner spanning x 100 to 900 and a 600-pixel frame give (100 + 900 − 600) / 2 =
    // 200. The max keeps the frame from starting past the left or top edge.
    SetWindowPos(window_, nullptr,
                 std::max<LONG>(0, (around.left + around.right - frame_width) / 2),
                 std::max<LONG>(0, (around.top + around.bottom - frame_height) / 2), frame_width,
                 frame_height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void OwnedWindow::run_modal() {
    if (owner_)
        EnableWindow(owner_, FALSE);
    ShowWindow(window_, SW_SHOW);
    MSG message;
    int ended = 0;
    while (window_) {
        // GetMessageW returns 0 for WM_QUIT and −1 on error, and both end the loop.
        if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
            ended = static_cast<int>(message.wParam);
            // The program is ending: the loop that waits for it must see it too.
            PostQuitMessage(ended);
            break;
        }
        // IsDialogMessageW handles Tab and the other keyboard moves between the window's controls.
        if (!IsDialogMessageW(window_, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (owner_) {
        EnableWindow(owner_, TRUE);
        SetActiveWindow(owner_);
    }
}

LRESULT CALLBACK OwnedWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<OwnedWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, w, l);
    switch (message) {
    case WM_COMMAND:
        self->on_command(LOWORD(w), HIWORD(w));
        return 0;
    case WM_SIZE:
        self->on_size(LOWORD(l), HIWORD(l));
        return 0;
    case WM_CLOSE:
        // The owner takes the activation back before this window goes.
        if (self->owner_)
            EnableWindow(self->owner_, TRUE);
        DestroyWindow(window);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // WM_NCDESTROY is the window's last message: clearing window_ ends run_modal's loop and
        // makes is_open false.
        self->window_ = nullptr;
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

} // namespace synchro::winui
