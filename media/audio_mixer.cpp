/*
 * Mixes audio from many sources into one playback device and runs the capture device, all driven
 * by step(). Callers post commands (talk key, duplex mode, devices, sources) and submit buffers to
 * the input queue. step() applies the commands, drops failed devices, takes back finished card
 * buffers and switches capture and playback for half duplex. When woken, it then moves audio from
 * the queue into a ring of slots where sources are summed, and from there onto the card. The
 * command list, the per-source unplayed counters and the failure list each have their own lock.
 */
#include "media/audio_mixer.h"

#include <algorithm>

#include "core/fatal.h"

namespace kavox {

// Talk down in half duplex gives the same answer as talk up while the card still holds queued
// buffers, so queued audio finishes before the talk-down state applies.
DuplexState duplex_decision(bool talk_down, bool full_duplex, int card_queued) {
    if (!talk_down)
        return {false, true};
    if (full_duplex)
        return {true, true};
    if (card_queued > 0)
        return {false, true};
    return {true, false};
}

AudioMixer::AudioMixer() : input_(&wake_), captured_(nullptr, kCapturedLimit) {}

int AudioMixer::new_source() {
    // The counter entry exists at once, so unplayed() reads 0 before the add command has been
    // applied.
    int id = next_source_.fetch_add(1);
    {
        MutexLock hold(counters_lock_);
        unplayed_[id] = 0;
    }
    post({Command::Kind::add_source, false, id, nullptr, nullptr});
    return id;
}

void AudioMixer::release_source(int source) {
    post({Command::Kind::remove_source, false, source, nullptr, nullptr});
    MutexLock hold(counters_lock_);
    // Once erased, change_unplayed() ignores the id, so decrements for buffers still on the card
    // have no effect.
    unplayed_.erase(source);
}

void AudioMixer::set_capture(std::unique_ptr<AudioAquire> capture) {
    post({Command::Kind::capture, false, 0, nullptr, std::move(capture)});
}

void AudioMixer::set_output(std::unique_ptr<AudioPlaybackDevice> output) {
    post({Command::Kind::output, false, 0, std::move(output), nullptr});
}

void AudioMixer::set_talk(bool down) {
    post({Command::Kind::talk, down, 0, nullptr, nullptr});
}

void AudioMixer::set_full_duplex(bool on) {
    post({Command::Kind::full_duplex, on, 0, nullptr, nullptr});
}

void AudioMixer::post(Command command) {
    {
        MutexLock hold(commands_lock_);
        commands_.push_back(std::move(command));
    }
    wake_.set();
}

void AudioMixer::submit(int source, AudioBytes buffer) {
    // Time and sequence are unused here; the source id travels in the entry's last field.
    input_.append(std::move(buffer), 0, 0, source);
}

int AudioMixer::unplayed(int source) const {
    MutexLock hold(counters_lock_);
    auto it = unplayed_.find(source);
    return it == unplayed_.end() ? 0 : it->second;
}

bool AudioMixer::playing() const {
    MutexLock hold(counters_lock_);
    return std::any_of(unplayed_.begin(), unplayed_.end(),
                       [](const auto& source) { return source.second > 0; });
}

void AudioMixer::change_unplayed(int source, int delta) {
    MutexLock hold(counters_lock_);
    auto it = unplayed_.find(source);
    if (it != unplayed_.end())
        it->second = std::max(0, it->second + delta);
}

bool AudioMixer::take_failure(std::string& text) {
    MutexLock hold(failure_lock_);
    if (failures_.empty())
        return false;
    text = std::move(failures_.front());
    failures_.pop_front();
    return true;
}

void AudioMixer::report_failure(const char* text) {
    // A sound server that goes away takes both directions with it: the user hears of it once.
    if (failure_reported_)
        return;
    // Reset to false when a new device is installed, so a later failure is reported again.
    failure_reported_ = true;
    MutexLock hold(failure_lock_);
    failures_.emplace_back(text);
}

void AudioMixer::apply_commands() {
    std::deque<Command> commands;
    {
        MutexLock hold(commands_lock_);
        commands.swap(commands_);
    }
    // Device work (closing, joining a device's thread) happens here, with no lock held.
    for (Command& c : commands) {
        switch (c.kind) {
        case Command::Kind::talk:
            talk_down_ = c.on;
            break;
        case Command::Kind::full_duplex:
            full_duplex_ = c.on;
            break;
        case Command::Kind::output:
            replace_output(std::move(c.output));
            break;
        case Command::Kind::capture:
            replace_capture(std::move(c.capture));
            break;
        case Command::Kind::add_source:
            // operator[] adds a default Source and leaves an existing one untouched.
            sources_[c.source];
            break;
        case Command::Kind::remove_source:
            sources_.erase(c.source);
            break;
        }
    }
}

void AudioMixer::replace_output(std::unique_ptr<AudioPlaybackDevice> output) {
    if (output_)
        output_->close();
    // What the old device still held is gone with it.
    for (const auto& writers : on_card_)
        for (int source : writers)
            change_unplayed(source, -1);
    on_card_.clear();
    output_ = std::move(output);
    if (output_)
        failure_reported_ = false;
}

void AudioMixer::replace_capture(std::unique_ptr<AudioAquire> capture) {
    if (capture_)
        capture_->stop_and_drain();
    capture_ = std::move(capture);
    if (capture_)
        failure_reported_ = false;
}

void AudioMixer::drop_failed_devices() {
    bool lost = false;
    if (output_ && output_->failed()) {
        replace_output(nullptr);
        lost = true;
    }
    if (capture_ && capture_->failed()) {
        replace_capture(nullptr);
        lost = true;
    }
    if (lost)
        report_failure("the sound device stopped working; calls go on without sound");
}

std::chrono::milliseconds AudioMixer::wait_time() const {
    return capture_ && capture_->started() ? kCaptureWait : kWait;
}

void AudioMixer::step(bool woken) {
    apply_commands();
    drop_failed_devices();
    // A device without a buffer-done callback (the file backend) reports finished buffers only
    // when asked; that counts as its wake, or the card would starve between inputs.
    if (reclaim_card() > 0)
        woken = true;
    apply_duplex();
    pull_capture();
    // A timeout without a wake only polls the devices.
    if (!woken)
        return;
    feed_card();
    drain_input();
    // What was drained may already fit on the card.
    feed_card();
}

int AudioMixer::reclaim_card() {
    if (!output_)
        return 0;
    int done = output_->reclaim();
    // The device may only report buffers the mixer gave it; anything more is fatal.
    if (done < 0 || size_t(done) > on_card_.size())
        fatal_error("release neg bufs");
    // Card buffers finish in write order, so the oldest writer lists are released first: with
    // three on the card and done = 2, the first two are released.
    for (int i = 0; i < done; ++i) {
        for (int source : on_card_.front())
            change_unplayed(source, -1);
        on_card_.pop_front();
    }
    return done;
}

void AudioMixer::apply_duplex() {
    int queued = output_ ? output_->queued() : 0;
    DuplexState want = duplex_decision(talk_down_, full_duplex_, queued);
    if (capture_) {
        if (want.capture_on && !capture_->started())
            capture_->start();
        else if (!want.capture_on && capture_->started())
            capture_->stop_and_drain();
    }
    if (output_) {
        if (want.output_open && !output_->is_open())
            output_->open();
        else if (!want.output_open && output_->is_open())
            output_->close();
    }
}

void AudioMixer::pull_capture() {
    while (capture_ && capture_->has_data()) {
        int64_t timestamp = 0;
        AudioBytes buffer = capture_->get_data(timestamp);
        captured_.append(std::move(buffer), timestamp, 0, 0);
    }
}

void AudioMixer::feed_card() {
    if (!output_)
        return;
    // filled_ counts slots holding audio; at most kMaxCardBuffers go on the card.
    while (filled_ > 0 && output_->queued() < kMaxCardBuffers) {
        AudioBytes buffer = std::move(ring_[read_]);
        ring_[read_].clear();
        // A source whose write position is being played restarts at read_ on its next buffer, so a
        // source that fell behind joins at the current play position.
        for (auto& [id, source] : sources_)
            if (source.next == read_)
                source.next = -1;
        std::vector<int> writers = std::move(writers_[read_]);
        writers_[read_].clear();
        read_ = (read_ + 1) % kRingSlots;
        if (buffer.empty()) {
            // Nobody wrote here; the slot only marks time.
            for (int source : writers)
                change_unplayed(source, -1);
            continue;
        }
        --filled_;
        // Unless talking in full duplex, playing audio takes the microphone off and reopens
        // output.
        if (!talk_down_ || !full_duplex_) {
            if (capture_ && capture_->started())
                capture_->stop_and_drain();
            if (!output_->is_open())
                output_->open();
        }
        // Writer lists are queued in step with the card's buffers, for reclaim_card().
        on_card_.push_back(std::move(writers));
        output_->write(std::move(buffer));
    }
}

void AudioMixer::drain_input() {
    int64_t time, sequence, source_id;
    size_t length;
    while (input_.peek(time, sequence, source_id, length)) {
        int id = static_cast<int>(source_id);
        auto found = sources_.find(id);
        if (found == sources_.end()) {
            // Its playout buffer may have been made after this step read the commands.
            apply_commands();
            found = sources_.find(id);
        }
        // A released source's last buffers, or audio with no card to go to: nobody hears them.
        if (found == sources_.end() || !output_) {
            // Removed without playing, so the counters never count it.
            input_.remove(-1);
            continue;
        }
        Source& source = found->second;
        if (source.next < 0)
            source.next = read_;
        // A source fills at most kRingSlots − 1 slots ahead of read_, so its position never wraps
        // onto read_. Breaking stops all draining, since the queue is taken in order.
        if (source.next == (read_ + kRingSlots - 1) % kRingSlots)
            break; // the ring is full for this source: it waits in the queue
        BroadcastEntry entry;
        input_.remove(-1, &entry);
        normalise_audio_buffer(entry.buffer);
        AudioBytes& slot = ring_[source.next];
        if (slot.empty()) {
            slot = std::move(entry.buffer);
            ++filled_;
        } else {
            // Mixing a second source into a filled slot sums samples with clamping: 30000 + 10000
            // gives 32767.
            for (size_t i = 0; i < kAudioBufferBytes; i += 2) {
                int sum = sample_at(&slot[i]) + sample_at(&entry.buffer[i]);
                put_sample(&slot[i], static_cast<int16_t>(std::clamp(sum, -32768, 32767)));
            }
        }
        writers_[source.next].push_back(id);
        source.next = (source.next + 1) % kRingSlots;
        // One count per buffer, taken back when the card reclaims it or an empty slot listing it
        // is skipped.
        change_unplayed(id, +1);
    }
}

// Each AudioMixSend owns one mixer source for its lifetime and releases it in the destructor.
AudioMixSend::AudioMixSend(AudioMixer& mixer, int slots)
    : AudioOutput(slots), mixer_(mixer), source_(mixer.new_source()) {}

AudioMixSend::~AudioMixSend() {
    mixer_.release_source(source_);
}

void AudioMixSend::device_write(AudioBytes buffer) {
    mixer_.submit(source_, std::move(buffer));
}

int AudioMixSend::device_queued() const {
    // Counts this source's buffers placed in the ring and not yet reclaimed from the card.
    return mixer_.unplayed(source_);
}

} // namespace kavox
