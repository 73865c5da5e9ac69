#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kavox {

// Process state (settings, channel list, net layer, ...) lives in objects that an owner
// creates and installs: the programs' runtime, or a test that wants a fresh one. Each
// library's accessor (settings(), net_layer(), ...) returns what is installed now.
//
// With nothing installed the accessor ends the process naming the service. A program
// that forgot one must stop at its first use, not run on a hidden default whose state
// no one resets; and a test says which services it builds. The message goes straight to
// standard error: the fatal path may itself need services that are gone.
template <class T> class ServiceSlot {
public:
    static T& get(const char* name) {
        T* instance = current_.load(std::memory_order_acquire);
        if (!instance) [[unlikely]] {
            std::fprintf(stderr, "no %s installed\n", name);
            std::abort();
        }
        return *instance;
    }
    static bool installed() { return current_.load(std::memory_order_acquire) != nullptr; }

private:
    template <class> friend class ServiceOwner;
    // Atomic: the audio and capture threads read the slot while the main thread runs.
    static T* exchange(T* instance) {
        return current_.exchange(instance, std::memory_order_acq_rel);
    }
    inline static std::atomic<T*> current_{nullptr};
};

// Creates a service, installs it, and at its end destroys it and puts back the one it
// replaced, so owners nest (a test's runtime inside the program's). Owners of the same
// service end in the reverse order of their making.
template <class T> class ServiceOwner {
public:
    template <class... Args>
    explicit ServiceOwner(Args&&... args)
        : instance_(std::make_unique<T>(std::forward<Args>(args)...)),
          previous_(ServiceSlot<T>::exchange(instance_.get())) {}
    ~ServiceOwner() {
        // Destroyed while still installed: its teardown may reach it through the accessor.
        instance_.reset();
        ServiceSlot<T>::exchange(previous_);
    }
    ServiceOwner(const ServiceOwner&) = delete;
    ServiceOwner& operator=(const ServiceOwner&) = delete;

    T& operator*() { return *instance_; }
    T* operator->() { return instance_.get(); }

private:
    std::unique_ptr<T> instance_;
    T* previous_;
};

} // namespace kavox
