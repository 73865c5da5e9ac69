#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call/acceptance.h"
#include "call/media_interfaces.h"
#include "call/media_sources.h"
#include "call/mm_channel.h"
#include "core/kt_timer.h"
#include "net/net_layer.h"

namespace kavox {

class EventLoop;

// Every channel of the process by id (ids count up and are never reused), the service pass
// over them, and what is shared between channels: the chat keyboard and the media factory.
class ChannelList {
public:
    ChannelList();
    ~ChannelList();

    MMChannel& create();
    MMChannel* find(int id) const;
    std::vector<int> ids() const;

    // One pass over every channel in id order; answers whether any has work left.
    bool service();
    // Tears every channel down (process end, tests).
    void clear();

    // A connected call ended other than by this user's hang-up; the tick plays the
    // disconnect sound and says when it has tried.
    bool disconnect_sound_pending() const { return disconnect_sound_; }
    void disconnect_sound_started() { disconnect_sound_ = false; }

    StreamCounts stream_counts() const;
    DuplicateCall duplicate_call(const vc& uid, int except_id) const;
    // The incoming call wins over the own call to the same user still being placed.
    void stop_outgoing_to(const vc& uid, int except_id);

    // The call listener's factory; installed at start-up.
    bool accept_connection(ListenerKind kind, std::unique_ptr<SimpleSocket> connection,
                           const std::string& peer);

    // Takes the records of every message channel a peer opens.
    void set_message_receiver(MMChannel::MessageHandler h) { message_receiver_ = std::move(h); }
    const MMChannel::MessageHandler& message_receiver() const { return message_receiver_; }
    // Takes what older clients send on port 2002.
    void set_old_message_receiver(MMChannel::RawHandler h) { old_receiver_ = std::move(h); }

    // Public chat keyboard: typed lines waiting for the owner channel.
    void type_line(const std::string& line) { typed_.push_back(line); }
    bool has_typed_line() const { return !typed_.empty(); }
    std::string take_typed_line();
    // Gives a new chat channel the keyboard or makes it repeat the owner.
    void join_chat(MMChannel& channel);
    // Hands the keyboard on when its owner goes.
    void leave_chat(MMChannel& channel);

    // Reserves an id for a channel that is not an MMChannel (the shared sources).
    int reserve_id();
    MediaSources& sources() { return sources_; }
    // True while a source channel or a connected call with media exists.
    bool carries_media() const;
    // On while at most one open call re-sends the video source.
    bool sync_mode() const;

    MediaFactory& media() { return *media_; }
    void set_media(std::unique_ptr<MediaFactory> m) { media_ = std::move(m); }

    // The set-up timer, shortened by tests.
    uint32_t setup_ms() const { return setup_ms_; }
    void set_setup_ms(uint32_t ms) { setup_ms_ = ms; }
    // The loss-report interval of calls set up from now on, shortened by tests.
    uint32_t drop_ms() const { return drop_ms_; }
    void set_drop_ms(uint32_t ms) { drop_ms_ = ms; }

    // Loop the host lookups post their completion to; may be null.
    void set_loop(EventLoop* loop) { loop_ = loop; }
    EventLoop* loop() const { return loop_; }

    static constexpr uint32_t kShareLinkMs = 3000;
    // Older clients' connections to port 2002 held at once; more are closed on arrival.
    static constexpr int kMaxOldClientChannels = 8;

private:
    // Shares the outgoing link speed between the calls and sets every call's incoming
    // throttle ("bw_adj").
    void share_link();
    int incoming_old_channels() const;

    std::vector<std::unique_ptr<MMChannel>> channels_;
    MediaSources sources_;
    KtTimer share_timer_;
    std::deque<std::string> typed_;
    std::unique_ptr<MediaFactory> media_;
    uint32_t setup_ms_;
    uint32_t drop_ms_;
    EventLoop* loop_ = nullptr;
    MMChannel::MessageHandler message_receiver_;
    MMChannel::RawHandler old_receiver_;
    bool disconnect_sound_ = false;
};

ChannelList& channel_list();

} // namespace kavox
