// The updater's window. "/GO" as first argument starts a run at once; the window stays open.

#include "ui/main_window.h"

#include <QApplication>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(synchro::ui::ApplicationTitle));

    synchro::ui::MainWindow window;
    window.show();

    return window.runProgram(std::vector<std::string>(argv + 1, argv + argc));
}
