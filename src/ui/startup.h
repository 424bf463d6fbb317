#pragma once

#include "app/window_options.h"

class QCoreApplication;

namespace synchro::ui {

using synchro::parse_window_arguments;
using synchro::UsageError;
using synchro::WindowOptions;

// Qt's own French texts for the standard dialogs and buttons; false when the translation
// files cannot be found, the dialogs then staying in English.
bool install_french_translations(QCoreApplication& app);

} // namespace synchro::ui
