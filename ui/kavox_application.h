#pragma once

#include <QApplication>
#include <QPoint>

namespace kavox {

// The application object: every event it dispatches feeds the entropy pool (the window
// message hook), and an exception that escapes an event handler ends the process through
// the crash path, so the next start reports it.
class KavoxApplication : public QApplication {
public:
    KavoxApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Off in tests, where no one could close the box.
    void set_error_box(bool on) { error_box_ = on; }

private:
    void feed_entropy(QObject* receiver, QEvent* event);
    [[noreturn]] void unhandled_error(const char* text);

    bool error_box_ = true;
    bool handling_error_ = false;
    QPoint cursor_; // last pointer position an event reported
};

} // namespace kavox
