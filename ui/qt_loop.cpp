#include "ui/qt_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

namespace kavox {

QtLoop::QtLoop() {
    tick_timer_.setSingleShot(true);
    tick_timer_.setInterval(0);
    connect(&tick_timer_, &QTimer::timeout, this, &QtLoop::run_tick);
    // Every event of the window thread passes here, so the loop knows when the queue held
    // something since the last tick.
    QCoreApplication::instance()->installEventFilter(this);
    connect(QAbstractEventDispatcher::instance(QThread::currentThread()),
            &QAbstractEventDispatcher::aboutToBlock, this, &QtLoop::about_to_block);
}

QtLoop::~QtLoop() {
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void QtLoop::set_idle_tick(IdleTick tick) {
    tick_ = std::move(tick);
}

bool QtLoop::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &tick_timer_)
        dispatched_since_tick_ = true;
    return QObject::eventFilter(watched, event);
}

void QtLoop::about_to_block() {
    if ((dispatched_since_tick_ || wants_again_) && tick_ && !tick_timer_.isActive())
        tick_timer_.start();
}

void QtLoop::run_tick() {
    // A modal dialog opened by the tick runs its own loop; the tick must not run inside it.
    // The events it dispatches bring the tick back once the outer one has returned.
    if (in_tick_ || !tick_)
        return;
    in_tick_ = true;
    dispatched_since_tick_ = false;
    ++ticks_;
    IdleTick tick = tick_; // the tick may replace itself
    wants_again_ = tick();
    in_tick_ = false;
    if (wants_again_)
        tick_timer_.start();
}

int QtLoop::add_timer(uint32_t interval_ms, TimerAction action) {
    int id = next_timer_id_++;
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(static_cast<int>(interval_ms));
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer.get(), &QTimer::timeout, this, [action = std::move(action)] { action(); });
    timer->start();
    timers_[id] = std::move(timer);
    return id;
}

void QtLoop::remove_timer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    it->second->stop();
    // A timer may remove itself from its own action.
    it->second.release()->deleteLater();
    timers_.erase(it);
}

void QtLoop::retire(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    // The notifier may be the one whose activation is running right now.
    notifier.release()->deleteLater();
}

void QtLoop::watch_fd(int fd, bool want_read, bool want_write, FdAction action) {
    Watch& watch = watches_[fd];
    watch.action = std::move(action);
    auto arm = [this, fd](std::unique_ptr<QSocketNotifier>& slot, QSocketNotifier::Type type,
                          bool wanted) {
        if (!wanted) {
            // No interest: the descriptor stays out of the wait entirely.
            if (slot)
                slot->setEnabled(false);
            return;
        }
        if (!slot) {
            slot = std::make_unique<QSocketNotifier>(fd, type);
            bool read = type == QSocketNotifier::Read;
            connect(slot.get(), &QSocketNotifier::activated, this,
                    [this, fd, read] { on_socket(fd, read, !read); });
        }
        slot->setEnabled(true);
    };
    arm(watch.read, QSocketNotifier::Read, want_read);
    arm(watch.write, QSocketNotifier::Write, want_write);
}

void QtLoop::unwatch_fd(int fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    retire(it->second.read);
    retire(it->second.write);
    watches_.erase(it);
}

void QtLoop::on_socket(int fd, bool readable, bool writable) {
    auto it = watches_.find(fd);
    if (it == watches_.end())
        return;
    FdAction action = it->second.action; // the action may drop or replace its own watch
    action(fd, readable, writable);
}

void QtLoop::post(Task task) {
    QMetaObject::invokeMethod(
        this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtLoop::run() {
    QCoreApplication::exec();
}

void QtLoop::quit() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

} // namespace kavox
