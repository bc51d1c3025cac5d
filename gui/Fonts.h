#pragma once
// The program's 12-pixel Japanese gothic fonts, with the IPA fonts standing in where the
// Windows ones are not installed.

#include <QFont>

namespace pellow {

// "ＭＳ Ｐゴシック", else IPA P Gothic: the font of every window.
QFont proportionalGothic(bool bold = false);
// "ＭＳ ゴシック", else IPA Gothic: the header over the toggles' pictures.
QFont monospaceGothic(bool bold = false);

}  // namespace pellow
