#include "app/window_options.h"

#include "platform/path_text.h"

namespace synchro {

WindowOptions parse_window_arguments(const std::vector<std::string>& arguments) {
    WindowOptions options;
    options.arguments = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--"))
            continue;
        std::optional<std::filesystem::path>* target = argument == "--package" ? &options.package
                                                       : argument == "--install-dir"
                                                           ? &options.install_dir
                                                           : nullptr;
        if (!target)
            throw UsageError("Option inconnue : " + argument);
        if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--"))
            throw UsageError("L'option " + argument + " attend un nom de dossier.");
        *target = platform::path_from_utf8(arguments[++i]);
    }
    return options;
}

} // namespace synchro
