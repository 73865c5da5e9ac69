#include "ui/kavox_application.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "core/clock.h"
#include "core/entropy_pool.h"
#include "core/fatal.h"

namespace kavox {

KavoxApplication::KavoxApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KavoxApplication::notify(QObject* receiver, QEvent* event) {
    feed_entropy(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        unhandled_error(e.what());
    } catch (...) {
        unhandled_error("unhandled exception");
    }
}

// The 28-byte record of a window message: receiver, message number, two parameters, time and
// pointer position, 32 bits each.
void KavoxApplication::feed_entropy(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress)
        cursor_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    uint32_t fields[7] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(receiver)),
                          static_cast<uint32_t>(event->type()),
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event)),
                          event->spontaneous() ? 1u : 0u,
                          ms_now(),
                          static_cast<uint32_t>(cursor_.x()),
                          static_cast<uint32_t>(cursor_.y())};
    uint8_t record[EntropyPool::kWindowMessageBytes];
    static_assert(sizeof fields == sizeof record);
    std::memcpy(record, fields, sizeof record);
    entropy_pool().on_window_message(record);
}

void KavoxApplication::unhandled_error(const char* text) {
    // A second error while the first is reported ends the process at once.
    if (handling_error_)
        _exit(1);
    handling_error_ = true;
    if (error_box_)
        QMessageBox::critical(nullptr, "Error", QString::fromUtf8(text));
    // Writes "tqcore", stops the devices, flushes the logs and exits 1.
    fatal_error(text);
}

} // namespace kavox
