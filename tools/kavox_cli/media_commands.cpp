/*
 * Registers the media test commands (snapshot, impair, cut) and a timer that reports per-call
 * media counters, and keeps command-line video input choices from outliving the run.
 * MediaOptionScope::apply saves the current video input and raw-file settings before changing
 * them, and restore writes them back only if apply got that far. On each tick the reporter walks
 * the channel list, emits "media" only when a call's counters changed, and emits "statistics"
 * lines for every medium the call uses.
 */
#include "tools/kavox_cli/media_commands.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "call/statistics.h"
#include "core/event_loop.h"
#include "media/display_sink.h"
#include "media/video_input.h"
#include "net/net_layer.h"
#include "tools/kavox_cli/call_commands.h"
#include "tools/kavox_cli/event_writer.h"
#include "values/settings.h"

namespace kavox::cli {

namespace {

constexpr uint32_t kReportMs = 2000;

// Looks the path up among the known capture devices and switches video input to that device's
// index; the first device with an equal path wins, and on no match the settings are left
// untouched.
bool select_capture_device(const std::string& path, std::string& error) {
    for (const CaptureDeviceInfo& d : media_state().capture_devices) {
        if (d.path == path) {
            settings().video_input.select(VideoSource::Vfw);
            settings().video_input.device_index = static_cast<std::uint8_t>(d.index);
            return true;
        }
    }
    error = "no video capture device " + path;
    return false;
}

void select_files(const std::string& files) {
    RawFilesXfer& r = settings().raw_files;
    // A '%' anywhere in the text makes it a file-name pattern; otherwise the whole text is stored
    // as a list of files, and the two flags are always set opposite to each other.
    bool pattern = files.find('%') != std::string::npos;
    r.use_pattern = pattern;
    r.use_list_of_files = !pattern;
    (pattern ? r.raw_files_pattern : r.raw_files_list) = files;
    settings().video_input.select(VideoSource::RawFiles);
}

struct Counts {
    // Every field starts at -1, so a channel's first report always differs from its freshly made
    // map entry and is emitted even when all counters are zero.
    int64_t pictures = -1, frames_sent = -1, audio_played = -1, frames_coded = -1, audio_sent = -1,
            audio_concealed = -1;
    bool operator==(const Counts&) const = default;
};

// What changed since the last report, per call.
class MediaReporter {
public:
    void report() {
        // Only connected calls that are not quick messages are reported; others keep whatever
        // counts were last stored for them.
        for (int id : channel_list().ids()) {
            MMChannel* c = channel_list().find(id);
            if (!c || c->state() != MMChannel::kConnected || c->quick_message())
                continue;
            report_counts(*c);
            report_statistics(*c);
        }
    }

private:
    void report_counts(MMChannel& c) {
        const CallMedia& m = c.media();
        // Frames coded come from the shared video source, not the call, so calls with the same
        // codec report the same number; vp8 calls read the vp8 counter, and with no source the
        // count is 0.
        VideoSourceChannel* source = channel_list().sources().video();
        int64_t coded = 0;
        if (source)
            coded = std::string_view(m.video_codec()) == "vp8" ? source->vp8_frames_coded()
                                                               : source->frames_coded();
        Counts now{m.video_decoder ? m.video_decoder->pictures() : 0,
                   m.frames_sent(),
                   m.audio_receiver ? m.audio_receiver->buffers_played() : 0,
                   coded,
                   m.audio_sent(),
                   m.audio_receiver ? m.audio_receiver->buffers_concealed() : 0};
        Counts& last = counts_[c.id()];
        if (now == last)
            return;
        last = now;
        emit_event("media", {{"channel", c.id()},
                             {"pictures", now.pictures},
                             {"frames_sent", now.frames_sent},
                             {"audio_played", now.audio_played},
                             {"frames_coded", now.frames_coded},
                             {"audio_sent", now.audio_sent},
                             {"audio_concealed", now.audio_concealed},
                             {"video_codec", m.video_codec()},
                             {"audio_codec", m.audio_codec()}});
    }

    void report_statistics(MMChannel& c) {
        struct Line {
            int mask;
            bool in_use;
        };
        // One line per medium in use: sending video needs a coder, receiving video a decoder,
        // audio either direction. Unlike the counts, these lines are emitted on every tick.
        const Line lines[] = {{kStatSendVideo, c.has_coder()},
                              {kStatRecvVideo, c.has_decoder()},
                              {kStatAudio, c.has_audio_in() || c.has_audio_out()}};
        for (const Line& l : lines)
            if (l.in_use)
                emit_event("statistics", {{"channel", c.id()}, {"text", c.statistics(l.mask)}});
    }

