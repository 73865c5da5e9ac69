/*
 * Sets up and runs the reliable data channels that carry a call's audio and video, and frames
 * audio blocks for them. Per-channel state (DataChannel) and per-medium state (Medium) are linked
 * by the channel number. Each service() pass accepts at most one connection and then advances
 * every channel by its state. A channel waits in kOpen for its first value, and kConnecting
 * retries the connect until it succeeds and then queues the request word. kSendingQueue flushes
 * queued words and returns the channel to kOpen, and a matched hand-shake turns it into kStream.
 * Every failure goes through free_data_channel, which resets the channel entry and any medium on
 * it together.
 */
#include "call/reliable_streams.h"

#include "core/clock.h"
#include "core/kt_log.h"
#include "media/audio_format.h"

namespace kavox {

namespace {

// The request and answer words of one medium; `name` is used only in log text.
struct Words {
    std::string_view request;
    std::string_view answer;
    const char* name;
};

constexpr Words kWords[] = {
    {"audio", "audio ok", "audio"},
    {"video", "video ok", "video"},
};

// The order matches the enum values used to index kWords and media_.
constexpr ReliableKind kKinds[] = {ReliableKind::audio, ReliableKind::video};

// A vector opened by "zfile", "file" or "sfile"; other vectors are ignored like other junk.
bool is_file_request(const vc& value) {
    // A value that is not a vector, or whose first element is not bytes, yields an empty optional
    // here and counts as no file request.
    std::optional<vc> first = checked_elem(value, 0);
    auto word = first ? checked_bytes(*first) : std::nullopt;
    return word && (*word == "zfile" || *word == "file" || *word == "sfile");
}

const Words& words(ReliableKind kind) {
    return kWords[static_cast<int>(kind)];
}

// Coders 0 to 3 exist (3 only on calls that agreed on it, which the receiver checks);
// anything else in a block comes from a confused or hostile peer.
constexpr uint32_t kCoderCount = kAudioCodecCount;
constexpr size_t kAudioTrailerBytes = 8;

// Low byte first: 0x01020304 is written as 04 03 02 01.
void append_le32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Reads byte 3 first and shifts it up, so byte 0 ends up lowest; `bytes` must hold at least 4
// bytes.
uint32_t read_le32(std::string_view bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    return value;
}

} // namespace

ReliableStreams::ReliableStreams(MMTube& tube, bool use_audio, bool use_video)
    : tube_(tube), media_{{ReliableKind::audio, use_audio}, {ReliableKind::video, use_video}} {}

ReliableStreams::~ReliableStreams() {
    // Channels handed to a file transfer were reset to kIdle in on_value, so they are not freed
    // here.
    for (size_t c = 0; c < channels_.size(); ++c)
        if (channels_[c].state != kIdle)
            tube_.free_channel(static_cast<int>(c));
}

ReliableStreams::Medium& ReliableStreams::medium(ReliableKind kind) {
    return media_[static_cast<int>(kind)];
}

const ReliableStreams::Medium& ReliableStreams::medium(ReliableKind kind) const {
    return media_[static_cast<int>(kind)];
}

ReliableStreams::Medium* ReliableStreams::medium_on(int channel) {
    // The channel >= 0 test keeps a medium without a channel (-1) from matching a negative
    // argument.
    for (Medium& m : media_)
        if (channel >= 0 && m.channel == channel)
            return &m;
    return nullptr;
}

ReliableStreams::DataChannel& ReliableStreams::entry(int channel) {
    // `channel` must be non-negative; new entries added by resize start out kIdle.
    size_t index = static_cast<size_t>(channel);
    if (channels_.size() <= index)
        channels_.resize(index + 1);
    return channels_[index];
}

int ReliableStreams::held_channels() const {
    int held = 0;
    for (const DataChannel& d : channels_)
        held += d.state != kIdle ? 1 : 0;
    return held;
}

int ReliableStreams::channel(ReliableKind kind) const {
    return medium(kind).channel;
}

int ReliableStreams::handshake_state(ReliableKind kind) const {
    return medium(kind).handshake;
}

int ReliableStreams::data_state(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= channels_.size())
        return kIdle;
    return channels_[static_cast<size_t>(channel)].state;
}

