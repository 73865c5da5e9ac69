/*
 * Runs one file transfer as a state machine that an outer loop drives by calling service() until
 * it answers false. state_ tracks the protocol stage and data_state_ picks what the data channel
 * does on each pass. serve_open reads the next control value, queue() and serve_queue() send one
 * value, and the block handlers move up to kBlocksPerPass blocks. Every ending goes through
 * end_transfer, usually via fail(), which reports to the UI hooks and the end callback; service()
 * then frees the channel and drops both files.
 */
#include "call/transfer_channel.h"

#include <algorithm>

#include "call/acceptance.h"
#include "call/call_directory.h"
#include "call/transfer_text.h"
#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "net/tube_address.h"
#include "values/settings.h"

namespace kavox {

namespace {

constexpr uint32_t kRateWindowMs = 3000;
constexpr int kNoWindow = -1;

// Builds [word, [name, size]], for example ["zfile", ["a.wav", 1200]]; on_pushed_file reads a push
// of the same shape, taking the size from element 1 of element 1.
vc request_vector(const char* word, const std::string& name, int64_t size) {
    vc inner = vc::make_vector();
    inner.append(vc(std::string_view(name)));
    inner.append(vc(static_cast<long>(size)));
    vc request = vc::make_vector();
    request.append(vc(word));
    request.append(inner);
    return request;
}

// A byte-string rating matches only an equal byte string and an integer only an equal integer, so
// "5" and 5 differ. Two values of any other kind never match, so such a peer rating counts as a
// mismatch.
bool same_rating(const vc& a, const vc& b) {
    auto ab = checked_bytes(a), bb = checked_bytes(b);
    if (ab || bb)
        return ab && bb && *ab == *bb;
    auto ai = checked_int(a), bi = checked_int(b);
    return ai && bi && *ai == *bi;
}

} // namespace

TransferChannel::TransferChannel(int id, std::shared_ptr<MMTube> tube, int data_channel)
    : id_(id), tube_(std::move(tube)), index_(data_channel), rate_(kRateWindowMs, 1000) {}

TransferChannel::~TransferChannel() {
    free_data_channel();
}

void TransferChannel::start_sending(const std::string& path, long peer_port, int connect) {
    file_value_ = path;
    peer_port_ = peer_port;
    connect_ = connect;
    dedicated_ = true;
    data_state_ = kConnecting;
    display_name_ = "<<Zap Msg Send>>-" + std::to_string(id_);
    report_progress("Sending audio/video...");
}

void TransferChannel::start_fetch(const std::string& name, long port, int connect) {
    file_value_ = name;
    peer_port_ = port;
    connect_ = connect;
    dedicated_ = true;
    prebuilt_ = true;
    data_state_ = kConnecting;
    display_name_ = "<<Quickie Msg Recv>>-" + std::to_string(id_);
}

bool TransferChannel::start_offer(bool attachment, const std::string& name, int64_t size,
                                  const PeerRecord& peer) {
    attachment_ = attachment;
    // Only ever logged: control characters from a peer cannot start log lines of their own.
    remote_name_ = log_safe(peer.username.value_or("?"));
    remote_uid_ = peer.uid;
    sender_ = sender_text(peer.username, peer.uid);
    total_ = size;
    state_ = kDeciding;
    data_state_ = kAwaitingUser;
    display_name_ = std::string(attachment ? "<<ZapMsg from " : "<<FileXfer from ") +
                    peer.username.value_or("?") + ">>-" + std::to_string(id_);
    if (size < 0)
        return false;
    std::optional<std::string> saved_as = offered_file_name(attachment, name);
    if (!saved_as) {
        remote_log().write("xfer-name", "transfer offer with a bad name dropped from ",
                           remote_name_);
        return false;
    }
    file_value_ = *saved_as;
    // An oversized offer and a plain-file offer are still answered: refuse() queues the word, and
    // the normal passes send it and then close through serve_open's refusing branch.
    if (size > kMaxTransferBytes) {
        core_log().write("transfer offer over the size bound refused\n");
        refuse("reject");
        return true;
    }
    // No window here asks about plain files: they are refused at once, never left waiting.
    if (!attachment) {
        refuse("reject");
        return true;
    }
    CallDirectory& dir = call_directory();
    const ZapAdvancedXfer& zap = settings().zap;
    bool prompt = true;
    // Only a peer with a uid is decided without the user. An ignored uid declines, and so does a
    // rating mismatch under zap.ignore; zap.always_accept or is_accepted_from for this uid and the
    // tube's peer host accepts. The next service() pass acts on the answer because state_ is
    // kDeciding.
    if (remote_uid_) {
        if (dir.is_ignored(*remote_uid_)) {
            answer_ = kDecline;
            prompt = false;
        } else if (peer.rating && !same_rating(*peer.rating, dir.rating()) && zap.ignore) {
            answer_ = kDecline;
            prompt = false;
        } else if (zap.always_accept || dir.is_accepted_from(*remote_uid_, peer_host())) {
            answer_ = kAccept;
            prompt = false;
        }
    }
    if (prompt) {
        // Without a prompt nobody could ever answer: decline instead of waiting forever.
        if (ui_hooks().zap_offer)
            ui_hooks().zap_offer(id_, sender_, total_, file_value_);
        else
            answer_ = kDecline;
    }
    return true;
}

bool TransferChannel::service() {
    // busy_ starts false on each pass and only steps that move something set it, so the caller can
    // tell whether to call again at once.
    busy_ = false;
    // The answer runs before the dispatch because accepting or refusing changes data_state_, and a
    // failed accept closes the transfer.
    if (!closed_ && state_ == kDeciding && answer_ != kNoAnswer)
        act_on_answer();
    if (!closed_) {
        switch (data_state_) {
        case kOpen:
            serve_open();
            break;
        case kConnecting:
            serve_connecting();
            break;
        case kBlocksIn:
            serve_blocks_in();
            break;
        case kBlocksOut:
            serve_blocks_out();
            break;
        case kSendingQueue:
            serve_queue();
            break;
        case kLastBlockSent:
            serve_last_block();
            break;
        case kAwaitingUser:
            serve_awaiting_user();
            break;
        default:
            break;
        }
    }
    if (!closed_)
        return true;
    // Reached on the pass after anything set closed_, including cancel(). Resetting incoming_
    // deletes an uncommitted temporary file through IncomingFile's destructor. end_transfer runs
    // here only if no earlier step has reported the end.
    free_data_channel();
    core_log().write("stop file xfer to ", remote_name_.c_str(), "\n");
    // A file not received whole goes with its temporary file.
    incoming_.reset();
    outgoing_.reset();
    if (!reported_)
        end_transfer(false, "Failed: transfer stopped");
    return false;
}

void TransferChannel::serve_open() {
    if (state_ == kReceiving) {
        // Read at once: only a read asks the loop to wake for the blocks that follow.
        data_state_ = kBlocksIn;
        serve_blocks_in();
        return;
    }
    if (state_ == kRefusing) {
        end_transfer(false, "End: offer refused");
        closed_ = true;
        return;
    }
    vc value;
    int r = tube_->recv_data_value(index_, value);
    // -2 means nothing has arrived yet: the state stays kOpen and the next pass reads again.
    if (r == -2)
        return;
    if (r == -1) {
        fail("connection closed");
        return;
    }
    // What the value starts (blocks to send, an answer to queue) runs in the next pass at once.
    busy_ = true;
    on_value(value);
}

void TransferChannel::on_value(const vc& value) {
    // Bare words are control replies. fileok counts only while a non-fetch request awaits its
    // answer, and any other word is ignored.
    if (auto word = checked_bytes(value)) {
        if (*word == "fileok" && state_ == kRequested && !prebuilt_) {
            on_fileok();
        } else if (*word == "reject") {
            if (ui_hooks().request_rejected)
                ui_hooks().request_rejected(id_);
            fail("remote user rejected request.");
        } else if (*word == "zreject") {
            declined_ = true;
            end_transfer(false, "End: declined by the remote user");
            closed_ = true;
        } else if (*word == "choke") {
            fail("Remote user seems to be having problems");
        }
        return;
    }
    // A vector is a pushed file, which only a fetcher whose request is still outstanding accepts.
    std::optional<vc> word = checked_elem(value, 0);
    auto text = word ? checked_bytes(*word) : std::nullopt;
    if (text && *text == "sfile" && prebuilt_ && state_ == kRequested)
        on_pushed_file(value);
}

void TransferChannel::on_fileok() {
    state_ = kSending;
    data_state_ = kBlocksOut;
    done_ = 0;
    if (!outgoing_)
        fail("file operation problem");
}

void TransferChannel::on_pushed_file(const vc& request) {
    std::optional<vc> offer = checked_elem(request, 1);
    std::optional<vc> size = offer ? checked_elem(*offer, 1) : std::nullopt;
    std::optional<int> bytes = size ? checked_int(*size) : std::nullopt;
    // The size must be an int from 0 to max_bytes_, and set_max_bytes caps that at
    // kMaxTransferBytes.
    if (!bytes || *bytes < 0 || *bytes > max_bytes_) {
        fail("the pushed file is larger than allowed");
        return;
    }
    display_name_ = "<<Zap msg recv>>-" + std::to_string(id_);
    done_ = 0;
    total_ = *bytes;
    // The far end's name for the file is not used: the file goes where the user asked.
    incoming_ = IncomingFile::create(file_value_, total_);
    if (!incoming_) {
        const char* text = "Problems opening local file (maybe you are out of disk space)";
        user_message(text);
        end_transfer(false, text);
        free_data_channel();
        closed_ = true;
        return;
    }
    // Once the fileok is sent, serve_queue returns to kOpen, and serve_open then sees kReceiving
    // and switches to reading blocks.
    queue(vc("fileok"));
    state_ = kReceiving;
}

void TransferChannel::serve_connecting() {
    // connect_ is 1 once connected and -1 on failure; any other result keeps kConnecting, so the
    // next pass asks again.
    if (connect_ != 1) {
        connect_ = tube_->connect_data_channel(peer_port_, index_);
        if (connect_ == -1) {
            // index_ becomes -1 before fail() so free_data_channel does not free a channel that
            // never connected.
            index_ = -1;
            fail("connect failed (maybe they have an old version of the software).");
            return;
        }
        if (connect_ != 1)
            return;
    }
    report_progress("Requesting...");
    vc request;
    // A fetch sends the bare name as its request. A send opens the file only when its stripped
    // name passes is_attachment_name, and fails on sizes over kMaxTransferBytes.
    if (prebuilt_) {
        request = vc(std::string_view(file_value_));
    } else {
        std::string name = strip_directory(file_value_);
        outgoing_ = is_attachment_name(name) ? OutgoingFile::open(file_value_) : nullptr;
        if (!outgoing_ || outgoing_->size() > kMaxTransferBytes) {
            fail("file operation problem");
            return;
        }
        // Size and bytes come from the same open file, so what is offered is what is sent.
        total_ = outgoing_->size();
        request = request_vector("zfile", name, total_);
    }
    done_ = 0;
    state_ = kRequested;
    queue(request);
    busy_ = true;
    if (ui_hooks().channels_changed)
        ui_hooks().channels_changed();
}

void TransferChannel::serve_blocks_in() {
    // The blocks of one pass are written, counted and reported together.
    std::string chunk;
    bool whole = false;
    // Stops at 256 blocks, at the first -2 (nothing more yet), or at an empty block, which the
    // sender uses to mark the end.
    for (int n = 0; n < kBlocksPerPass; ++n) {
        std::string block;
        int r = tube_->recv_data_block(index_, block, kMaxTransferBlockIn);
        if (r == -2)
            break;
        if (r == -1) {
            fail("remote end failed");
            return;
        }
        busy_ = true;
        if (block.empty()) {
            whole = true;
            break;
        }
        // A peer may not send a byte more than it offered.
        if (static_cast<int64_t>(chunk.size() + block.size()) > total_ - done_) {
            fail("the remote end sent more than it offered");
            return;
        }
        chunk += block;
    }
    if (!chunk.empty()) {
        if (!incoming_->write(chunk)) {
            fail("can't write file (out of disk space?)");
            return;
        }
        // progress runs before finish_receiving so done_ already includes this pass when it is
        // compared with total_.
        progress(static_cast<int64_t>(chunk.size()));
    }
    if (whole)
        finish_receiving();
}

void TransferChannel::finish_receiving() {
    // An end marker that comes before all offered bytes fails here, and commit is not tried.
    if (done_ != total_) {
        fail("the remote end sent less than it offered");
        return;
    }
    IncomingFile::Commit c = incoming_->commit();
    // A name that holds other bytes gives exists; an identical file already standing there still
    // counts as done.
    if (c != IncomingFile::Commit::done) {
        fail(c == IncomingFile::Commit::exists ? "a file of that name exists"
                                               : "can't write file (out of disk space?)");
        return;
    }
    incoming_.reset();
    end_transfer(true, "End: File received ok.");
    free_data_channel();
    closed_ = true;
}

void TransferChannel::serve_blocks_out() {
    int64_t sent = 0;
    for (int n = 0; n < kBlocksPerPass && !closed_; ++n) {
        if (!pending_block_) {
            // done_ advances only after the loop, so bytes sent earlier in this pass are
            // subtracted too. For total_ 100 with all 100 bytes counted, left is 0, want is 0, and
            // an empty block goes out as the end marker.
            int64_t left = total_ - done_ - sent;
            size_t want = static_cast<size_t>(std::min<int64_t>(left, kTransferBlockBytes));
            // Never more than offered, even when the file has grown since.
            pending_block_ = want > 0 ? outgoing_->read(want) : std::string();
            if (!pending_block_) {
                fail("file operation problem");
                return;
            }
        }
        int r = tube_->send_data_block(index_, *pending_block_);
        if (r == -2)
            break;
        if (r == -1) {
            fail("remote end failed");
            return;
        }
        busy_ = true;
        // Only the empty block ends the loop, moving to kLastBlockSent and closing the file.
        bool last = pending_block_->empty();
        sent += static_cast<int64_t>(pending_block_->size());
        pending_block_.reset();
        if (last) {
            data_state_ = kLastBlockSent;
            outgoing_.reset();
            break;
        }
    }
    if (sent > 0)
        progress(sent);
}

void TransferChannel::serve_queue() {
    // An empty queue goes straight back to reading. On -2 the value stays at the front and
    // kSendingQueue is kept, so the send is retried.
    if (send_queue_.empty()) {
        data_state_ = kOpen;
        return;
    }
    int r = tube_->send_data_value(index_, send_queue_.front());
    if (r == -2)
        return;
    if (r == -1) {
        fail("comm failure.");
        return;
    }
    send_queue_.pop_front();
    data_state_ = kOpen;
    busy_ = true;
}

void TransferChannel::serve_last_block() {
    // The receiver closes once the file is whole; a read notices it (and asks the loop to
    // wake for it).
    vc ignored;
    // Any result but -2, whether a value or a closed channel, is taken as the receiver being done,
    // and the send is reported as ok.
    if (tube_->recv_data_value(index_, ignored) == -2)
        return;
    end_transfer(true, "End: File sent ok.");
    free_data_channel();
    closed_ = true;
}

void TransferChannel::serve_awaiting_user() {
    // Nothing is expected from the peer while the user decides, so anything that arrives is read
    // as its cancel.
    if (tube_->has_data(index_) != 1)
        return;
    if (attachment_ && ui_hooks().close_window)
        ui_hooks().close_window(kNoWindow);
    end_transfer(false, "End: remote end canceled");
    free_data_channel();
    closed_ = true;
}

void TransferChannel::act_on_answer() {
    Answer a = answer_;
    // Cleared first so one answer acts only once, even when a later step fails.
    answer_ = kNoAnswer;
    CallDirectory& dir = call_directory();
    if (a == kAcceptAlways && remote_uid_)
        dir.add_accept(*remote_uid_);
    if (a == kDeclineIgnore && remote_uid_)
        dir.ignore_for_session(*remote_uid_);
    // With a data channel index of 1 or less, only the directory updates above are made and
    // nothing is queued.
    if (index_ <= 1)
        return;
    if (a == kAccept || a == kAcceptAlways)
        accept_offer();
    else if (a == kDecline || a == kDeclineIgnore)
        refuse("zreject");
}

void TransferChannel::accept_offer() {
    // Creation fails, for example, when the name is taken by something other than a regular file
    // of the same size; the transfer then ends without queuing a reply.
    incoming_ = IncomingFile::create(file_value_, total_);
    if (!incoming_) {
        const char* text = "Problems opening local file (maybe file is read-only?)";
        user_message(text);
        end_transfer(false, text);
        free_data_channel();
        closed_ = true;
        return;
    }
    std::string start = progress_start_text("Receive", file_value_, total_);
    if (ui_hooks().set_text)
        ui_hooks().set_text(kNoWindow, start);
    report_progress(start);
    queue(vc("fileok"));
    state_ = kReceiving;
}

void TransferChannel::refuse(const char* word) {
    // The state changes after queue(), so once the word is sent, serve_open sees kRefusing and
    // ends with "offer refused".
    queue(vc(word));
    state_ = kRefusing;
}

void TransferChannel::queue(const vc& value) {
    send_queue_.push_back(value);
    data_state_ = kSendingQueue;
}

void TransferChannel::free_data_channel() {
    // Setting index_ to -1 makes later calls skip the free, and kIdle makes service() dispatch
    // nothing.
    if (index_ >= 0 && tube_)
        tube_->free_channel(index_);
    index_ = -1;
    data_state_ = kIdle;
    send_queue_.clear();
}

void TransferChannel::end_transfer(bool ok, const std::string& text) {
    // reported_ tells service() that the end has already been reported, so closing does not report
    // a second failure.
    reported_ = true;
    // Whoever hears of the end finds no partly received file left.
    if (!ok)
        incoming_.reset();
    if (ui_hooks().transfer_end)
        ui_hooks().transfer_end(id_, ok, text);
    if (auto done = std::move(on_end_))
        done(ok, declined_);
}

void TransferChannel::fail(const std::string& reason) {
    end_transfer(false, "Failed: " + reason);
    free_data_channel();
    closed_ = true;
}

void TransferChannel::progress(int64_t bytes) {
    // The rate monitor is fed bits (bytes times 8), while done_ and the progress text count bytes.
    done_ += bytes;
    rate_.add_sample(bytes * 8);
    report_progress(progress_text(done_, rate_.windowed_rate()));
}

void TransferChannel::report_progress(const std::string& text) {
    if (ui_hooks().transfer_progress)
        ui_hooks().transfer_progress(id_, text, done_, total_);
}

std::string TransferChannel::peer_host() const {
    const SimpleSocket* control = tube_ ? tube_->control() : nullptr;
    return control ? address_host(control->peer_address()) : std::string();
}

} // namespace kavox
