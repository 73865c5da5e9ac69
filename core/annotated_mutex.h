#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Lock annotations that clang's -Wthread-safety checks; other compilers ignore them.
#if defined(__clang__)
#define KAVOX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KAVOX_THREAD_ANNOTATION(x)
#endif

#define KAVOX_CAPABILITY(name) KAVOX_THREAD_ANNOTATION(capability(name))
#define KAVOX_SCOPED_CAPABILITY KAVOX_THREAD_ANNOTATION(scoped_lockable)
#define KAVOX_GUARDED_BY(m) KAVOX_THREAD_ANNOTATION(guarded_by(m))
#define KAVOX_REQUIRES(...) KAVOX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KAVOX_EXCLUDES(...) KAVOX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KAVOX_ACQUIRE(...) KAVOX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KAVOX_RELEASE(...) KAVOX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace kavox {

// A plain (non-recursive) mutex the compiler can reason about.
class KAVOX_CAPABILITY("mutex") Mutex {
public:
    void lock() KAVOX_ACQUIRE() { m_.lock(); }
    void unlock() KAVOX_RELEASE() { m_.unlock(); }

private:
    friend class MutexLock;
    std::mutex m_;
};

// Holds a Mutex for its scope; waits on a condition variable release it meanwhile.
class KAVOX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) KAVOX_ACQUIRE(m) : lock_(m.m_) {}
    ~MutexLock() KAVOX_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // False when the deadline passed without a notification (spurious wake-ups answer true;
    // callers loop on their condition).
    bool wait_until(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) {
        return cv.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace kavox
