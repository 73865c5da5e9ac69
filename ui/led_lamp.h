#pragma once

#include <QColor>
#include <QWidget>

namespace kavox {

// A small round lamp on the status bar: lit in its colour, dark grey when off.
class LedLamp : public QWidget {
    Q_OBJECT
public:
    LedLamp(const QString& name, QColor colour, QWidget* parent = nullptr);

    void set_lit(bool on);
    bool lit() const { return lit_; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_;
    bool lit_ = false;
};

} // namespace kavox
