#include "ui/qt_interaction.h"

#include <QApplication>
#include <QMessageBox>

namespace synchro::ui {

void QtInteraction::show_message(MessageKind kind, const std::string& text) {
    if (silent_ || (silent_while && silent_while()))
        return;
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

bool QtInteraction::ask(const std::string& question) {
    if (question_hook)
        return question_hook(question);
    return QMessageBox::question(
               parent_, QString::fromUtf8(ApplicationTitle), QString::fromStdString(question),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void QtInteraction::process_events() {
    QCoreApplication::processEvents();
}

void QtInteraction::show_progress(const std::string& table, std::size_t done, std::size_t total) {
    if (!on_progress)
        return;
    on_progress(table, done, total);
    QCoreApplication::processEvents();
}

void QtInteraction::set_busy(bool busy) {
    // One screen cursor, set rather than stacked: the core says when it is busy and when it
    // is not, and a step that ends (a failed table, the closing driver) gives the default
    // back at once.
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

} // namespace synchro::ui
