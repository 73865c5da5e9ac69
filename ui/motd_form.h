#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

namespace kavox {

// The message of the day from the directory server, with a button to the product's page
// when the server says an update is available.
class TMotdForm : public QDialog {
    Q_OBJECT
public:
    explicit TMotdForm(QWidget* parent = nullptr);

    void show_message(const std::string& message, bool update_available);

    QString message() const;
    QPushButton* update_button() const { return update_button_; }

private:
    QLabel* message_ = nullptr;
    QPushButton* update_button_ = nullptr;
};

} // namespace kavox
