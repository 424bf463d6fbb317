// The updater's window. "/GO" as first argument starts a run at once; the window stays open.

#include "ui/main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(synchro::ui::ApplicationTitle));

    synchro::ui::MainWindow window;
    window.show();

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (window.form().StartsRunAtOnce(arguments)) {
        try {
            window.runAtOnce();
        } catch (const std::exception& e) {
            // Outside the message loop nothing catches the error: report it and end.
            QMessageBox::critical(&window, QString::fromUtf8(synchro::ui::ApplicationTitle),
                                  QString::fromStdString(e.what()));
            return 1;
        }
    }
    return QApplication::exec();
}