void ReliableStreams::start_connect(long peer_port) {
    if (peer_port <= 0)
        return;
    peer_port_ = peer_port;
    // set_up is set before the connect, so each medium gets at most one attempt and later requests
    // from the peer for it are refused.
    for (ReliableKind kind : kKinds) {
        Medium& m = medium(kind);
        if (!m.used || m.set_up)
            continue;
        m.set_up = true;
        int channel = -1;
        m.handshake = tube_.connect_data_channel(peer_port, channel);
        // A connect refused at once took no channel: the medium simply stays on datagrams.
        if (m.handshake == kHandshakeFailed)
            continue;
        // The channel number comes from the connect's out-parameter, even when the connect is
        // still in progress.
        m.channel = channel;
        entry(channel).state = kConnecting;
    }
}

void ReliableStreams::service() {
    // Accepting first lets a new channel be served in the same pass.
    accept_one();
    for (size_t c = 0; c < channels_.size(); ++c)
        serve(static_cast<int>(c));
}

void ReliableStreams::accept_one() {
    int channel = -1;
    // Any result other than 1 means no connection was accepted this pass.
    if (tube_.accept_data_channel(channel) != 1)
        return;
    // The limit is checked after the accept, so an over-limit connection is taken and freed at
    // once rather than left pending.
    if (held_channels() >= kMaxDataChannels) {
        remote_log().write("data-limit", "data channel over the limit refused", "");
        tube_.free_channel(channel);
        return;
    }
    entry(channel) = DataChannel{kOpen, {}, ms_now()};
}

void ReliableStreams::serve(int channel) {
    switch (data_state(channel)) {
    case kOpen:
        serve_open(channel);
        break;
    case kConnecting:
        serve_connecting(channel);
        break;
    case kSendingQueue:
        serve_queue(channel);
        break;
    default:
        // kStream is read and written by the call through send_block and receive_block.
        break;
    }
}

void ReliableStreams::serve_open(int channel) {
    Medium* m = medium_on(channel);
    if (m && m->handshake == kHandshakeEstablished) {
        // A callee reaches this point after its answer is flushed; a caller reaches kStream
        // through on_answer instead.
        entry(channel).state = kStream;
        return;
    }
    // A connection that asks for nothing holds a channel slot; it gets the time a caller
    // gets for its record.
    if (!m && ms_now() - entry(channel).opened >= kIdentifyDeadlineMs) {
        remote_log().write("data-silent", "data channel closed: no request in time", "");
        free_data_channel(channel);
        return;
    }
    if (!tube_.has_data(channel))
        return;
    vc value;
    int r = tube_.recv_data_value(channel, value);
    // Results other than -1 and 1 mean no complete value yet; the channel stays in kOpen.
    if (r == -1)
        free_data_channel(channel);
    else if (r == 1)
        on_value(channel, value);
}

void ReliableStreams::on_value(int channel, const vc& value) {
    if (is_file_request(value)) {
        // A file request: the transfer owns the channel from now on, or it is freed.
        if (request_handler_ && request_handler_(channel, value))
            channels_[static_cast<size_t>(channel)] = DataChannel{};
        else
            free_data_channel(channel);
        return;
    }
    std::optional<std::string_view> word = checked_bytes(value);
    if (!word)
        return;
    for (ReliableKind kind : kKinds) {
        if (*word == words(kind).request) {
            on_request(channel, kind);
            return;
        }
        if (*word == words(kind).answer) {
            on_answer(channel, kind);
            return;
        }
    }
    // Any other word means nothing on a data channel: ignored.
}

void ReliableStreams::on_request(int channel, ReliableKind kind) {
    Medium& m = medium(kind);
    // A medium is set up once per call: a second request keeps the first stream, and one
    // for a medium the records did not match is not served at all.
    if (!m.used || m.set_up) {
        remote_log().write("reliable-refused", "reliable ",
                           std::string(words(kind).name) + " request refused");
        free_data_channel(channel);
        return;
    }
    m.set_up = true;
    m.channel = channel;
    // Established only once the answer is actually sent, in serve_queue.
    m.handshake = kHandshakeOkQueued;
    DataChannel& d = entry(channel);
    d.send_queue.emplace_back(words(kind).answer);
    d.state = kSendingQueue;
}

void ReliableStreams::on_answer(int channel, ReliableKind kind) {
    Medium& m = medium(kind);
    // Only the answer to this side's own request on this very channel counts.
    if (m.channel != channel || m.handshake != kHandshakeConnected)
        return;
    m.handshake = kHandshakeEstablished;
    entry(channel).state = kStream;
}

