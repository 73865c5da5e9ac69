#pragma once

#include <QImage>
#include <QWidget>

#include "media/image_plane.h"

namespace kavox {

// A child window that shows one video picture, scaled to fit.
class TVideoChild : public QWidget {
    Q_OBJECT
public:
    explicit TVideoChild(QWidget* parent = nullptr);

    // Grey or B, G, R, bottom row first.
    void show_picture(const ImagePlane& picture);
    const QImage& image() const { return image_; }
    int pictures_shown() const { return shown_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
    int shown_ = 0;
};

// Top row first, as Qt draws it.
QImage to_qimage(const ImagePlane& picture);

} // namespace kavox
