#include "winui/win_interaction.h"

#include "winui/controls.h"

namespace synchro::winui {

void WinInteraction::show_message(MessageKind kind, const std::string& text) {
    if (silent_)
        return;
    if (message_hook) {
        message_hook(kind, text);
        return;
    }
    const UINT icon = kind == MessageKind::Information ? MB_ICONINFORMATION
                      : kind == MessageKind::Warning   ? MB_ICONWARNING
                                                       : MB_ICONERROR;
    // The box must not wear the hourglass of the run that raised it.
    const bool was_busy = busy_;
    set_busy(false);
    MessageBoxW(owner_, wide(text).c_str(), wide(ApplicationTitle).c_str(), MB_OK | icon);
    set_busy(was_busy);
}

bool WinInteraction::ask(const std::string& question) {
    if (question_hook)
        return question_hook(question);
    const bool was_busy = busy_;
    set_busy(false);
    const int answer = MessageBoxW(owner_, wide(question).c_str(), wide(ApplicationTitle).c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    set_busy(was_busy);
    return answer == IDYES;
}

void WinInteraction::process_events() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // The loop that follows the run must see it too.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (!owner_ || !IsDialogMessageW(owner_, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (stop_requested_) {
        stop_requested_ = false;
        throw RunStopped("Synchronisation arrêtée : la fenêtre a été fermée pendant la "
                         "synchronisation.");
    }
}

void WinInteraction::set_busy(bool busy) {
    busy_ = busy;
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void WinInteraction::show_progress(const std::string& table, std::size_t done, std::size_t total) {
    if (on_progress)
        on_progress(table, done, total);
    // The engine reports from the middle of a table, where nothing else lets the window
    // repaint.
    process_events();
}

} // namespace synchro::winui
