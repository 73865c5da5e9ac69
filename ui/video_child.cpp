/*
 * Converts ImagePlane pictures to QImages and shows the latest one in a widget, letterboxed on
 * black. show_picture keeps the image only when the conversion succeeds, counts it and schedules a
 * repaint. paintEvent then scales the kept image to fit with its aspect ratio kept, and centres
 * it.
 */
#include "ui/video_child.h"

#include <QPainter>

namespace kavox {

QImage to_qimage(const ImagePlane& picture) {
    // A null QImage comes back for an empty plane or any channel count other than 1 or 3;
    // show_picture ignores it.
    if (picture.empty() || (picture.channels != 1 && picture.channels != 3))
        return {};
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y) {
        // Output row y reads source row height-1-y, which flips the bottom-first plane.
        const uint8_t* in = picture.row(picture.height - 1 - y);
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < picture.width; ++x, out += 3) {
            if (picture.channels == 1) {
                out[0] = out[1] = out[2] = in[x];
            } else {
                // The source's B, G, R order is swapped into RGB888's R, G, B.
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
            }
        }
    }
    return image;
}

TVideoChild::TVideoChild(QWidget* parent) : QWidget(parent) {
    setObjectName("MDIChild");
    setMinimumSize(160, 120);
    resize(320, 240);
}

void TVideoChild::show_picture(const ImagePlane& picture) {
    QImage image = to_qimage(picture);
    if (image.isNull())
        return;
    image_ = std::move(image);
    ++shown_;
    update();
}

void TVideoChild::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    // Example: a 320x240 image in a 400x240 widget scales to 320x240 and is drawn at x offset 40.
    QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawImage(target, image_);
}

} // namespace kavox
