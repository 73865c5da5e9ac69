#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/annotated_mutex.h"
#include "core/valid_ptr.h"
#include "values/vc.h"

namespace kavox {

// Called with (reply, tag, context, token); the token tells whether the object that asked
// still lives.
using ReplyCallback =
    std::function<void(const vc& reply, const char* tag, const vc& context, const ValidPtr&)>;

// One entry of the pending-reply table.
struct QckDone {
    std::string name; // the command name the reply must carry
    int serial = 0;   // 0 for permanent entries
    ReplyCallback callback;
    const char* tag = nullptr;
    vc context;
    bool permanent = false;
    ValidPtr token;
};

// Requests waiting for replies, and replies waiting to be delivered. Replies are only ever
// queued by the code that receives or makes them and delivered by poll(), so a caller's
// callback never runs inside the call that made the request.
class PendingReplies {
public:
    // Requests that never get a reply stay in the table; past this many the oldest
    // non-permanent entry goes, so a silent server cannot grow it without end.
    static constexpr size_t kMaxPending = 4096;

    // The process-wide serial: incremented before use, so the first is 1.
    int next_serial() { return ++serial_; }
    void expect(QckDone entry);
    // Any thread may queue; the lock is held only to add or take one entry.
    void queue_reply(vc reply);
    // Delivers the replies queued so far, each to the first entry matching its header's name and
    // serial; a reply that matches nothing, or has no readable header, is dropped. Answers the
    // number of replies taken from the queue.
    int poll();

    size_t pending_count() const { return table_.size(); }
    size_t queued_count();
    void clear();

private:
    bool take(vc& reply);

    Mutex queue_mutex_;
    std::deque<vc> queue_ KAVOX_GUARDED_BY(queue_mutex_);
    std::vector<QckDone> table_;
    int serial_ = 0;
};

// The header [name, serial] of a reply, read through checked accessors.
struct ReplyHeader {
    std::string name;
    int serial = 0;
};
bool read_reply_header(const vc& reply, ReplyHeader& out);

} // namespace kavox
