#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call/peer_record.h"
#include "call/transfer_files.h"
#include "call/transfer_text.h"
#include "core/kt_rate_monitor.h"
#include "net/mm_tube.h"
#include "values/vc.h"

namespace kavox {

// One whole-file transfer on one data channel of a tube: an attachment sent to a call's
// peer, an offer received on a call's tube, or a fetch. The tube is shared with the call an
// offer arrived on (and released with the last user); a sender or fetcher has a data-only
// tube of its own.
class TransferChannel {
public:
    enum State : int {
        kReceiving = 14, // "fileok" queued, blocks follow
        kSending = 15,   // the peer answered "fileok"
        kDeciding = 16,  // an offer waits for the local answer
        kRefusing = 17,  // a refusal is queued; closes once it is sent
        kRequested = 18, // the request is queued or sent; waiting for the answer
    };
    enum DataState : int {
        kIdle = 0,
        kOpen = 1,       // the next value from the peer decides
        kConnecting = 3, // on success this side speaks first
        kBlocksIn = 4,
        kBlocksOut = 5,
        kSendingQueue = 6,
        kLastBlockSent = 7, // waiting for the receiver to close
        kAwaitingUser = 8,  // anything from the peer means it gave up
    };
    enum Answer : int {
        kNoAnswer = 0,
        kAccept = 3,
        kAcceptAlways = 4,
        kDecline = 5,
        kDeclineIgnore = 6,
    };
    // Blocks moved per pass: half a megabyte keeps a loopback link busy and still takes
    // only a few milliseconds. Progress is counted and reported once per pass.
    static constexpr int kBlocksPerPass = 256;

    TransferChannel(int id, std::shared_ptr<MMTube> tube, int data_channel);
    ~TransferChannel();
    TransferChannel(const TransferChannel&) = delete;
    TransferChannel& operator=(const TransferChannel&) = delete;

    // Sender of an attachment at `path` whose data channel is connecting (result `connect`)
    // towards the peer's data listener at `peer_port`.
    void start_sending(const std::string& path, long peer_port, int connect);
    // Fetcher: `name` is the request and the local file the pushed file goes to.
    void start_fetch(const std::string& name, long port, int connect);
    // Receiver of an offer ("zfile" when `attachment`) of `size` bytes named `name`, from the
    // peer described by `peer`. Answers false when the offer is dropped without a word.
    bool start_offer(bool attachment, const std::string& name, int64_t size,
                     const PeerRecord& peer);

    // One pass; false once the transfer has ended (the caller then destroys it).
    bool service();
    // True when the last pass moved data and the next may move more at once.
    bool busy() const { return busy_; }

    // A pushed file larger than this is refused (never more than kMaxTransferBytes).
    void set_max_bytes(int64_t bytes) { max_bytes_ = std::min(bytes, kMaxTransferBytes); }

    void answer(Answer a) { answer_ = a; }
    // Runs once when the transfer ends: whether the file went through, and whether the
    // peer declined it.
    void set_end_callback(std::function<void(bool ok, bool declined)> done) {
        on_end_ = std::move(done);
    }
    // Ends the transfer at once (the user's hang-up); a partial file is deleted.
    void cancel() { closed_ = true; }

    int id() const { return id_; }
    int state() const { return state_; }
    bool open() const { return !closed_; }
    const MMTube* tube() const { return tube_.get(); }
    const std::string& display_name() const { return display_name_; }
    // Sends a file or asks for one (rather than answering an offer).
    bool outgoing() const { return dedicated_; }

private:
    void serve_open();
    void serve_connecting();
    void serve_blocks_in();
    void finish_receiving();
    void serve_blocks_out();
    void serve_queue();
    void serve_last_block();
    void serve_awaiting_user();
    void on_value(const vc& value);
    void on_fileok();
    void on_pushed_file(const vc& request);
    void act_on_answer();
    void accept_offer();
    void refuse(const char* word);
    void queue(const vc& value);

    // The address the tube's control connection comes from; empty without one.
    std::string peer_host() const;
    void free_data_channel();
    void end_transfer(bool ok, const std::string& text);
    void fail(const std::string& reason);
    void progress(int64_t bytes);
    void report_progress(const std::string& text);

    int id_;
    std::shared_ptr<MMTube> tube_;
    int index_;
    long peer_port_ = 0;
    int connect_ = -1;
    int state_ = kRequested;
    int data_state_ = kIdle;
    std::deque<vc> send_queue_;
    bool closed_ = false;
    bool busy_ = false;
    bool reported_ = false;
    bool declined_ = false;
    std::function<void(bool ok, bool declined)> on_end_;

    bool dedicated_ = false;
    bool prebuilt_ = false;
    bool attachment_ = false;
    Answer answer_ = kNoAnswer;

    std::string file_value_;
    std::string display_name_;
    std::string sender_;
    std::string remote_name_ = "?";
    std::optional<vc> remote_uid_;
    int64_t done_ = 0;
    int64_t total_ = 0;
    int64_t max_bytes_ = kMaxTransferBytes;
    KtRateMonitor rate_;
    std::unique_ptr<IncomingFile> incoming_;
    std::unique_ptr<OutgoingFile> outgoing_;
    // A block the socket did not take yet: it goes out again, unchanged, next time.
    std::optional<std::string> pending_block_;
};

} // namespace kavox
