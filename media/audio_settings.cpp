/*
 * Turns the text of two audio settings into numbers, rejecting input that is not numeric.
 */
#include "media/audio_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "media/audio_format.h"

namespace kavox {

namespace {

// Only leading spaces are skipped; from_chars reads up to the first character that is not part of
// a number, so "0.4s" gives 0.4.
std::optional<double> number_of(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

std::optional<int> audio_delay_slots(std::string_view delay_seconds) {
    auto seconds = number_of(delay_seconds);
    if (!seconds)
        return std::nullopt;
    // For example, "0.4" gives 400 ms divided by 80 ms per slot, which is 5 slots; "0.45"
    // truncates 5.625 to 5.
    double slots = std::trunc(*seconds * 1000 / kAudioBufferMs);
    if (slots < 0 || slots > kMaxPlayoutSlots)
        return std::nullopt;
    return static_cast<int>(slots);
}

int squelch_level(std::string_view text) {
    auto v = number_of(text);
    if (!v)
        return 0;
    // The value is clamped before truncation, so "150.7" gives 150 and "-3" gives 0.
    return static_cast<int>(std::clamp(*v, 0.0, 200.0));
}

} // namespace kavox
