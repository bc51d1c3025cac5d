#pragma once
// The 11 pictures of 16 x 16 pixels (imgFile .. imgSync) shared by the tree, the actions and the
// menu, drawn from the SVG files embedded in the program.

#include <QIcon>
#include <QPixmap>

namespace pellow {

// Makes the embedded resources (pictures, icons) available; safe to call more than once.
void registerResources();

// The picture at index; an index outside the list gives a null pixmap.
QPixmap imageListPixmap(int index);
// The picture at index as an icon for actions and menus; an index outside the list gives no icon.
QIcon imageListIcon(int index);
// A tree node's picture: its state image (when stateIndex is 1 or more) left of its own image.
QPixmap nodePixmap(int imageIndex, int stateIndex);

// The program's icon: a magnifying glass.
QIcon applicationIcon();

}  // namespace pellow
