#include "ui/qt_interaction.h"

#include <QApplication>
#include <QMessageBox>

namespace synchro::ui {

void QtInteraction::show_message(MessageKind kind, const std::string& text) {
    if (message_hook) {
        message_hook(kind, text);
        return;
    }
    const QString message = QString::fromStdString(text);
    const QString title = QString::fromUtf8(ApplicationTitle);
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(parent_, title, message, QMessageBox::Ok);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(parent_, title, message, QMessageBox::Ok);
        break;
    case MessageKind::Error:
        QMessageBox::critical(parent_, title, message, QMessageBox::Ok);
        break;
    }
}

void QtInteraction::process_events() {
    QCoreApplication::processEvents();
}

void QtInteraction::set_busy(bool busy) {
    // Nested busy phases (a company inside the run) must not restore the cursor early.
    if (busy) {
        if (busy_depth_++ == 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (busy_depth_ > 0) {
        if (--busy_depth_ == 0)
            QApplication::restoreOverrideCursor();
    }
}

} // namespace synchro::ui
