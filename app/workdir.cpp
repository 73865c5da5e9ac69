/*
 * Picks the program's working directory and enters it. default_workdir prefers XDG_DATA_HOME, then
 * HOME, then the current directory when both are unset or empty. enter_workdir creates the
 * directory with mode 0700 and makes it the process's current directory.
 */
#include "app/workdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kavox {

std::string default_workdir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/kavox";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/kavox";
}

bool enter_workdir(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::path path(dir);
    // Errors on the parents are dropped into ec; the mkdir below reports the real failure.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // An existing directory is accepted as it is, and its mode is left unchanged.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "can't create " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (::chdir(dir.c_str()) != 0) {
        error = "can't enter " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace kavox
