/*
 * Stages a received file in a private directory and publishes it under its final name only when it
 * is whole; it also reads files that are being sent. IncomingFile is used as create, any number of
 * write calls, then commit, and its destructor deletes the temporary file unless commit published
 * it. OutgoingFile hands out successive reads from one open descriptor.
 */
#include "call/transfer_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/fd_io.h"

namespace kavox {

namespace {

constexpr size_t kCompareBlockBytes = 64 * 1024;

// True when both are regular files (never followed through a link) with the same bytes.
bool same_contents(const std::string& a, const std::string& b) {
    // O_NOFOLLOW makes a symbolic link at either path fail the open, and with it the comparison.
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat sa {};
    struct stat sb {};
    if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> ba(kCompareBlockBytes), bb(kCompareBlockBytes);
    // Compared in 64 KiB steps: a pair of 100 KiB files is read as 64 KiB, then 36 KiB.
    for (off_t left = sa.st_size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<off_t>(left, kCompareBlockBytes));
        if (!read_exactly(fa.get(), ba.data(), n) || !read_exactly(fb.get(), bb.data(), n) ||
            std::memcmp(ba.data(), bb.data(), n) != 0)
            return false;
        left -= static_cast<off_t>(n);
    }
    return true;
}

} // namespace

IncomingFile::IncomingFile(UniqueFd fd, std::string temp, std::string name)
    : fd_(std::move(fd)), temp_(std::move(temp)), name_(std::move(name)) {}

std::unique_ptr<IncomingFile> IncomingFile::create(const std::string& name, int64_t size) {
    struct stat st {};
    if (name.empty())
        return nullptr;
    // A regular file of that name and size may hold these very bytes (see commit); nothing
    // else may stand there, and the sender hears of the refusal at once.
    if (::lstat(name.c_str(), &st) == 0 ? !S_ISREG(st.st_mode) || st.st_size != size
                                        : errno != ENOENT)
        return nullptr;
    if (::mkdir(kInProgressDir, 0700) != 0 && errno != EEXIST)
        return nullptr;
    std::string temp = std::string(kInProgressDir) + "/xfer-XXXXXX";
    // mkstemp creates the file exclusively (O_EXCL) with mode 0600.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<IncomingFile>(new IncomingFile(UniqueFd(fd), temp, name));
}

IncomingFile::~IncomingFile() {
    if (!committed_)
        ::unlink(temp_.c_str());
}

bool IncomingFile::write(std::string_view bytes) {
    return fd_.valid() && write_exactly(fd_.get(), bytes.data(), bytes.size());
}

IncomingFile::Commit IncomingFile::commit() {
    // fsync comes before link so the bytes are on disk before the name can show them.
    if (!fd_.valid() || ::fsync(fd_.get()) != 0)
        return Commit::failed;
    fd_.reset();
    // link() never replaces: a file that stands under the name stays as it was.
    if (::link(temp_.c_str(), name_.c_str()) != 0) {
        if (errno != EEXIST)
            return Commit::failed;
        if (!same_contents(temp_, name_))
            return Commit::exists;
    }
    // Set before the unlink so the destructor does not unlink again. After exists or failed,
    // committed_ stays false and the destructor removes the temporary file.
    committed_ = true;
    ::unlink(temp_.c_str());
    return Commit::done;
}

std::optional<int64_t> regular_file_size(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file reports that file's size.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

std::unique_ptr<OutgoingFile> OutgoingFile::open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    return std::unique_ptr<OutgoingFile>(
        new OutgoingFile(std::move(fd), static_cast<int64_t>(st.st_size)));
}

std::optional<std::string> OutgoingFile::read(size_t max) {
    std::string out(max, '\0');
    for (;;) {
        // A read may return fewer than max bytes; 0 at end of file yields an empty string, EINTR
        // retries, and any other error gives nullopt.
        ssize_t n = ::read(fd_.get(), out.data(), max);
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        if (errno != EINTR)
            return std::nullopt;
    }
}

} // namespace kavox
