#pragma once

#include <QDialog>

class QLineEdit;

namespace kavox {

// Asks for the start password; OK with a wrong one says so and stays open.
class TPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDlg(QWidget* parent = nullptr);

    // True when no start password is set or the right one was typed; false on Cancel.
    static bool ask_start_password(QWidget* parent);

    void accept() override;

private:
    QLineEdit* password_;
};

} // namespace kavox
