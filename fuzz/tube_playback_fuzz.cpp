#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/clock.h"
#include "net/file_tube.h"
#include "net/slippy_tube.h"

// Plays arbitrary file bytes through a recording player on a fake clock. The first byte
// picks the player and its timing flags. Playback must reach its hang-up within a bounded
// clock time, whatever the file holds.
namespace {

using namespace kavox;

// The clock moves 10 s after a tick that gave frames and twice the last step after one
// that gave none, up to an hour: at a fixed 10 s step half the corpus took 250 ticks or
// more, nearly all idle (a stamp the player clamps to an hour ahead is common).
constexpr uint32_t kFirstStepMs = 10000;
constexpr uint32_t kLongestStepMs = 3600 * 1000;
constexpr uint64_t kMaxPlaybackMs = 100000ull * kFirstStepMs;

std::unique_ptr<FileTube> make_player(std::FILE* file, uint8_t selector) {
    if (!(selector & 1))
        return std::make_unique<FileTube>(file, true, FileTube::Mode::play);
    auto tube = std::make_unique<SlippyTube>(file, true, FileTube::Mode::play);
    tube->set_timing_flags(selector & 2, selector & 4);
    tube->set_channel_offset(0, (selector & 8) ? 20000 : 0);
    tube->set_frame_limit((selector & 16) ? 3 : -1);
    return tube;
}

// Takes every frame the player has ready; whether there was one.
bool drain(FileTube& tube) {
    for (bool any = false;; any = true) {
        std::string payload;
        uint8_t channel_byte = 0;
        uint32_t user = 0, trailer = 1;
        if (tube.has_mm_frame()) {
            tube.recv_mm(payload, channel_byte, user, 4, trailer);
            continue;
        }
        bool took = false;
        for (int c : {2, 3})
            if (tube.has_data(c))
                took = tube.get_mm(c, payload, channel_byte, user, 4, trailer) == 1;
        if (!took)
            return any;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file)
        return 0;
    ManualClock clock(0xfffff000u - data[0]); // near the wrap
    ScopedClock scoped(clock);
    std::unique_ptr<FileTube> tube = make_player(file, data[0]);
    tube->set_end_delay(100);
    uint32_t step = kFirstStepMs;
    for (uint64_t elapsed = 0; elapsed < kMaxPlaybackMs; elapsed += step) {
        tube->tick();
        bool gave = drain(*tube);
        if (tube->has_control())
            return 0;
        step = gave ? kFirstStepMs : std::min(2 * step, kLongestStepMs);
        clock.advance(step);
    }
    std::abort(); // playback never ended
}
