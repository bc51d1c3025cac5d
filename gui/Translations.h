#pragma once
// Qt's own texts (standard buttons of the message boxes, the folder picker) and its formats of
// numbers and dates in Japanese, whatever the user's locale.

class QCoreApplication;

namespace pellow {

// Makes Japanese the default locale and loads Qt's Japanese translation (Debian
// qt6-translations-l10n) into app. Returns false, leaving Qt's English texts, when the
// translation is not installed.
bool useJapanese(QCoreApplication& app);

}  // namespace pellow
