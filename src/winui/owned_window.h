#pragma once

#include "winui/controls.h"

#include <string>

namespace synchro::winui {

// A window of the main window's (the changes' view, the print step): it stays above its
// owner, closes with it, and takes the owner's font at the owner's resolution.
class OwnedWindow {
  public:
    virtual ~OwnedWindow();
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;

    HWND handle() const { return window_; }
    bool is_open() const { return window_ != nullptr; }
    void close() const { SendMessageW(window_, WM_CLOSE, 0, 0); }
    // Shows the window and handles messages, the owner disabled, until the window is gone.
    void run_modal();

  protected:
    OwnedWindow() = default;
    // `width` and `height`: the client area at 96 dpi.
    void create(HWND owner, const std::string& title, int width, int height);
    void use_font(const Control& control) const { control.set_font(font_); }
    int px(int design) const { return MulDiv(design, dpi_, 96); }

    virtual void on_command(int id, int notification) = 0;
    virtual void on_size(int width, int height) = 0;

    HWND owner_ = nullptr;
    HWND window_ = nullptr;

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    int dpi_ = 96;
    HFONT font_ = nullptr;
};

} // namespace synchro::winui
