// The updater's window. "/GO" as first argument starts a run at once; the window stays open.
// "--package DIR", "--install-dir DIR" and "--parallel N" are those of the headless front end.

#include "platform/stop_signals.h"
#include "runlog/stop_request.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The application title names the program in the task bar; as a display name Qt would
    // also append it to the window caption.
    QApplication::setApplicationName(QString::fromUtf8(synchro::ui::ApplicationTitle));
    synchro::ui::install_french_translations(app);

    synchro::ui::WindowOptions options;
    try {
        // Qt has taken its own options out of the command line by now.
        options =
            synchro::ui::parse_window_arguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const synchro::ui::UsageError& e) {
        synchro::ui::QtInteraction().show_message(synchro::MessageKind::Error, e.what());
        return 64;
    }

    // SIGINT, SIGTERM, Ctrl+C: a run stops at its next safe point, then the window closes.
    synchro::platform::catch_stop_signals(synchro::request_stop);
    synchro::ui::MainWindow window(options.package.value_or(synchro::platform::executable_folder()),
                                   nullptr, options.install_dir.has_value());
    window.show();

    return window.runProgram(options);
}
