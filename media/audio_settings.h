#pragma once

#include <optional>
#include <string_view>

namespace kavox {

constexpr int kMaxPlayoutSlots = 200;

// Playout slots for the audio delay text (seconds): delay × 1000 / 80, truncated; absent when
// the text is not a number or the result lies outside 0 to 200 (the depth is then left as it
// is). 0 stands for one slot.
std::optional<int> audio_delay_slots(std::string_view delay_seconds);

// The squelch level (0 to 200) from its text; 0 (off) when the text is not a number.
int squelch_level(std::string_view text);

} // namespace kavox
