// The updater's window on Windows. "/GO" as first argument starts a run at once; the window
// stays open. "--package DIR", "--install-dir DIR" and "--parallel N" are those of the headless
// front end.

#include "winui/main_window.h"

#include <objbase.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace synchro;
    // The folder dialog is a COM object of the shell.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(winui::utf8(words[i]));
    LocalFree(words);

    WindowOptions options;
    try {
        options = parse_window_arguments(arguments);
    } catch (const UsageError& e) {
        winui::WinInteraction().show_message(MessageKind::Error, e.what());
        return 64;
    }
    try {
        winui::MainWindow window(options.package.value_or(platform::executable_folder()),
                                 options.install_dir.has_value());
        return window.runProgram(options);
    } catch (const std::exception& e) {
        winui::WinInteraction().show_message(MessageKind::Error, e.what());
        return 1;
    }
}
