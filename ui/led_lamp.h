#pragma once

#include <QColor>
#include <QIcon>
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

// The same lamp as a 16 x 16 icon for the rows of a list.
QIcon lamp_icon(QColor colour, bool lit);

} // namespace kavox
