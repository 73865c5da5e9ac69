/*
 * Matches replies to requests by command name and serial. expect records a table entry, any thread
 * may queue replies under queue_mutex_, and poll takes them one at a time and runs the matching
 * entry's callback outside the lock.
 */
#include "directory/pending_replies.h"

namespace kavox {

// Succeeds only for a vector whose element 0 is [bytes, integer]; for example [["x", 7], …] gives
// name "x" and serial 7. out is written only on success.
bool read_reply_header(const vc& reply, ReplyHeader& out) {
    if (reply.type() != VC_VECTOR)
        return false;
    std::optional<vc> header = checked_elem(reply, 0);
    if (!header || header->type() != VC_VECTOR)
        return false;
    std::optional<vc> name = checked_elem(*header, 0);
    std::optional<vc> serial = checked_elem(*header, 1);
    if (!name || !serial)
        return false;
    auto name_bytes = checked_bytes(*name);
    auto serial_number = checked_int(*serial);
    if (!name_bytes || !serial_number)
        return false;
    out.name.assign(*name_bytes);
    out.serial = *serial_number;
    return true;
}

void PendingReplies::expect(QckDone entry) {
    // When every entry is permanent nothing is evicted, and the table grows past kMaxPending.
    if (table_.size() >= kMaxPending) {
        for (auto it = table_.begin(); it != table_.end(); ++it) {
            if (!it->permanent) {
                table_.erase(it);
                break;
            }
        }
    }
    table_.push_back(std::move(entry));
}

void PendingReplies::queue_reply(vc reply) {
    MutexLock lock(queue_mutex_);
    queue_.push_back(std::move(reply));
}

size_t PendingReplies::queued_count() {
    MutexLock lock(queue_mutex_);
    return queue_.size();
}

bool PendingReplies::take(vc& reply) {
    MutexLock lock(queue_mutex_);
    if (queue_.empty())
        return false;
    reply = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

int PendingReplies::poll() {
    // Only what was queued before this poll: a callback that requests again is answered by
    // the next poll, so a request loop cannot hold the tick.
    size_t due = queued_count();
    int taken = 0;
    vc reply;
    while (due-- > 0 && take(reply)) {
        ++taken;
        ReplyHeader header;
        if (!read_reply_header(reply, header))
            continue;
        QckDone match;
        bool found = false;
        for (auto it = table_.begin(); it != table_.end(); ++it) {
            if (it->serial == header.serial && it->name == header.name) {
                // The match is copied before erasing, because erase invalidates it and the
                // callback may add entries to table_.
                match = *it;
                found = true;
                // Permanent entries stay to receive every later reply with the same name and
                // serial.
                if (!it->permanent)
                    table_.erase(it);
                break;
            }
        }
        // The table is left alone from here on: the callback may add to it.
        if (found && match.callback)
            match.callback(reply, match.tag, match.context, match.token);
    }
    return taken;
}

void PendingReplies::clear() {
    {
        MutexLock lock(queue_mutex_);
        queue_.clear();
    }
    table_.clear();
    // After clear, the next serial is 1 again.
    serial_ = 0;
}

} // namespace kavox
