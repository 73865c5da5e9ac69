#pragma once

#include <QDialog>

namespace kavox {

// "About Kavox": product picture, version and credits; OK closes it.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
};

} // namespace kavox
