/*
 * A stay-on-top dialog shows the server's message of the day as plain, wrapped text. An update
 * button appears only when an update is available and opens the product page in the browser. The
 * constructor builds the dialog once with that button hidden. Each show_message call replaces the
 * text, sets the button, resizes to fit and centers on the current screen before showing and
 * raising it.
 */
#include "ui/motd_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/browser_launch.h"

namespace kavox {

namespace {

constexpr const char* kProductPage = "https://kavox.example.org/";
constexpr int kMessageWidth = 360;

} // namespace

TMotdForm::TMotdForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName("MotdForm");
    setWindowTitle("Message of the Day");
    setStyleSheet("TMotdForm { background: lime; } QLabel { color: black; }");
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize); // the window follows its content
    message_ = new QLabel;
    message_->setObjectName("message");
    message_->setTextFormat(Qt::PlainText); // the server's text, never markup
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    // The fixed width makes word wrap decide the label's height, so with SetFixedSize a longer
    // message grows the dialog downward only.
    message_->setFixedWidth(kMessageWidth);
    layout->addWidget(message_);
    auto* row = new QHBoxLayout;
    update_button_ = new QPushButton("UPDATE AVAILABLE, click for info");
    update_button_->hide();
    connect(update_button_, &QPushButton::clicked, this,
            [this] { open_in_browser(this, kProductPage, " for update information."); });
    auto* close = new QPushButton("Close");
    // Accepting only hides the dialog; the next show_message reuses the same one.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addStretch();
    row->addWidget(update_button_);
    row->addWidget(close);
    row->addStretch();
    layout->addLayout(row);
}

void TMotdForm::show_message(const std::string& text, bool update_available) {
    message_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    update_button_->setVisible(update_available);
    // The size is updated first so rect() is current when centering. A 400x200 dialog has
    // rect().center() (199,99); with the screen center at (960,520) it moves to (761,421).
    adjustSize();
    // Without a screen the dialog keeps its last position.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
}

QString TMotdForm::message() const {
    return message_->text();
}

} // namespace kavox