    std::map<int, Counts> counts_;
};

// Writes one picture as PPM to the last argument. "self" takes the local source's coded picture,
// an id takes that call's decoded picture, and with FILE alone the first call in channel-list
// order that has a decoder is used.
void snapshot(const CommandTable::Args& a) {
    const std::string& file = a.back();
    ImagePlane picture;
    if (a.size() == 2 && a[0] == "self") {
        VideoSourceChannel* source = channel_list().sources().video();
        if (!source || !source->coded_picture(picture)) {
            emit_event("error", {{"text", "no coded picture yet"}});
            return;
        }
    } else {
        MMChannel* c = nullptr;
        if (a.size() == 2) {
            if (!(c = channel_arg(a[0])))
                return;
        } else {
            for (int id : channel_list().ids())
                if (MMChannel* candidate = channel_list().find(id); candidate->has_decoder())
                    c = c ? c : candidate;
        }
        if (!c || !c->has_decoder() || c->media().video_decoder->picture().empty()) {
            emit_event("error", {{"text", "no decoded picture on that channel"}});
            return;
        }
        picture = c->media().video_decoder->picture();
    }
    if (!write_picture_ppm(picture, file)) {
        emit_event("error", {{"text", "can't write " + file}});
        return;
    }
    emit_event("snapshot", {{"file", file}, {"width", picture.width}, {"height", picture.height}});
}

std::optional<double> fraction(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Rejects text with no number, trailing characters or a value outside 0..1; a NaN fails both
    // comparisons too. "0.25" gives 0.25, while "1.5" and "0.2x" give nothing.
    if (end == text.c_str() || *end || !(v >= 0 && v <= 1))
        return std::nullopt;
    return v;
}

// impair LOSS [BURST_START [BURST_END]]: the datagram impairment from now on.
void impair(const CommandTable::Args& a) {
    // Starts from the current impairment so fields the arguments leave out keep their values.
    ImpairmentSettings s = net_layer().options().impairment;
    double* fields[] = {&s.loss, &s.burst_start, &s.burst_end};
    for (size_t i = 0; i < a.size(); ++i) {
        auto v = fraction(a[i]);
        // Only the third value, BURST_END, must be above zero; a zero LOSS or BURST_START is
        // accepted.
        if (!v || (i == 2 && *v == 0)) {
            emit_event("error",
                       {{"text", "impair takes fractions: LOSS [BURST_START [BURST_END]]"}});
            return;
        }
        *fields[i] = *v;
    }
    // Given LOSS alone, burst start is reset to 0 while burst end keeps its earlier value.
    if (a.size() < 2)
        s.burst_start = 0;
    net_layer().set_impairment(s);
    emit_event("impair",
               {{"loss", s.loss}, {"burst_start", s.burst_start}, {"burst_end", s.burst_end}});
}

// cut ID audio|video: drops the reliable stream so the medium falls back to datagrams.
void cut(const CommandTable::Args& a) {
    MMChannel* c = channel_arg(a[0]);
    if (!c)
        return;
    ReliableStreams* reliable = c->media().reliable();
    // A null reliable() and a medium other than audio or video get the same error.
    if (!reliable || (a[1] != "audio" && a[1] != "video")) {
        emit_event("error", {{"text", "cut ID audio|video on a connected call"}});
        return;
    }
    reliable->cut(a[1] == "audio" ? ReliableKind::audio : ReliableKind::video);
    emit_event("cut", {{"channel", c->id()}, {"medium", a[1]}});
}

} // namespace

bool MediaOptionScope::apply(const CliOptions& options, std::string& error) {
    // With neither option set nothing is saved and applied_ stays false, so restore does nothing.
    if (options.video_files.empty() && options.video_device.empty())
        return true;
    saved_input_.copy_values_from(settings().video_input);
    saved_files_.copy_values_from(settings().raw_files);
    // Set before the device lookup, so a failed lookup still lets restore put the saved values
    // back.
    applied_ = true;
    // A capture device takes precedence; video_files is ignored when both are given.
    if (!options.video_device.empty())
        return select_capture_device(options.video_device, error);
    select_files(options.video_files);
    return true;
}

void MediaOptionScope::restore() {
    if (!applied_)
        return;
    applied_ = false;
    settings().video_input.copy_values_from(saved_input_);
    settings().raw_files.copy_values_from(saved_files_);
}

void add_media_commands(CommandTable& table, EventLoop& loop) {
    table.add("snapshot", 1, 2, "snapshot [ID|self] FILE", snapshot);
    table.add("impair", 1, 3, "impair LOSS [BURST_START [BURST_END]]", impair);
    table.add("cut", 2, 2, "cut ID audio|video", cut);
    // The timer's closure holds the only shared reference, keeping the reporter and its
    // per-channel counts alive as long as the timer.
    auto reporter = std::make_shared<MediaReporter>();
    loop.add_timer(kReportMs, [reporter] { reporter->report(); });
}

} // namespace kavox::cli
