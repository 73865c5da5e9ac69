#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/mm_tube.h"
#include "values/vc.h"

namespace kavox {

enum class ReliableKind { audio = 0, video = 1 };

// The data channels that carry a call's audio and video as length-counted blocks instead of
// datagrams. The caller connects one data channel per medium to the peer's data listener and
// says "audio" / "video"; the callee answers "audio ok" / "video ok"; from then on the channel
// carries blocks. Any failure frees the channel for good and the medium goes back to datagrams
// for the rest of the call. Each medium is set up at most once per call: a second request
// from the peer for a medium already set up (or given up) is freed and the first one kept.
class ReliableStreams {
public:
    // Data channels held at once; connections beyond it are freed as soon as accepted, so a
    // peer cannot make this side hold any number of idle connections.
    static constexpr int kMaxDataChannels = 4;

    // Takes a data channel whose first value is a file request (a vector opened by "zfile",
    // "file" or "sfile"); true when it took the channel, false to have it freed.
    using RequestHandler = std::function<bool(int channel, const vc& request)>;

    // What a data channel of the tube is doing until it is a stream or a file transfer takes
    // it over.
    enum DataState : int {
        kIdle = 0,
        // The next value read from the peer decides what the channel is.
        kOpen = 1,
        kStream = 2,
        // Connecting out; on success this side speaks first.
        kConnecting = 3,
        kSendingQueue = 6,
    };

    // Hand-shake states of a medium; any other value is a connect still in progress.
    static constexpr int kHandshakeFailed = -1;
    static constexpr int kHandshakeOkQueued = -5;
    static constexpr int kHandshakeConnected = 1;
    static constexpr int kHandshakeEstablished = 2;

    // `tube` outlives this object. Media not in use (not matched by both records) are never
    // set up.
    ReliableStreams(MMTube& tube, bool use_audio, bool use_video);
    // Frees the data channels still held.
    ~ReliableStreams();
    ReliableStreams(const ReliableStreams&) = delete;
    ReliableStreams& operator=(const ReliableStreams&) = delete;

    void set_request_handler(RequestHandler handler) { request_handler_ = std::move(handler); }

    // Caller: starts the connects towards the peer's "my listening port" (0 or negative:
    // nothing starts, media stay on datagrams).
    void start_connect(long peer_port);
    // One pass: accepts at most one pending data connection, advances connects and
    // hand-shakes, sends queued hand-shake words. Never blocks.
    void service();

    // True once the hand-shake finished on this side and blocks may flow.
    bool established(ReliableKind kind) const;
    // True when the medium was set up and then failed or was freed (it stays on datagrams).
    bool fell_back(ReliableKind kind) const;
    // True while established and the data channel can take a block now.
    bool writable(ReliableKind kind);
    // 1 sent, -2 would block (send the same bytes again later), -1 failed (freed; fell_back()
    // is now true). -1 without any change while the medium is not established.
    int send_block(ReliableKind kind, std::string_view bytes);
    // 1 with the next whole block in `out`, -2 nothing complete yet, -1 failed (freed). -1
    // without any change while the medium is not established.
    int receive_block(ReliableKind kind, std::string& out);
    // Frees the medium's data channel (the tube side too) and falls back; a medium cut before
    // it was set up is not set up later either.
    void cut(ReliableKind kind);

    // The tube channel carrying the medium, -1 when none.
    int channel(ReliableKind kind) const;
    int handshake_state(ReliableKind kind) const;
    // The state of a tube channel in the table; kIdle for channels it does not hold.
    int data_state(int channel) const;

private:
    struct Medium {
        ReliableKind kind;
        bool used = false;
        // Set once the medium took a data channel or started a connect; never cleared.
        bool set_up = false;
        int channel = -1;
        // 0 until something starts.
        int handshake = 0;
    };
    struct DataChannel {
        int state = kIdle;
        std::deque<vc> send_queue;
        uint32_t opened = 0; // when an incoming one was accepted
    };

    Medium& medium(ReliableKind kind);
    const Medium& medium(ReliableKind kind) const;
    // The medium whose data channel is `channel`, or null.
    Medium* medium_on(int channel);
    DataChannel& entry(int channel);
    int held_channels() const;

    void accept_one();
    void serve(int channel);
    void serve_open(int channel);
    void serve_connecting(int channel);
    void serve_queue(int channel);
    // The peer's first value on an open channel.
    void on_value(int channel, const vc& value);
    void on_request(int channel, ReliableKind kind);
    void on_answer(int channel, ReliableKind kind);
    // Frees a data channel here and in the tube; a medium on it falls back.
    void free_data_channel(int channel);

    MMTube& tube_;
    Medium media_[2];
    long peer_port_ = 0;
    std::vector<DataChannel> channels_;
    RequestHandler request_handler_;
};

// A reliable audio block: the coded bytes, then the frame time and the coder number, each a
// 4-byte little-endian integer.
std::string pack_audio_block(std::string_view coded, uint32_t frame_time, uint32_t coder);

struct AudioBlock {
    std::string coded;
    uint32_t frame_time;
    int coder;
};

// Absent (the block is dropped) when shorter than its 8-byte trailer or when the coder number
// is not 0, 1 or 2.
std::optional<AudioBlock> unpack_audio_block(std::string_view block);

} // namespace kavox
