#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QCoreApplication;

namespace synchro::ui {

// A command line the window cannot use.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The window's command line: "/GO" first starts a run at once; the options that follow
// are those of the headless front end.
struct WindowOptions {
    std::vector<std::string> arguments; // as given, for the "/GO" test
    std::optional<std::filesystem::path> package;
    std::optional<std::filesystem::path> install_dir;
};

// Other words are left alone, as the window always ignored them; an unknown option or a
// missing value throws UsageError.
WindowOptions parse_window_arguments(const std::vector<std::string>& arguments);

// Qt's own French texts for the standard dialogs and buttons; false when the translation
// files cannot be found, the dialogs then staying in English.
bool install_french_translations(QCoreApplication& app);

} // namespace synchro::ui
