/*
 * Turns the window's command line into WindowOptions. Every argument is kept as given and plain
 * words are skipped. Each recognised "--" option consumes the next word as its value. The
 * --parallel count goes through parse_parallel, which the headless front end also calls.
 */
#include "app/window_options.h"

#include "data/settings.h"
#include "platform/path_text.h"

namespace synchro {

// settings::companies_at_once decides which texts are accepted. An empty result becomes a
// UsageError that quotes the allowed range and the rejected text.
unsigned parse_parallel(const std::string& text) {
    const auto companies = settings::companies_at_once(text);
    if (!companies)
        throw UsageError("L'option --parallel attend un nombre de sociétés de 1 à " +
                         std::to_string(settings::MaximumCompaniesAtOnce) + " : \"" + text + "\"");
    return *companies;
}

WindowOptions parse_window_arguments(const std::vector<std::string>& arguments) {
    WindowOptions options;
    options.arguments = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--"))
            continue;
        // The next word is taken whatever it looks like, and parse_parallel judges it. If the
        // option is repeated, the last value wins.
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
        // A following word that starts with "--" counts as a missing value. So "--package
        // --install-dir X" fails here instead of naming a folder "--install-dir".
        if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--"))
            throw UsageError("L'option " + argument + " attend un nom de dossier.");
        *target = platform::path_from_utf8(arguments[++i]);
    }
    return options;
}

} // namespace synchro
