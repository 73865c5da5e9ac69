#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "values/vc.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kavox {

// "Check for Updates to Kavox": asks the directory server for a newer release, shows its
// description, and on the user's word fetches the package and checks its signature. A
// checked package is kept in "updates/" and the user told where it is; nothing is run.
class TUpdateForm : public QDialog {
    Q_OBJECT
public:
    explicit TUpdateForm(QWidget* parent = nullptr);
    ~TUpdateForm() override;

    // The menu item: a hidden window forgets its stored answer and asks again; a visible
    // one keeps what it shows.
    void check_for_updates();
    // An update offered at login: taken once per run, and only while the window is hidden.
    bool offer(const vc& reply);
    // The download's own status text and bytes.
    void show_progress(const std::string& text, int64_t done, int64_t total);

    QString status() const;
    QPlainTextEdit* description() const { return description_; }
    QPushButton* update_button() const { return update_button_; }
    QProgressBar* progress_bar() const { return progress_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void present();
    void start_check();
    void fetch();
    void set_status(const std::string& text);
    // A box over the main window; this window is hidden.
    void give_up(const char* text);
    void kept(const std::string& path);
    // Asks before a running download is dropped; true when the window may close.
    bool may_close();

    QPlainTextEdit* description_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    vc stored_answer_;
    bool offered_ = false;
};

} // namespace kavox
