/*
 * Helpers that find audio fixtures under the source tree, load one as WAV audio (throwing with the
 * fixture name and the reader's error if it fails), and read a whole file's bytes into a string.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/audio_wav.h"

namespace kavox::test {

// Fixtures live beside the tests; each test runs in its own temporary directory.
inline std::string audio_fixture(const char* name) {
    return (std::filesystem::path(KAVOX_SOURCE_DIR) / "tests" / "media" / "data" / "audio" / name)
        .string();
}

inline WavAudio load_audio_fixture(const char* name) {
    WavAudio wav;
    std::string error;
    if (!read_wav_file(audio_fixture(name), wav, error))
        throw std::runtime_error(std::string(name) + ": " + error);
    return wav;
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace kavox::test
