/*
 * A modal question with four buttons about unread inbox messages. Each button records its Answer
 * and closes the dialog: Cancel through reject, the others through accept. ask then returns the
 * recorded answer.
 */
#include "ui/inbox_quit_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavox {

TInboxQuitDialog::TInboxQuitDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("InboxQuitDialog");
    setWindowTitle("Kavox 4");
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel("You have new messages in your inbox. What should happen to them?");
    label->setWordWrap(true);
    layout->addWidget(label);
    auto add = [this, layout](const char* text, Answer answer) {
        auto* button = new QPushButton(text);
        connect(button, &QPushButton::clicked, this, [this, answer] {
            answer_ = answer;
            answer == Answer::cancel ? reject() : accept();
        });
        layout->addWidget(button);
    };
    add("&Save them", Answer::save);
    add("&Discard them", Answer::discard);
    add("&Leave them for my next session", Answer::leave);
    add("Cancel", Answer::cancel);
}

TInboxQuitDialog::Answer TInboxQuitDialog::ask() {
    // Reset before each exec, so closing with Escape or the title bar yields cancel even after an
    // earlier answer.
    answer_ = Answer::cancel;
    exec();
    return answer_;
}

} // namespace kavox
