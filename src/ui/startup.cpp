/*
 * Makes French the default locale and installs Qt's French translation from the first of two
 * folders that holds it; once installed, the application object owns the translator.
 */
#include "ui/startup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace synchro::ui {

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
    // No folder held it: the translator, never installed, is freed at once.
    delete translator;
    return false;
}

} // namespace synchro::ui
