#pragma once

#include <vector>

namespace kavox {

// Readiness bits as the dispatcher and socket polls report them.
inline constexpr int kReadyWrite = 1;
inline constexpr int kReadyRead = 2;
inline constexpr int kReadyException = 4;

// One descriptor's owner as the dispatcher sees it.
class KtIOHandler {
public:
    virtual ~KtIOHandler() = default;
    virtual void write_ready() {}
    virtual void read_ready() {}
    virtual void exception() {}
    virtual void removed_from_dispatcher() {}
    virtual void added_to_dispatcher() {}
    // The OS descriptor, or -1 while there is none.
    virtual int handle() const = 0;
    // Input already read from the descriptor and not yet consumed counts as readiness.
    virtual bool has_buffered_input() const { return false; }
};

// The process's I/O dispatcher on poll(2). Unlike a select set there is no cap on the
// number of descriptors.
class VcWinsockDispatcher {
public:
    VcWinsockDispatcher() = default;
    VcWinsockDispatcher(const VcWinsockDispatcher&) = delete;
    VcWinsockDispatcher& operator=(const VcWinsockDispatcher&) = delete;
    ~VcWinsockDispatcher() { clear(); }

    void add(KtIOHandler* handler);
    // False when the handler was not registered.
    bool remove(KtIOHandler* handler);
    void clear();

    // Polls every registered handler for the interest bits; `timeout_ms` -1 waits without
    // limit. Calls the handlers' readiness operations and answers the number of handlers
    // with an event (listed by ready()), or -1 on a poll error.
    int poll(int interest, int timeout_ms);

    KtIOHandler* find_by_handle(int fd) const;
    const std::vector<KtIOHandler*>& handlers() const { return handlers_; }
    const std::vector<KtIOHandler*>& ready() const { return ready_; }

private:
    std::vector<KtIOHandler*> handlers_;
    std::vector<KtIOHandler*> ready_;
};

} // namespace kavox
