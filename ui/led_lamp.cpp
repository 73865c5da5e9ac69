#include "ui/led_lamp.h"

#include <QPainter>

namespace kavox {

LedLamp::LedLamp(const QString& name, QColor colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setObjectName(name);
    setFixedSize(sizeHint());
}

void LedLamp::set_lit(bool on) {
    if (on == lit_)
        return;
    lit_ = on;
    update();
}

void LedLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A black lamp is lit white on the black status bar, or it could not be seen.
    QColor lit_colour = colour_ == Qt::black ? QColor(Qt::white) : colour_;
    painter.setBrush(lit_ ? lit_colour : QColor(60, 60, 60));
    painter.setPen(QColor(128, 128, 128));
    painter.drawEllipse(rect().adjusted(2, 2, -2, -2));
}

} // namespace kavox
