#include "app/window_options.h"

#include "app/company_loop.h"
#include "platform/path_text.h"

#include <charconv>

namespace synchro {

unsigned parse_parallel(const std::string& text) {
    unsigned companies = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), companies);
    if (error != std::errc() || end != text.data() + text.size() || companies < 1 ||
        companies > MaximumSideBySide)
        throw UsageError("L'option --parallel attend un nombre de sociétés de 1 à " +
                         std::to_string(MaximumSideBySide) + " : \"" + text + "\"");
    return companies;
}

WindowOptions parse_window_arguments(const std::vector<std::string>& arguments) {
    WindowOptions options;
    options.arguments = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--"))
            continue;
        if (argument == "--parallel") {
            if (i + 1 == arguments.size())
                throw UsageError("L'option --parallel attend un nombre de sociétés.");
            options.parallel = parse_parallel(arguments[++i]);
            continue;
        }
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
