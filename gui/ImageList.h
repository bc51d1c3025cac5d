#pragma once
// The 11 pictures of 16 x 16 pixels (imgFile .. imgSync) shared by the tree, the actions and the
// menu, drawn from the SVG files embedded in the program.

#include <QIcon>
#include <QPixmap>

#include "core/settings/Options.h"

namespace pellow {

// The 11 images shared by the tree, the actions and the menu.
enum ImageIndex : int {
    imgFile = 0,
    imgFolder = 1,
    imgCopyToA = 2,
    imgCopyToB = 3,
    imgUpdateA = 4,
    imgUpdateB = 5,
    imgDeleteA = 6,
    imgDeleteB = 7,
    imgExcluded = 8,
    imgSearch = 9,
    imgSync = 10,
};
inline constexpr int kImageCount = 11;

// The image of the category that lists an update operation's entries (imgCopyToA .. imgDeleteB).
ImageIndex categoryImage(Toggle operation);

// The picture at index; an index outside the list gives a null pixmap.
QPixmap imageListPixmap(int index);
// The picture at index as an icon for actions and menus; an index outside the list gives no icon.
QIcon imageListIcon(int index);
// A tree node's picture: its state image (when stateIndex is 1 or more) left of its own image.
QPixmap nodePixmap(int imageIndex, int stateIndex);

// The program's icon: a magnifying glass.
QIcon applicationIcon();

}  // namespace pellow
