// The main window's way to the last run's changes: its button and the window it opens.

#include "winui/changes_window.h"
#include "winui/main_window.h"

namespace synchro::winui {

void MainWindow::buildChangesButton() {
    cxButton_Changes.create(window_, IdChanges, "Détail des modifications…");
    cxButton_Changes.set_enabled(false);
}

void MainWindow::placeChangesButton(int right) {
    // Right of the edition's name, under the title: the row of run buttons is full.
    const int width = px(154);
    cxButton_Changes.place(RECT{right - px(8) - width, px(34), right - px(8), px(34) + px(25)});
}

void MainWindow::updateChangesButton() {
    std::error_code ec;
    const std::filesystem::path journal = form_.Facts().journal;
    cxButton_Changes.set_enabled(!running_ && !journal.empty() &&
                                 std::filesystem::exists(journal, ec));
}

void MainWindow::showChanges() {
    const std::filesystem::path journal = form_.Facts().journal;
    if (changes_ && changes_->is_open() && changes_->journal() == journal) {
        SetForegroundWindow(changes_->handle());
        return;
    }
    // An earlier run's, or one the user closed.
    changes_.reset();
    try {
        changes_ = std::make_unique<ChangesWindow>(window_, journal, interaction_);
        ShowWindow(changes_->handle(), SW_SHOW);
    } catch (const std::exception& e) {
        interaction_.show_message(MessageKind::Error, e.what());
    }
}

} // namespace synchro::winui
