/*
 * Arranges the visible child windows of an MDI area for the Window menu. A helper picks the
 * visible children that either are or are not minimized, in the area's own list order. Tiling
 * splits the viewport into equal strips among the non-minimized ones. Minimizing shrinks those
 * same children and then lines up every minimized one from the bottom-left corner. Hidden children
 * are never touched.
 */
#include "ui/mdi_arrange.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace kavox {

namespace {

QList<QMdiSubWindow*> shown_children(QMdiArea& area, bool minimized) {
    QList<QMdiSubWindow*> out;
    for (QMdiSubWindow* child : area.subWindowList())
        if (child->isVisible() && child->isMinimized() == minimized)
            out.push_back(child);
    return out;
}

} // namespace

void tile_children(QMdiArea& area, Qt::Orientation stacking) {
    QList<QMdiSubWindow*> children = shown_children(area, false);
    if (children.isEmpty())
        return;
    QRect space = area.viewport()->rect();
    // Integer division drops the remainder: three children in a 400-pixel-high viewport get 133
    // pixels each, leaving one pixel unused at the bottom.
    int n = static_cast<int>(children.size());
    for (int i = 0; i < n; ++i) {
        QRect cell;
        if (stacking == Qt::Vertical) {
            int h = space.height() / n;
            cell = QRect(0, i * h, space.width(), h);
        } else {
            int w = space.width() / n;
            cell = QRect(i * w, 0, w, space.height());
        }
        children[i]->showNormal();
        children[i]->setGeometry(cell);
    }
}

void minimize_children(QMdiArea& area) {
    for (QMdiSubWindow* child : shown_children(area, false))
        child->showMinimized();
    arrange_minimized(area);
}

void arrange_minimized(QMdiArea& area) {
    QRect space = area.viewport()->rect();
    int x = 0;
    int y = space.height();
    for (QMdiSubWindow* child : shown_children(area, true)) {
        QSize size = child->size();
        // The x > 0 test keeps a child wider than the viewport at the start of its row instead of
        // opening an empty row. With a 300-pixel viewport and 160-pixel icons, the second icon
        // (160 + 160 > 300) wraps to the row above.
        if (x > 0 && x + size.width() > space.width()) {
            x = 0;
            y -= size.height();
        }
        // y is the bottom edge of the current row, so each child sits just above it.
        child->move(x, y - size.height());
        x += size.width();
    }
}

} // namespace kavox
