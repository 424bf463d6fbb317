#include "ui/startup.h"

#include "platform/path_text.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace synchro::ui {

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

bool install_french_translations(QCoreApplication& app) {
    const QLocale french(QLocale::French, QLocale::France);
    QLocale::setDefault(french);
    // Installed Qt first, then a "translations" folder deployed beside the program.
    auto* translator = new QTranslator(&app);
    for (const QString& folder :
         {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
          QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        if (translator->load(french, QStringLiteral("qt"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

} // namespace synchro::ui
