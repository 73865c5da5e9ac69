#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace kavox::fuzzing {

// A fresh folder, removed with everything in it when the process ends. For harnesses whose
// code writes files. It lies on the memory file system when there is one: the code under
// test flushes every file it writes, and on a disk that flush is the cost of an input.
inline std::filesystem::path make_fuzz_workdir() {
    static std::filesystem::path root;
    std::error_code no_shm;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", no_shm)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = base / "kavox-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return root;
}

// The entries of a folder once its set-up is done. Restoring removes what inputs added and
// empties the set-up's own folders, so that every input starts from the same files: what one
// input leaves behind can neither slow the next nor make a crash depend on the inputs before
// it. The set-up's files and links stay as they are, so they must be ones no input changes.
// The folder and the set-up's folders are watched, so an input that changed nothing in them
// costs no restoring.
class FolderFixture {
public:
    explicit FolderFixture(std::filesystem::path folder)
        : folder_(std::move(folder)), watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (watch_ < 0)
            std::abort();
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.is_directory() && !entry.is_symlink())
                folders_.insert(entry.path().filename());
            else
                others_.insert(entry.path().filename());
        watch_all();
    }
    FolderFixture(const FolderFixture&) = delete;
    FolderFixture& operator=(const FolderFixture&) = delete;
    ~FolderFixture() { ::close(watch_); }

    // Whether anything was made, removed, renamed or written in the watched folders since the
    // set-up or the last restoring.
    bool changed() const {
        alignas(inotify_event) char events[4096];
        while (::read(watch_, events, sizeof events) > 0)
            changed_ = true;
        return changed_;
    }

    void restore() const {
        std::set<std::filesystem::path> missing = folders_;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            std::filesystem::path name = entry.path().filename();
            if (missing.count(name) && entry.is_directory() && !entry.is_symlink()) {
                missing.erase(name);
                for (const auto& inner : std::filesystem::directory_iterator(entry.path()))
                    std::filesystem::remove_all(inner.path());
            } else if (!others_.count(name)) {
                std::filesystem::remove_all(entry.path());
            }
        }
        for (const std::filesystem::path& name : missing)
            std::filesystem::create_directory(folder_ / name);
        // A folder made again is a new one to watch; the restoring's own events go unread.
        if (!missing.empty())
            watch_all();
        changed();
        changed_ = false;
    }

private:
    void watch_all() const {
        constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF;
        if (inotify_add_watch(watch_, folder_.c_str(), kEvents) < 0)
            std::abort();
        for (const std::filesystem::path& name : folders_)
            if (inotify_add_watch(watch_, (folder_ / name).c_str(), kEvents) < 0)
                std::abort();
    }

    std::filesystem::path folder_;
    int watch_;
    mutable bool changed_ = false;
    std::set<std::filesystem::path> folders_, others_;
};

} // namespace kavox::fuzzing
