/*
 * Serves picture files as video frames in an endless loop, taken either from a list file or by
 * numbering a file-name pattern. `start` rebuilds the list, resets the position and, when
 * preloading, reads every picture up front; it must run before `get_frame`. On any failure the
 * list is left empty, so `has_frame` reports 0 and `get_frame` returns 0. Each frame carries the
 * B, G, R picture and its Y, Cb, Cr planes.
 */
#include "media/raw_file_source.h"

#include <filesystem>
#include <fstream>

#include "core/kt_log.h"
#include "media/frame_converter.h"
#include "media/picture_reader.h"
#include "values/settings_records.h"

namespace kavox {

namespace {

// List lines longer than this are cut before the file check.
constexpr std::size_t kMaxListLine = 255;
constexpr int kMaxFieldWidth = 20;

bool is_file(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
}

} // namespace

// Characters go to `prefix` until the field and to `suffix` after it. "img%03d.ppm" gives prefix
// "img", zero padding, width 3 and suffix ".ppm"; a second field, a width above 20, a lone
// trailing '%' or no field at all gives nothing.
std::optional<FilePattern> FilePattern::parse(const std::string& pattern) {
    FilePattern p;
    bool have_field = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::string& out = have_field ? p.suffix : p.prefix;
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (++i < pattern.size() && pattern[i] == '%') {
            out += '%';
            continue;
        }
        if (have_field)
            return std::nullopt;
        if (i < pattern.size() && pattern[i] == '0') {
            p.zero_pad = true;
            ++i;
        }
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            p.width = p.width * 10 + (pattern[i] - '0');
            if (p.width > kMaxFieldWidth)
                return std::nullopt;
            ++i;
        }
        if (i >= pattern.size() || pattern[i] != 'd')
            return std::nullopt;
        have_field = true;
    }
    if (!have_field)
        return std::nullopt;
    return p;
}

// Padding only widens: with width 3, 7 becomes "007" but 1234 stays "1234".
std::string FilePattern::name(int number) const {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), zero_pad ? '0' : ' ');
    return prefix + digits + suffix;
}

FileAcquire::FileAcquire(const RawFilesXfer& settings)
    : use_list_(settings.use_list_of_files), preload_(settings.preload),
      list_file_(settings.raw_files_list), pattern_(settings.raw_files_pattern) {}

// In list mode every non-blank line must name a regular file, or the whole list is rejected;
// trailing CR is stripped so lists with CRLF line ends work.
bool FileAcquire::build_list() {
    files_.clear();
    if (use_list_) {
        std::ifstream in(list_file_);
        if (list_file_.empty() || !in) {
            set_error("can't open list of files");
            return false;
        }
        std::string line;
        while (files_.size() < kMaxFiles && std::getline(in, line)) {
            if (line.size() > kMaxListLine)
                line.resize(kMaxListLine);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            if (line.empty())
                continue;
            if (!is_file(line)) {
                set_error("can't open file " + line);
                files_.clear();
                return false;
            }
            files_.push_back(line);
        }
    } else {
        std::optional<FilePattern> pattern = FilePattern::parse(pattern_);
        if (!pattern) {
            set_error(kBadPatternText);
            return false;
        }
        // Numbering starts at 0 and stops at the first missing name, so with files 0, 1 and 3 only
        // 0 and 1 are used.
        for (int n = 0; files_.size() < kMaxFiles; ++n) {
            std::string name = pattern->name(n);
            if (!is_file(name))
                break;
            files_.push_back(name);
        }
    }
    if (files_.empty()) {
        set_error("no files to read? check your file specs");
        return false;
    }
    return true;
}

// Pictures larger than the source limits keep their top left part rather than failing.
bool FileAcquire::read(std::size_t index, ImagePlane& picture, std::string& error) const {
    PictureLimits limits{3, kMaxSourceWidth, kMaxSourceHeight};
    if (read_picture_file(files_[index], limits, picture, error))
        return true;
    error = "can't read picture " + files_[index] + ": " + error;
    return false;
}

int FileAcquire::start() {
    preloaded_.clear();
    next_ = 0;
    if (!build_list())
        return 0;
    if (!preload_)
        return 1;
    // `total` counts decoded pixel bytes; passing the cap, or any unreadable file, discards the
    // whole preload and the list.
    std::size_t total = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        ImagePlane picture;
        std::string error;
        if (!read(i, picture, error)) {
            set_error(error);
            break;
        }
        total += picture.pixels.size();
        if (total > kMaxPreloadBytes) {
            set_error("too many pictures to preload; switch preload off");
            break;
        }
        preloaded_.push_back(std::move(picture));
    }
    if (preloaded_.size() == files_.size())
        return 1;
    preloaded_.clear();
    files_.clear();
    return 0;
}

// Tries each file at most once per call, moving `next_` first so a failing file is skipped next
// time too. An unreadable file is logged and skipped; 0 comes back only when none can be read or
// the list is empty, which also keeps the modulo away from zero.
int FileAcquire::get_frame(VideoFrame& frame) {
    for (std::size_t tries = 0; tries < files_.size(); ++tries) {
        std::size_t index = next_;
        next_ = (next_ + 1) % files_.size();
        ImagePlane picture;
        std::string error;
        if (preload_) {
            // A copy, so the preloaded picture is still there on the next loop.
            picture = preloaded_[index];
        } else if (!read(index, picture, error)) {
            set_error(error);
            core_log().write("fileaq: ", error.c_str(), "\n");
            continue;
        }
        frame = VideoFrame{};
        frame.width = picture.width;
        frame.height = picture.height;
        frame.flags = kFmtRgb24 | kFmtColor;
        rgb_to_ycbcr(picture, frame.y, frame.cb, frame.cr);
        frame.rgb = std::move(picture);
        return 1;
    }
    return 0;
}

} // namespace kavox
