#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace synchro {

// A command line the window cannot use.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The window's command line, the same for every window: "/GO" first starts a run at once;
// the options that follow are those of the headless front end.
struct WindowOptions {
    std::vector<std::string> arguments; // as given, for the "/GO" test
    std::optional<std::filesystem::path> package;
    std::optional<std::filesystem::path> install_dir;
    std::optional<unsigned> parallel; // "--parallel N"
};

// The number of "--parallel N", 1 to 64; UsageError for any other text.
unsigned parse_parallel(const std::string& text);

// Other words are left alone, as the window always ignored them; an unknown option or a
// missing value throws UsageError.
WindowOptions parse_window_arguments(const std::vector<std::string>& arguments);

} // namespace synchro
