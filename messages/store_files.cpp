/*
 * Wraps the POSIX calls the message store uses to list, create, move, copy, write, read and delete
 * its files. Type checks use lstat or the listing's own entry type, and opens add O_NOFOLLOW, so a
 * symbolic link never passes as a file or folder. Steps that create or rename an entry then fsync
 * the folder that holds the new name, so the name survives a crash. New files are created with
 * O_EXCL and mode 0600, and they are unlinked again if writing or flushing fails.
 */
#include "messages/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/fd_io.h"
#include "core/unique_fd.h"
#include "values/value_file.h"

namespace kavox {

namespace {

// These are the type bits of the entry itself, because lstat does not follow a link. A path that
// cannot be read gives 0, which matches no type.
int lstat_mode(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & S_IFMT) : 0;
}

// A name without a slash lives in the working directory, so its folder is "."; "a/b" gives "a".
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Flushing the folder makes a new or renamed entry in it durable. If the folder cannot be opened,
// the flush is skipped and the caller still sees success.
void sync_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// An empty ending matches every name.
bool ends_with(std::string_view name, std::string_view ending) {
    return name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// The entry's type as the listing gives it (a link is a link, never what it points to);
// looked up only on a file system that leaves it out.
int mode_of(const dirent& e, const std::string& folder) {
    switch (e.d_type) {
    case DT_REG:
        return S_IFREG;
    case DT_DIR:
        return S_IFDIR;
    case DT_UNKNOWN:
        return lstat_mode(folder + "/" + e.d_name);
    // Links, sockets and other types give 0, which matches neither S_IFREG nor S_IFDIR, so
    // listings skip them.
    default:
        return 0;
    }
}

std::vector<std::string> entries_of(const std::string& folder, std::string_view ending, int mode) {
    std::vector<std::string> names;
    // The folder must itself be a plain folder and not a link to one; otherwise the listing is
    // empty.
    if (!is_plain_folder(folder))
        return names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || !ends_with(name, ending))
            continue;
        if (mode_of(*e, folder) == mode)
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    // readdir returns entries in no set order, so the names are sorted to give the same order on
    // every call.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool is_plain_folder(const std::string& path) {
    return lstat_mode(path) == S_IFDIR;
}

bool is_plain_file(const std::string& path) {
    return lstat_mode(path) == S_IFREG;
}

bool make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) {
        sync_folder(parent_of(path));
        return true;
    }
    // mkdir failed, but the call still succeeds when the name is already a real folder. A file or
    // a link by that name gives false.
    return errno == EEXIST && is_plain_folder(path);
}

std::vector<std::string> files_in(const std::string& folder, std::string_view ending) {
    return entries_of(folder, ending, S_IFREG);
}

std::vector<std::string> folders_in(const std::string& folder, std::string_view ending) {
    return entries_of(folder, ending, S_IFDIR);
}

bool move_file(const std::string& from, const std::string& to) {
    if (!is_plain_file(from) || ::rename(from.c_str(), to.c_str()) != 0)
        return false;
    sync_folder(parent_of(to));
    // A rename across folders changes two directories, so both are flushed; within one folder a
    // single flush covers it.
    if (parent_of(to) != parent_of(from))
        sync_folder(parent_of(from));
    return true;
}

bool move_folder(const std::string& from, const std::string& to) {
    if (!is_plain_folder(from) || ::rename(from.c_str(), to.c_str()) != 0)
        return false;
    sync_folder(parent_of(to));
    return true;
}

bool remove_file(const std::string& path) {
    return is_plain_file(path) && ::unlink(path.c_str()) == 0;
}

bool remove_folder(const std::string& folder) {
    if (!is_plain_folder(folder))
        return false;
    // Only regular files are removed. A subfolder or link is left in place, which makes rmdir fail
    // and the call return false.
    for (const std::string& name : files_in(folder))
        remove_file(folder + "/" + name);
    return ::rmdir(folder.c_str()) == 0;
}

bool copy_file_new(const std::string& from, const std::string& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // The type is checked on the opened descriptor, so the file that was checked is the one that
    // is read.
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_EXCL makes creation fail when the target exists, even as a link.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_exactly(out.get(), buffer, static_cast<size_t>(n));
        if (!ok)
            break;
    }
    // The copy counts only once its data has been flushed to disk. On any failure the partial
    // target is unlinked.
    ok = ok && ::fsync(out.get()) == 0;
    if (!ok) {
        ::unlink(to.c_str());
        return false;
    }
    sync_folder(parent_of(to));
    return true;
}

bool write_file_new(const std::string& path, std::string_view bytes) {
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    if (!write_exactly(out.get(), bytes.data(), bytes.size()) || ::fsync(out.get()) != 0) {
        ::unlink(path.c_str());
        return false;
    }
    sync_folder(parent_of(path));
    return true;
}

std::optional<std::string> read_plain_file(const std::string& path, size_t max_bytes) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    // The size is checked on the open descriptor, so an oversized file is rejected before any byte
    // is read.
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > max_bytes)
        return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
        // The file may grow while it is read.
        if (bytes.size() > max_bytes)
            return std::nullopt;
    }
}

bool load_plain_value(vc& target, const std::string& path) {
    // Only a return of exactly 1 from load_value_file counts as a successful load.
    return is_plain_file(path) && load_value_file(target, path) == 1;
}

} // namespace kavox
