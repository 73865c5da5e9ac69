#pragma once

#include <optional>
#include <string>
#include <vector>

#include "media/image_plane.h"
#include "media/vid_aquire.h"

namespace kavox {

class RawFilesXfer;

// A file-name pattern with exactly one integer field ("%d", "%5d", "%05d"); "%%" is a percent.
struct FilePattern {
    std::string prefix, suffix;
    int width = 0;
    bool zero_pad = false;

    // Absent for anything else; the pattern is never handed to printf.
    static std::optional<FilePattern> parse(const std::string& pattern);
    std::string name(int number) const;
};

inline constexpr const char* kBadPatternText =
    "bad file pattern: use exactly one number field such as %d or %03d";

// Plays picture files in an endless loop as B, G, R pictures (flags 0x204).
class FileAcquire : public VidAquire {
public:
    static constexpr std::size_t kMaxFiles = 100000;
    static constexpr std::size_t kMaxPreloadBytes = 256u << 20;

    explicit FileAcquire(const RawFilesXfer& settings);

    void flush() override {}
    int start() override;
    void stop() override {}
    int has_frame() override { return files_.empty() ? 0 : 1; }
    int get_frame(VideoFrame& frame) override;
    int is_live_device() const override { return 0; }

    const std::vector<std::string>& files() const { return files_; }

private:
    bool build_list();
    bool read(std::size_t index, ImagePlane& picture, std::string& error) const;

    bool use_list_;
    bool preload_;
    std::string list_file_;
    std::string pattern_;
    std::vector<std::string> files_;
    std::vector<ImagePlane> preloaded_;
    std::size_t next_ = 0;
};

} // namespace kavox
