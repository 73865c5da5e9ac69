/*
 * Runs the mixer loop on a dedicated thread and stops it with a bounded wait. start() hands the
 * thread its own copies of the mixer and a Finish record, so both outlive this object if the
 * thread is detached. run() alternates between waiting on the mixer's wake event and calling
 * step(). stop() raises the flag, wakes the loop and waits on Finish's condition variable until
 * the deadline.
 */
#include "media/audio_mixer_thread.h"

#include <pthread.h>
#include <string>

#include "core/kt_log.h"

namespace kavox {

AudioMixerThread::AudioMixerThread(std::shared_ptr<AudioMixer> mixer) : mixer_(std::move(mixer)) {}

void AudioMixerThread::start() {
    if (thread_.joinable())
        return;
    finish_ = std::make_shared<Finish>();
    // The lambda copies both shared pointers instead of capturing this, so a detached thread never
    // touches members of a destroyed AudioMixerThread.
    thread_ = std::thread([mixer = mixer_, finish = finish_] { run(mixer, *finish); });
}

void AudioMixerThread::run(const std::shared_ptr<AudioMixer>& mixer, Finish& finish) {
    // Above-normal priority when the system allows it; audio must not wait behind the window.
    sched_param param{};
    // The return value is not checked, so if the system refuses round-robin scheduling the thread
    // keeps its default priority.
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    while (!finish.stop) {
        bool woken = mixer->wake().wait_for(mixer->wait_time());
        // stop() sets the wake event after raising the flag, so the wait returns early and this
        // check skips a final step.
        if (finish.stop)
            break;
        mixer->step(woken);
    }
    {
        MutexLock hold(finish.lock);
        finish.done = true;
    }
    finish.cv.notify_all();
}

bool AudioMixerThread::stop(std::chrono::milliseconds limit) {
    if (!thread_.joinable())
        return true;
    finish_->stop = true;
    mixer_->wake().set();
    bool done = false;
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        MutexLock hold(finish_->lock);
        // Keeps waiting through spurious wake-ups and returns when done is set or the deadline
        // passes, whichever comes first.
        while (!finish_->done && hold.wait_until(finish_->cv, deadline)) {
        }
        done = finish_->done;
    }
    if (!done) {
        std::string ms = std::to_string(limit.count());
        core_log().write("audio mixer thread did not stop within ", ms.c_str(),
                         " ms; left running\n");
        // Detaching leaves the running thread the sole owner of the mixer and the Finish record
        // through its captured pointers.
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

} // namespace kavox
