/*
 * Wraps the shared audio system in two kinds of channel. The source channel opens the input and
 * mixer and keeps talk on while it lives. On each service() it drains captured buffers through its
 * squelch into every attached call queue, and its destructor turns talk off and closes the input.
 * The output channel opens the output and mixer, counts the playout senders it hands out, and
 * closes the output when destroyed.
 */
#include "call/audio_source_channels.h"

#include <algorithm>

#include "media/audio_settings.h"
#include "media/audio_system.h"
#include "media/broadcast_q.h"
#include "values/settings.h"

namespace kavox {

std::unique_ptr<AudioSourceChannel> AudioSourceChannel::open(int id, std::string& error) {
    AudioSystem& audio = audio_system();
    if (!audio.open_input(true) || !audio.create_mixer()) {
        error = "can't setup audio input device";
        return nullptr;
    }
    // No talk button here: the microphone is live while a call sends audio.
    audio.set_talk(true);
    return std::make_unique<AudioSourceChannel>(id);
}

AudioSourceChannel::~AudioSourceChannel() {
    audio_system().set_talk(false);
    audio_system().close_input();
}

void AudioSourceChannel::detach(BroadcastQ& call_queue) {
    users_.erase(std::remove(users_.begin(), users_.end(), &call_queue), users_.end());
}

void AudioSourceChannel::service() {
    BroadcastQ* captured = audio_system().captured();
    int level = squelch_level(settings().codec.mae_hold);
    BroadcastEntry entry;
    // Each call drains every captured entry. Entries the squelch holds back are consumed, not
    // forwarded, and each entry it sends reaches all attached queues with the same sequence.
    while (captured && captured->remove(-1, &entry)) {
        AudioSquelch::Decision d = squelch_.take(samples_of(entry.buffer), level);
        if (!d.send)
            continue;
        for (BroadcastQ* q : users_)
            q->append(entry.buffer, entry.time, d.sequence, 0);
    }
}

std::unique_ptr<AudioOutputChannel> AudioOutputChannel::open(int id, std::string& error) {
    AudioSystem& audio = audio_system();
    if (!audio.open_output() || !audio.create_mixer()) {
        error = "can't build audio output";
        return nullptr;
    }
    return std::make_unique<AudioOutputChannel>(id);
}

AudioOutputChannel::~AudioOutputChannel() {
    audio_system().close_output();
}

std::unique_ptr<AudioMixSend> AudioOutputChannel::make_playout() {
    auto playout = audio_system().make_playout();
    if (playout)
        ++users_;
    return playout;
}

} // namespace kavox
