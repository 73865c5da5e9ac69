#pragma once

#include <QImage>
#include <QWidget>

namespace kavox {

// The 468 x 60 banner of the main window. It shows built-in pictures only (nothing is
// fetched), changes them now and then, and reports changes and clicks.
class TAdvertisement : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 468;
    static constexpr int kHeight = 60;
    static constexpr int kChangeMs = 60000;

    explicit TAdvertisement(QWidget* parent = nullptr);

    // Answers whether the banner started; it always can.
    bool start();
    bool started() const { return started_; }
    int banner_index() const { return index_; }
    // Shows the next banner (also on its own timer once started).
    void next_banner();

Q_SIGNALS:
    void banner_changed();
    void banner_clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    bool started_ = false;
    int index_ = 0;
    int timer_id_ = 0;
};

// The built-in banner picture number `index` (any number; they repeat).
QImage banner_picture(int index);

} // namespace kavox
