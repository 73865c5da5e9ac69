/*
 * Finds the folder of shipped files and copies any of them missing from the working directory, one
 * by one, logging those that fail.
 */
#include "app/shipped_data.h"

#include <cstdlib>
#include <filesystem>

#include "core/kt_log.h"

namespace kavox {

namespace {
// "eg.prv" carries the signature group; every identity gives it a fresh exponent.
constexpr const char* kShippedFiles[] = {"poli",     "chimp.pgm",  "zap.wav",  "ringin.wav",
                                         "over.wav", "discon.wav", "kavox.dh", "eg.prv"};
} // namespace

std::string shipped_data_dir() {
    // An empty KAVOX_DATA_DIR counts as unset.
    if (const char* dir = std::getenv("KAVOX_DATA_DIR"); dir && *dir)
        return dir;
    return KAVOX_DATA_DIR;
}

void copy_missing_shipped_files(const std::string& data_dir) {
    namespace fs = std::filesystem;
    for (const char* name : kShippedFiles) {
        fs::path source = fs::path(data_dir) / name;
        std::error_code ec;
        // Errors land in ec instead of throwing; a name already present or a missing source file
        // is skipped, and skip_existing covers a file appearing in between.
        if (fs::exists(name, ec) || !fs::is_regular_file(source, ec))
            continue;
        if (!fs::copy_file(source, name, fs::copy_options::skip_existing, ec))
            core_log().write("can't copy shipped file ", name, "\n");
    }
}

} // namespace kavox
