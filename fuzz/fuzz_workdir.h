#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kavox::fuzzing {

// A fresh folder under the temporary directory, removed with everything in it when the
// process ends. For harnesses whose code writes files.
inline std::filesystem::path make_fuzz_workdir() {
    static std::filesystem::path root;
    std::string pattern = (std::filesystem::temp_directory_path() / "kavox-fuzz-XXXXXX");
    if (!mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return root;
}

} // namespace kavox::fuzzing
