/*
 * Draws the tool bar icons at run time instead of loading images. Each picture is a 48-pixel
 * rounded square in its own face color, with a short bold label centered on it. The product icon
 * is drawn the same way. The lit message picture differs from the plain one only in its colors.
 */
#include "ui/tool_icons.h"

#include <QPainter>
#include <QPixmap>

namespace kavox {

namespace {

constexpr int kSize = 48;

// The transparent fill keeps the corners outside the rounded square see-through. The 3-pixel inset
// leaves room for the border, drawn in the face color darkened by a factor of 1.5. White ink is
// the default.
QIcon glyph_icon(QColor face, const QString& glyph, QColor ink = Qt::white) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(face);
    painter.setPen(face.darker(150));
    painter.drawRoundedRect(QRectF(3, 3, kSize - 6, kSize - 6), 8, 8);
    QFont font = painter.font();
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace

QIcon tool_icon(ToolPicture picture) {
    switch (picture) {
    case ToolPicture::directory:
        return glyph_icon(QColor(40, 90, 170), "Dir");
    case ToolPicture::message:
        return glyph_icon(QColor(110, 110, 110), "QM");
    case ToolPicture::message_lit:
        // The lit face is light, so it takes black ink instead of the default white.
        return glyph_icon(QColor(230, 190, 30), "QM", Qt::black);
    case ToolPicture::hangup:
        return glyph_icon(QColor(190, 40, 40), "X");
    case ToolPicture::self_view:
        return glyph_icon(QColor(40, 140, 90), "Me");
    case ToolPicture::chat:
        return glyph_icon(QColor(120, 70, 160), "Ch");
    case ToolPicture::talk:
        return glyph_icon(QColor(200, 120, 30), "Tk");
    case ToolPicture::setup:
        return glyph_icon(QColor(80, 80, 80), "Set");
    case ToolPicture::banner_button:
        return glyph_icon(QColor(30, 30, 30), "K");
    }
    // A picture not handled by the switch gets an empty QIcon.
    return {};
}

QIcon product_icon() {
    return glyph_icon(QColor(20, 60, 140), "K");
}

} // namespace kavox
