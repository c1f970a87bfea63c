// Qt's own texts (dialog buttons, the folder dialog) in the user's language;
// the program's own texts are Chinese already and are not translated.
#pragma once

#include <QLocale>

namespace zorvane::app {

// Installs Qt's translations for `locale` from Qt's translation folder into
// the running application. False when none were found for it.
bool LoadQtTranslations(const QLocale& locale);

}  // namespace zorvane::app
