#pragma once

#include <Qt>

class QMdiArea;

namespace kavox {

// The Window menu's arrangements of the child windows.
// Qt::Vertical stacks them one above the other (tile horizontally), Qt::Horizontal puts
// them side by side (tile vertically).
void tile_children(QMdiArea& area, Qt::Orientation stacking);
void minimize_children(QMdiArea& area);
// Lines the minimized children up along the bottom edge.
void arrange_minimized(QMdiArea& area);

} // namespace kavox
