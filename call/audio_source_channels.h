#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/audio_mixer.h"
#include "media/audio_squelch.h"

namespace kavox {

class BroadcastQ;

// The shared audio capture: every captured buffer, squelched, goes to the queue of each call
// that sends audio.
class AudioSourceChannel {
public:
    // Opens the capture device ("can't setup audio input device" on failure).
    static std::unique_ptr<AudioSourceChannel> open(int id, std::string& error);
    explicit AudioSourceChannel(int id) : id_(id) {}
    ~AudioSourceChannel();
    AudioSourceChannel(const AudioSourceChannel&) = delete;
    AudioSourceChannel& operator=(const AudioSourceChannel&) = delete;

    int id() const { return id_; }
    std::string name() const { return "<<aud source>>-" + std::to_string(id_); }

    void attach(BroadcastQ& call_queue) { users_.push_back(&call_queue); }
    void detach(BroadcastQ& call_queue);
    int users() const { return static_cast<int>(users_.size()); }

    // Takes what the capture device has finished.
    void service();
    // A buffer passed the squelch in the last two seconds: the squelch lamp.
    bool sending_speech() const { return squelch_.indicator(); }

private:
    int id_;
    AudioSquelch squelch_;
    std::vector<BroadcastQ*> users_;
};

// The shared audio output: the sound card (or file) and the mixer every call's playout
// buffer feeds.
class AudioOutputChannel {
public:
    // Opens the output and the mixer ("can't build audio output" on failure).
    static std::unique_ptr<AudioOutputChannel> open(int id, std::string& error);
    explicit AudioOutputChannel(int id) : id_(id) {}
    ~AudioOutputChannel();
    AudioOutputChannel(const AudioOutputChannel&) = delete;
    AudioOutputChannel& operator=(const AudioOutputChannel&) = delete;

    int id() const { return id_; }
    std::string name() const { return "<<aud output>>-" + std::to_string(id_); }

    // A call's playout buffer; null (reported) without a mixer.
    std::unique_ptr<AudioMixSend> make_playout();
    void release_playout() { --users_; }
    int users() const { return users_; }

private:
    int id_;
    int users_ = 0;
};

} // namespace kavox
