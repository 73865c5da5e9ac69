#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavox {

// What a recording held, as written out.
struct RecordingFiles {
    std::string sound; // empty when the recording has no sound
    std::vector<std::string> pictures;
    uint64_t samples = 0;
};

// How sound buffers find their place: by their sequence numbers, or, for senders whose
// counters cannot be trusted, by the time stamps of their records (80 ms a buffer).
enum class RecordingTiming { counters, stamps };

// Writes the sound of a recorded attachment as BASE.wav (8000 samples/s, 16-bit mono) and
// each of its pictures as BASE-NNNNN.ppm, never over an existing file. A sound buffer whose
// place is taken (a repeat) or passed is dropped, and a lost one becomes silence. A damaged
// record ends the recording, as it ends playback. False, with `error`, when a file could not
// be written or the recording could not be read at all.
bool export_recording(const std::string& path, const std::string& base, RecordingTiming timing,
                      RecordingFiles& out, std::string& error);

} // namespace kavox
