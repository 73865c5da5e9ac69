#pragma once

#include <QDialog>

namespace kavox {

// Asked on closing while received messages are still in the inbox.
class TInboxQuitDialog : public QDialog {
    Q_OBJECT
public:
    enum class Answer { save, discard, leave, cancel };

    explicit TInboxQuitDialog(QWidget* parent = nullptr);
    // Modal.
    Answer ask();

private:
    Answer answer_ = Answer::cancel;
};

} // namespace kavox
