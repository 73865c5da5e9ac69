#include "media/audio_mixer.h"

#include <algorithm>
#include <pthread.h>

#include "core/fatal.h"

namespace kavox {

namespace {
constexpr auto kMixerWait = std::chrono::milliseconds(100);
}

DuplexState duplex_decision(bool talk_down, bool full_duplex, int card_queued) {
    if (!talk_down)
        return {false, true};
    if (full_duplex)
        return {true, true};
    if (card_queued > 0)
        return {false, true};
    return {true, false};
}

AudioMixer::AudioMixer(AudioPlaybackDevice* output, AudioAquire* capture,
                       std::recursive_mutex& lock)
    : output_(output), capture_(capture), lock_(lock), input_(nullptr, &wake_) {
    if (output_)
        output_->set_done_notify([this] { wake_.set(); });
}

AudioMixer::~AudioMixer() {
    stop_thread();
    if (output_)
        output_->set_done_notify(nullptr);
}

void AudioMixer::start_thread() {
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
}

void AudioMixer::stop_thread() {
    stop_ = true;
    wake_.set();
    if (thread_.joinable())
        thread_.join();
}

void AudioMixer::run() {
    // Above-normal priority when the system allows it; audio must not wait behind the window.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    while (!stop_) {
        bool woken = wake_.wait_for(kMixerWait);
        if (stop_)
            break;
        step(woken);
    }
}

int AudioMixer::new_source() {
    int id = next_source_.fetch_add(1);
    std::lock_guard<std::mutex> hold(counters_lock_);
    unplayed_[id] = 0;
    return id;
}

void AudioMixer::release_source(int source) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        sources_.erase(source);
    }
    std::lock_guard<std::mutex> hold(counters_lock_);
    unplayed_.erase(source);
}

void AudioMixer::submit(int source, AudioBytes buffer) {
    input_.append(std::move(buffer), 0, 0, source);
}

int AudioMixer::unplayed(int source) const {
    std::lock_guard<std::mutex> hold(counters_lock_);
    auto it = unplayed_.find(source);
    return it == unplayed_.end() ? 0 : it->second;
}

void AudioMixer::change_unplayed(int source, int delta) {
    std::lock_guard<std::mutex> hold(counters_lock_);
    auto it = unplayed_.find(source);
    if (it != unplayed_.end())
        it->second = std::max(0, it->second + delta);
}

void AudioMixer::set_capture(AudioAquire* capture) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    capture_ = capture;
}

void AudioMixer::set_output(AudioPlaybackDevice* output) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (output_)
        output_->set_done_notify(nullptr);
    // What the old device still held is gone with it.
    for (const auto& writers : on_card_)
        for (int source : writers)
            change_unplayed(source, -1);
    on_card_.clear();
    output_ = output;
    if (output_)
        output_->set_done_notify([this] { wake_.set(); });
}

void AudioMixer::set_talk(bool down) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    talk_down_ = down;
}

void AudioMixer::set_full_duplex(bool on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    full_duplex_ = on;
}

bool AudioMixer::full_duplex() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return full_duplex_;
}

int AudioMixer::filled() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return filled_;
}

void AudioMixer::step(bool woken) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A device without a buffer-done callback (the file backend) reports finished buffers only
    // when asked; that counts as its wake, or the card would starve between inputs.
    if (reclaim_card() > 0)
        woken = true;
    apply_duplex();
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
    if (done < 0 || size_t(done) > on_card_.size())
        fatal_error("release neg bufs");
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

void AudioMixer::feed_card() {
    if (!output_)
        return;
    while (filled_ > 0 && output_->queued() < kMaxCardBuffers) {
        AudioBytes buffer = std::move(ring_[read_]);
        ring_[read_].clear();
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
        if (!talk_down_ || !full_duplex_) {
            if (capture_ && capture_->started())
                capture_->stop_and_drain();
            if (!output_->is_open())
                output_->open();
        }
        on_card_.push_back(std::move(writers));
        output_->write(std::move(buffer));
    }
}

void AudioMixer::drain_input() {
    int64_t time, sequence, source_id;
    size_t length;
    while (input_.peek(time, sequence, source_id, length)) {
        int id = static_cast<int>(source_id);
        Source& source = sources_[id];
        if (source.next < 0)
            source.next = read_;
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
            for (size_t i = 0; i < kAudioBufferBytes; i += 2) {
                int sum = sample_at(&slot[i]) + sample_at(&entry.buffer[i]);
                put_sample(&slot[i], static_cast<int16_t>(std::clamp(sum, -32768, 32767)));
            }
        }
        writers_[source.next].push_back(id);
        source.next = (source.next + 1) % kRingSlots;
        change_unplayed(id, +1);
    }
}

AudioMixSend::AudioMixSend(AudioMixer& mixer, int slots)
    : AudioOutput(slots), mixer_(mixer), source_(mixer.new_source()) {}

AudioMixSend::~AudioMixSend() {
    mixer_.release_source(source_);
}

void AudioMixSend::device_write(AudioBytes buffer) {
    mixer_.submit(source_, std::move(buffer));
}

int AudioMixSend::device_queued() const {
    return mixer_.unplayed(source_);
}

} // namespace kavox
