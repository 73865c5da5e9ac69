/*
 * Draws built-in banners and cycles through them in a fixed-size widget. banner_picture renders a
 * banner by index as a horizontal two-colour gradient with a bold white headline and a smaller
 * line below it. The widget keeps only the current index and renders that banner again on each
 * paint. start launches one timer whose ticks call next_banner, and both of these emit
 * banner_changed; a left click emits banner_clicked.
 */
#include "ui/advertisement.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <array>

namespace kavox {

namespace {

struct Banner {
    const char* headline;
    const char* line;
    QColor from, to;
};

const std::array<Banner, 3> kBanners{{
    {"Kavox 4", "See and hear your friends, peer to peer", QColor(20, 60, 140),
     QColor(40, 160, 200)},
    {"Leave a video message", "It waits on your disk until they come online", QColor(90, 30, 110),
     QColor(200, 80, 120)},
    {"Run your own directory", "kavox-server --listen IP:9113", QColor(20, 100, 50),
     QColor(120, 180, 60)},
}};

} // namespace

QImage banner_picture(int index) {
    // Any index is reduced modulo the banner count, so 4 picks the second banner.
    const Banner& banner = kBanners[static_cast<size_t>(index) % kBanners.size()];
    QImage image(TAdvertisement::kWidth, TAdvertisement::kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, TAdvertisement::kWidth, 0);
    gradient.setColorAt(0, banner.from);
    gradient.setColorAt(1, banner.to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(22);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(12, 4, TAdvertisement::kWidth - 24, 30),
                     Qt::AlignLeft | Qt::AlignVCenter, banner.headline);
    font.setPixelSize(13);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(12, 32, TAdvertisement::kWidth - 24, 24),
                     Qt::AlignLeft | Qt::AlignVCenter, banner.line);
    return image;
}

TAdvertisement::TAdvertisement(QWidget* parent) : QWidget(parent) {
    setObjectName("Advertisement1");
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
}

bool TAdvertisement::start() {
    // The flag keeps repeated calls from starting a second timer.
    if (!started_) {
        started_ = true;
        timer_id_ = startTimer(kChangeMs);
        Q_EMIT banner_changed();
    }
    return true;
}

void TAdvertisement::next_banner() {
    // Wraps from the last banner back to 0.
    index_ = (index_ + 1) % static_cast<int>(kBanners.size());
    update();
    Q_EMIT banner_changed();
}

void TAdvertisement::paintEvent(QPaintEvent*) {
    QPainter(this).drawImage(0, 0, banner_picture(index_));
}

void TAdvertisement::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Q_EMIT banner_clicked();
}

void TAdvertisement::timerEvent(QTimerEvent* event) {
    // Only ticks of the timer started by start advance the banner.
    if (event->timerId() == timer_id_)
        next_banner();
}

} // namespace kavox
