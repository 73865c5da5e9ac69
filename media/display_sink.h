#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/image_plane.h"

namespace kavox {

// Something that shows pictures: a video panel, or a recorder in tests and tools. Pictures are
// grey (one channel) or B, G, R (three), bottom row first.
class DisplaySink {
public:
    virtual ~DisplaySink() = default;
    virtual void show(const ImagePlane& picture) = 0;
};

// Sinks by display id; the window layer registers its panels here.
class DisplayRegistry {
public:
    void add(int id, DisplaySink* sink) { sinks_[id] = sink; }
    void remove(int id) { sinks_.erase(id); }
    DisplaySink* find(int id) const {
        auto it = sinks_.find(id);
        return it == sinks_.end() ? nullptr : it->second;
    }

private:
    std::map<int, DisplaySink*> sinks_;
};

// Writes a grey or B, G, R picture (bottom row first) as a binary PPM, top row first.
bool write_picture_ppm(const ImagePlane& picture, const std::string& path);

// Keeps the last picture shown; can write it as a binary PPM, top row first.
class RecordingSink : public DisplaySink {
public:
    void show(const ImagePlane& picture) override {
        last_ = picture;
        ++count_;
    }
    const ImagePlane& last() const { return last_; }
    int count() const { return count_; }
    bool write_ppm(const std::string& path) const;

private:
    ImagePlane last_;
    int count_ = 0;
};

// Display ids and drawing shared by coders (preview) and decoders.
class KtCodec {
public:
    using DisplayHook = std::function<void(int id, int width, int height)>;

    void attach_displays(const DisplayRegistry* registry) { registry_ = registry; }
    void set_display_id(int id) { display_id_ = id; }
    int display_id() const { return display_id_; }
    std::vector<int>& further_display_ids() { return further_ids_; }
    void set_display_hook(DisplayHook hook) { hook_ = std::move(hook); }
    bool is_busy() const { return busy_; }
    // True when a sink is registered under the own id or a further one.
    bool has_displays() const;

protected:
    // Shows the picture under the own id and every further id that has a sink.
    void show_on_displays(const ImagePlane& picture) const;

    bool busy_ = false;

private:
    const DisplayRegistry* registry_ = nullptr;
    int display_id_ = 0;
    std::vector<int> further_ids_;
    DisplayHook hook_;
};

} // namespace kavox
