/*
 * Paints status lamps both as a 16 by 16 widget and as a list icon through one shared painter
 * routine; lit uses the given colour and off uses dark grey.
 */
#include "ui/led_lamp.h"

#include <QPainter>
#include <QPixmap>

namespace kavox {

namespace {

constexpr int kLampSize = 16;
const QColor kDark(60, 60, 60);

void paint_lamp(QPainter& painter, const QColor& fill) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(QColor(128, 128, 128));
    // The 2-pixel inset draws a 12 by 12 circle centred in the 16 by 16 square, leaving room for
    // the antialiased outline.
    painter.drawEllipse(QRect(0, 0, kLampSize, kLampSize).adjusted(2, 2, -2, -2));
}

} // namespace

LedLamp::LedLamp(const QString& name, QColor colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setObjectName(name);
    setFixedSize(sizeHint());
}

void LedLamp::set_lit(bool on) {
    // An unchanged state schedules no repaint.
    if (on == lit_)
        return;
    lit_ = on;
    update();
}

void LedLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A black lamp is lit white on the black status bar, or it could not be seen.
    QColor lit_colour = colour_ == Qt::black ? QColor(Qt::white) : colour_;
    paint_lamp(painter, lit_ ? lit_colour : kDark);
}

QIcon lamp_icon(QColor colour, bool lit) {
    QPixmap picture(kLampSize, kLampSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    paint_lamp(painter, lit ? colour : kDark);
    return QIcon(picture);
}

} // namespace kavox
