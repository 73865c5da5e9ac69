#pragma once

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "core/event_loop.h"

class QSocketNotifier;

namespace kavox {

// The desktop program's event loop on Qt's: the idle tick runs once the event queue has
// emptied after something was dispatched, and again at once while it reports work. A loop
// that dispatched nothing since the last quiet tick blocks, so an idle program uses no CPU.
class QtLoop final : public QObject, public EventLoop {
    Q_OBJECT
public:
    QtLoop();
    ~QtLoop() override;

    void set_idle_tick(IdleTick tick) override;
    int add_timer(uint32_t interval_ms, TimerAction action) override;
    void remove_timer(int id) override;
    void watch_fd(int fd, bool want_read, bool want_write, FdAction action) override;
    void unwatch_fd(int fd) override;
    void post(Task task) override;
    void run() override;
    void quit() override;

    // Ticks run so far (tests and the idle measurement).
    uint64_t ticks() const { return ticks_; }
    bool in_tick() const { return in_tick_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Watch {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
        FdAction action;
    };

    void about_to_block();
    void run_tick();
    void on_socket(int fd, bool readable, bool writable);
    static void retire(std::unique_ptr<QSocketNotifier>& notifier);

    IdleTick tick_;
    QTimer tick_timer_; // zero interval, single shot: runs the tick from the queue
    std::map<int, std::unique_ptr<QTimer>> timers_;
    int next_timer_id_ = 1;
    std::map<int, Watch> watches_;
    bool dispatched_since_tick_ = true; // the first tick runs at once
    bool wants_again_ = false;
    bool in_tick_ = false;
    uint64_t ticks_ = 0;
};

} // namespace kavox