void ReliableStreams::serve_connecting(int channel) {
    Medium* m = medium_on(channel);
    if (!m)
        return;
    // A handshake that is already Connected (from start_connect) skips straight to queueing the
    // request.
    if (m->handshake != kHandshakeConnected) {
        int index = channel;
        // The connect is called again on the same channel number to advance it; any result other
        // than Failed or Connected leaves it for the next pass.
        m->handshake = tube_.connect_data_channel(peer_port_, index);
        if (m->handshake == kHandshakeFailed) {
            free_data_channel(channel);
            return;
        }
        if (m->handshake != kHandshakeConnected)
            return;
    }
    DataChannel& d = entry(channel);
    d.send_queue.emplace_back(words(m->kind).request);
    d.state = kSendingQueue;
}

void ReliableStreams::serve_queue(int channel) {
    DataChannel& d = entry(channel);
    while (!d.send_queue.empty()) {
        int r = tube_.send_data_value(channel, d.send_queue.front());
        if (r == -1) {
            free_data_channel(channel);
            return;
        }
        // -2 means it would block: the rest of the queue stays for the next pass.
        if (r == -2)
            return;
        d.send_queue.pop_front();
    }
    // Back in kOpen, a caller waits for the answer, and a callee turns to kStream on the next pass
    // once its hand-shake is Established.
    d.state = kOpen;
    Medium* m = medium_on(channel);
    if (m && m->handshake == kHandshakeOkQueued)
        m->handshake = kHandshakeEstablished;
}

void ReliableStreams::free_data_channel(int channel) {
    if (Medium* m = medium_on(channel)) {
        m->handshake = kHandshakeFailed;
        m->channel = -1;
    }
    tube_.free_channel(channel);
    // The bounds check allows channels that were never entered in the table, such as an over-limit
    // accept.
    if (static_cast<size_t>(channel) < channels_.size())
        channels_[static_cast<size_t>(channel)] = DataChannel{};
}

bool ReliableStreams::established(ReliableKind kind) const {
    const Medium& m = medium(kind);
    return m.channel >= 0 && m.handshake == kHandshakeEstablished;
}

bool ReliableStreams::fell_back(ReliableKind kind) const {
    const Medium& m = medium(kind);
    return m.set_up && m.handshake == kHandshakeFailed;
}

bool ReliableStreams::writable(ReliableKind kind) {
    // Only a result of exactly 1 counts as writable.
    return established(kind) && tube_.can_send_data(medium(kind).channel) == 1;
}

int ReliableStreams::send_block(ReliableKind kind, std::string_view bytes) {
    if (!established(kind))
        return -1;
    int channel = medium(kind).channel;
    int r = tube_.send_data_block(channel, bytes);
    if (r == -1)
        free_data_channel(channel);
    // -2 is passed back unchanged and keeps the stream; only -1 frees the channel.
    return r;
}

int ReliableStreams::receive_block(ReliableKind kind, std::string& out) {
    if (!established(kind))
        return -1;
    int channel = medium(kind).channel;
    int r = tube_.recv_data_block(channel, out);
    if (r == -1)
        free_data_channel(channel);
    return r;
}

void ReliableStreams::cut(ReliableKind kind) {
    Medium& m = medium(kind);
    if (!m.used)
        return;
    if (m.channel >= 0)
        free_data_channel(m.channel);
    // Cut before it was ever set up, the medium is not set up later either.
    m.set_up = true;
    m.handshake = kHandshakeFailed;
}

std::string pack_audio_block(std::string_view coded, uint32_t frame_time, uint32_t coder) {
    std::string block(coded);
    // Example: 10 coded bytes give an 18-byte block, with the frame time in bytes 10 to 13 and the
    // coder in 14 to 17.
    append_le32(block, frame_time);
    append_le32(block, coder);
    return block;
}

std::optional<AudioBlock> unpack_audio_block(std::string_view block) {
    if (block.size() < kAudioTrailerBytes)
        return std::nullopt;
    // A block of exactly 8 bytes gives empty coded bytes.
    size_t coded_size = block.size() - kAudioTrailerBytes;
    // The coder is read and checked before any copy is made, so a rejected block costs no
    // allocation.
    uint32_t coder = read_le32(block.substr(coded_size + 4));
    if (coder >= kCoderCount)
        return std::nullopt;
    return AudioBlock{std::string(block.substr(0, coded_size)),
                      read_le32(block.substr(coded_size, 4)), static_cast<int>(coder)};
}

} // namespace kavox
