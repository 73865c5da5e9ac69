/*
 * A listening Unix-domain socket lets a second start knock on the running instance. open binds it
 * and watches it on the event loop, each accepted connection triggers on_raise, and close
 * unwatches it and removes the file. raise_running_instance only has to connect.
 */
#include "app/raise_channel.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavox {

namespace {

constexpr const char* kSocketFile = "kavox.sock";

sockaddr_un socket_address() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size minus one bytes into a zeroed address keeps sun_path terminated.
    std::strncpy(address.sun_path, kSocketFile, sizeof address.sun_path - 1);
    return address;
}

} // namespace

RaiseChannel::~RaiseChannel() {
    close();
}

bool RaiseChannel::open(EventLoop& loop, std::function<void()> on_raise) {
    close();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    sockaddr_un address = socket_address();
    ::unlink(kSocketFile);
    // Only this user may knock; the working directory is private as well.
    mode_t old_mask = ::umask(0077);
    // The umask 0077 makes bind create the socket file without group or other permissions; the old
    // mask is restored at once.
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd.get(), 4) != 0)
        return false;
    fd_ = std::move(fd);
    loop_ = &loop;
    on_raise_ = std::move(on_raise);
    loop.watch_fd(fd_.get(), true, false, [this](int, bool, bool) { accept_pending(); });
    return true;
}

void RaiseChannel::accept_pending() {
    // The loop drains every pending knock on one readiness call, until accept4 fails; each knock's
    // descriptor closes as its iteration ends.
    for (;;) {
        UniqueFd knock(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!knock.valid())
            return;
        if (on_raise_)
            on_raise_();
    }
}

void RaiseChannel::close() {
    if (!fd_.valid())
        return;
    // The descriptor is unwatched before it is closed, so the loop never keeps a stale number.
    loop_->unwatch_fd(fd_.get());
    fd_.reset();
    ::unlink(kSocketFile);
    loop_ = nullptr;
}

bool RaiseChannel::raise_running_instance() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    sockaddr_un address = socket_address();
    // A successful connect is the whole message; nothing is sent.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

} // namespace kavox
