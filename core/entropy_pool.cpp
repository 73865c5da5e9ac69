/*
 * Keeps a 20-byte SHA-1 pool that each mix replaces with the hash of the old pool followed by the
 * new bytes. The pool is created on first use from clock, host and operating-system inputs. Window
 * messages drive it, first through a counted gathering phase and then through periodic mixing and
 * saving on timers. Persistence and progress leave only through the on_save and on_progress
 * callbacks.
 */
#include "core/entropy_pool.h"

#include <cryptopp/sha.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/service_slot.h"

namespace kavox {

namespace {

constexpr uint32_t kMixIntervalMs = 1000;
constexpr uint32_t kSaveIntervalMs = 15000;
constexpr size_t kOsRandomBytes = 32;

void append_bytes(std::string& out, const void* bytes, size_t n) {
    out.append(static_cast<const char*>(bytes), n);
}

// The host name and every address its lookup lists.
void append_host_record(std::string& out) {
    char name[256] = {};
    // The buffer is zeroed and the length leaves its last byte out, so the name stays
    // NUL-terminated even when truncated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return;
    out += name;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, nullptr, &found) != 0)
        return;
    for (addrinfo* a = found; a; a = a->ai_next)
        append_bytes(out, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
}

void append_os_randomness(std::string& out) {
    uint8_t bytes[kOsRandomBytes];
    // A short or failed read adds nothing rather than a partial buffer.
    if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes))
        append_bytes(out, bytes, sizeof bytes);
}

} // namespace

EntropyPool::Digest sha1_digest(const void* bytes, size_t n) {
    EntropyPool::Digest digest;
    CryptoPP::SHA1().CalculateDigest(digest.data(), static_cast<const CryptoPP::byte*>(bytes), n);
    return digest;
}

EntropyPool& entropy_pool() {
    return ServiceSlot<EntropyPool>::get("entropy pool");
}

void EntropyPool::seed() {
    std::string material;
    int r = std::rand();
    uint32_t now = ms_now();
    std::time_t calendar = std::time(nullptr);
    append_bytes(material, &r, sizeof r);
    append_bytes(material, &now, sizeof now);
    append_bytes(material, &calendar, sizeof calendar);
    append_host_record(material);
    append_os_randomness(material);
    pool_ = sha1_digest(material.data(), material.size());
    save();
}

void EntropyPool::mix(const void* bytes, size_t n) {
    // Mixing before any pool exists seeds first, and seeding also calls save.
    if (!pool_)
        seed();
    std::string material(reinterpret_cast<const char*>(pool_->data()), pool_->size());
    append_bytes(material, bytes, n);
    pool_ = sha1_digest(material.data(), material.size());
}

void EntropyPool::mix_clock() {
    uint32_t now = ms_now();
    mix(&now, sizeof now);
}

void EntropyPool::mix_os_randomness() {
    std::string bytes;
    append_os_randomness(bytes);
    // If getrandom fails, this still rehashes the pool, with no new bytes.
    mix(bytes.data(), bytes.size());
}

void EntropyPool::save() {
    if (pool_ && on_save)
        on_save(*pool_);
}

void EntropyPool::on_window_message(const uint8_t (&record)[kWindowMessageBytes]) {
    if (countdown_ > 0) {
        --countdown_;
        mix(record, sizeof record);
        if (countdown_ == 0)
            save();
        // Progress uses integer division. With 750 to gather, countdown 749 gives 100 - 74900/750
        // = 100 - 99 = 1, and countdown 0 gives 100.
        if (on_progress)
            on_progress(100 - countdown_ * 100 / kGatherCount);
        return;
    }
    // The timers start on the first message after gathering, or on the first message at all when
    // no gathering phase was started.
    if (!periodic_started_)
        start_periodic_timers();
    // A periodic timer reports once per expiry; asking clears it for the next period.
    if (mix_timer_.poll() && mix_timer_.is_expired())
        mix(record, sizeof record);
    if (save_timer_.poll() && save_timer_.is_expired())
        save();
}

void EntropyPool::start_periodic_timers() {
    periodic_started_ = true;
    mix_timer_.start_periodic(kMixIntervalMs);
    save_timer_.start_periodic(kSaveIntervalMs);
}

} // namespace kavox
