#pragma once
// Qt's own texts (standard buttons of the message boxes, the folder picker) in Japanese.

class QCoreApplication;

namespace pellow {

// Loads Qt's Japanese translation (Debian qt6-translations-l10n) into app. Returns false, leaving
// Qt's English texts, when the translation is not installed.
bool installJapaneseTranslations(QCoreApplication& app);

}  // namespace pellow
