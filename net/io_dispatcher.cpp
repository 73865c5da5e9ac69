/*
 * Keeps a list of handler pointers it does not own and turns one poll(2) call over their
 * descriptors into readiness callbacks. poll builds the pollfd array alongside a parallel list of
 * owners, waits, then calls each handler's read, write and exception operations and lists the
 * handlers that had an event in ready(). A callback may remove handlers, so each handler is looked
 * up again before it is called.
 */
#include "net/io_dispatcher.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace kavox {

void VcWinsockDispatcher::add(KtIOHandler* handler) {
    handlers_.push_back(handler);
    handler->added_to_dispatcher();
}

bool VcWinsockDispatcher::remove(KtIOHandler* handler) {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end())
        return false;
    handlers_.erase(it);
    // The handler also leaves the ready list, so ready() never lists a handler that has been
    // removed.
    std::erase(ready_, handler);
    handler->removed_from_dispatcher();
    return true;
}

void VcWinsockDispatcher::clear() {
    // Swapping first means a removed_from_dispatcher callback that adds or removes handlers
    // changes the new empty list, not the one being walked.
    std::vector<KtIOHandler*> old;
    old.swap(handlers_);
    ready_.clear();
    for (KtIOHandler* handler : old)
        handler->removed_from_dispatcher();
}

KtIOHandler* VcWinsockDispatcher::find_by_handle(int fd) const {
    if (fd < 0)
        return nullptr;
    for (KtIOHandler* handler : handlers_)
        if (handler->handle() == fd)
            return handler;
    return nullptr;
}

int VcWinsockDispatcher::poll(int interest, int timeout_ms) {
    ready_.clear();
    std::vector<pollfd> fds;
    std::vector<KtIOHandler*> owners;
    std::vector<bool> buffered;
    bool any_buffered = false;
    for (KtIOHandler* handler : handlers_) {
        int fd = handler->handle();
        if (fd < 0)
            continue;
        bool want_read = (interest & kReadyRead) != 0;
        bool want_write = (interest & kReadyWrite) != 0;
        // Input that is already buffered counts as readable without asking for POLLIN, and it
        // makes the timeout 0 for the whole poll, so no handler waits while another has data in
        // hand.
        bool has_input = want_read && handler->has_buffered_input();
        short events =
            static_cast<short>((want_read && !has_input ? POLLIN : 0) | (want_write ? POLLOUT : 0) |
                               (interest & kReadyException ? POLLPRI : 0));
        fds.push_back({fd, events, 0});
        owners.push_back(handler);
        buffered.push_back(has_input);
        any_buffered |= has_input;
    }
    int result;
    do {
        // An interrupted poll is restarted with the full timeout.
        result = ::poll(fds.data(), fds.size(), any_buffered ? 0 : timeout_ms);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return -1;
    for (size_t i = 0; i < fds.size(); ++i) {
        KtIOHandler* handler = owners[i];
        // A readiness operation may have removed a later handler.
        if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end())
            continue;
        short ev = fds[i].revents;
        bool event = false;
        // Hang-up and error reach read_ready only when read interest was asked for, so the
        // handler's own read discovers them.
        if (buffered[i] || (ev & (POLLIN | POLLHUP | POLLERR) && fds[i].events & POLLIN)) {
            handler->read_ready();
            event = true;
        }
        if (ev & (POLLOUT | POLLERR) && fds[i].events & POLLOUT) {
            handler->write_ready();
            event = true;
        }
        if (ev & (POLLPRI | POLLERR | POLLNVAL) && interest & kReadyException) {
            handler->exception();
            event = true;
        }
        if (event)
            ready_.push_back(handler);
    }
    return static_cast<int>(ready_.size());
}

} // namespace kavox
