// Keeping a top-level window on its screen: the first start's size and a geometry saved on
// another screen (or another resolution) must not reach past the screen's available area, title
// bar and borders included.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Where a window's frame goes so that it lies inside `available`: unchanged when it already
// does; otherwise shrunk to the area, never below `minimum`, and moved only as far as needed.
// A frame that even at its minimum is larger than the area keeps its top left corner (the title
// bar) inside it.
QRect fitFrameInto(const QRect& frame, const QSize& minimum, const QRect& available);

// Fits a window that is neither maximised nor full screen into the available area of its screen
// (the frame as far as the window system has told it, before the first showing the window alone).
void fitIntoScreen(QWidget* window);

// Fits the window now, and once more on its first showing as soon as the window system has
// framed it: before that nobody knows how tall the title bar is. Later moves and sizes are left
// to the user.
void keepInsideScreen(QWidget* window);
