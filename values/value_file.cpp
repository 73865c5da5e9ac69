#include "values/value_file.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/kt_log.h"
#include "values/vc_file.h"

namespace kavox {

namespace {

constexpr long kFileBufferSize = 2048;
constexpr int kModeReadUntranslated = 9;
constexpr int kModeWriteUntranslated = 10;

// Failures come back as return codes; the routines decide themselves what to do.
int keep_going(const char*, const char*, const char*) {
    return 1;
}

// Makes the rename itself durable.
void sync_directory_of(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(name).parent_path();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

std::atomic<unsigned long> saves{0};

} // namespace

unsigned long value_file_saves() {
    return saves.load(std::memory_order_relaxed);
}

int save_value_file(const vc& value, const std::string& name, bool secret) {
    std::string temp = name + ".tmp";
    VcFile file(keep_going);
    if (!file.open(temp, kModeWriteUntranslated))
        return 0;
    // Narrowed while the file is still empty, so the secret is never readable by others.
    bool narrowed = !secret || ::chmod(temp.c_str(), 0600) == 0;
    bool ok = false;
    {
        vcxstream out(&file, nullptr, kFileBufferSize, 1);
        if (narrowed && out.open(vcxstream::kWrite, false)) {
            ok = vc_transfer_out(value, out) >= 0 && out.close(vcxstream::kCloseNormal);
            if (!ok)
                out.close(vcxstream::kCloseDiscard);
        }
    }
    ok = ok && file.sync();
    ok = file.close() && ok;
    if (ok && std::rename(temp.c_str(), name.c_str()) == 0) {
        sync_directory_of(name);
        saves.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    std::remove(temp.c_str());
    return 0;
}

int load_value_file(vc& target, const std::string& name, const ValueReadOptions& options) {
    VcFile file(keep_going);
    if (!file.open(name, kModeReadUntranslated))
        return 0;
    long rc = -1;
    {
        vcxstream in(&file, nullptr, kFileBufferSize, 1);
        if (in.open(vcxstream::kRead, false)) {
            rc = vc_transfer_in(target, in, options);
            in.close(vcxstream::kCloseNormal);
        }
    }
    file.close();
    if (rc > 0)
        return 1;
    // A damaged file is kept aside for a person to look at; defaults replace it.
    if (rc == -2) {
        std::string aside = name + ".bad";
        if (std::rename(name.c_str(), aside.c_str()) == 0)
            core_log().write("unreadable file ", name.c_str(), " moved aside\n");
    }
    return 0;
}

} // namespace kavox
