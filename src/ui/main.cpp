// The updater's window. "/GO" as first argument starts a run at once; the window stays open.

#include "ui/main_window.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The application title names the program in the task bar; as a display name Qt would
    // also append it to the window caption.
    QApplication::setApplicationName(QString::fromUtf8(synchro::ui::ApplicationTitle));

    synchro::ui::MainWindow window;
    window.show();

    return window.runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
