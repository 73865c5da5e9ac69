/*
 * Declares, for each settings record, which members it stores, under what names and with what
 * defaults. Pairs-file records call bind with the variable name. Profile-backed records call key
 * with the profile key first and the variable name second. They use int_key or text_key where the
 * stored form differs from the member; these take one function that applies a stored value and one
 * that produces the value to store. exclusive names a group of flags treated as one choice, and
 * the helpers at the end turn stored text into numbers with fixed fallbacks.
 */
#include "values/settings_records.h"

#include <algorithm>

namespace kavox {

namespace {
// Length limit shared by the free-text fields below; it is the same limit Settings::set enforces
// on plain text keys.
constexpr int kText = kMaxSettingText;
}

UserConfigXfer::UserConfigXfer() {
    bind("username", username, kText, "");
    bind("description", description, kText, "");
    bind("email", email, kText, "");
    bind("last_name", last_name, kText, "");
    bind("first_name", first_name, kText, "");
}

VideoInvestigationXfer::VideoInvestigationXfer() {
    bind("device", device, kText, "0");
    bind("and", and_mask, kText, "0xff");
    bind("or", or_mask, kText, "0");
    bind("xor", xor_mask, kText, "0");
    bind("offset", offset, kText, "0");
    bind("red", red, true);
    bind("automatic", automatic, true);
    bind("enable_color", enable_color, true);
    bind("blue", blue, false);
    bind("green", green, false);
    bind("rgb16", rgb16, false);
    bind("rgb24", rgb24, false);
    bind("yuv9", yuv9, false);
    bind("yuv12", yuv12, false);
    bind("swap_uv", swap_uv, false);
    bind("palette", palette, false);
    bind("upside_down", upside_down, false);
    bind("use_one_plane", use_one_plane, false);
}

namespace {
// In selection order: source 0 is raw files, 1 coded, 2 the capture device, 3 no video.
constexpr const char* kSourceNames[] = {"raw", "coded", "vfw", "no_video"};
} // namespace

// Defaults to no_video, and the four source flags form one exclusive group.
VideoInputXfer::VideoInputXfer() {
    bind("coded", coded, false);
    bind("raw", raw, false);
    bind("vfw", vfw, false);
    bind("no_video", no_video, true);
    bind("device_name", device_name, kText, "");
    bind("device_index", device_index, 0);
    exclusive({"raw", "coded", "vfw", "no_video"});
}

// Checks the flags in a fixed order, so if stored data sets several of them, raw wins over coded
// and coded over vfw. When none is set, the result is no video.
VideoSource VideoInputXfer::selection() const {
    if (raw)
        return VideoSource::RawFiles;
    if (coded)
        return VideoSource::Coded;
    if (vfw)
        return VideoSource::Vfw;
    return VideoSource::NoVideo;
}

// Indexes kSourceNames by the enum's value, so VideoSource's order must match the array: RawFiles
// is 0 and picks "raw". Going through set lets the exclusive group apply.
void VideoInputXfer::select(VideoSource source) {
    set(kSourceNames[static_cast<int>(source)], vc(1));
}

ZapAdvancedXfer::ZapAdvancedXfer() {
    bind("recv_all", recv_all, true);
    bind("no_cache", no_cache, true);
    bind("always_server", always_server, false);
    bind("always_accept", always_accept, false);
    bind("ignore", ignore, false);
    bind("zsave", zsave, false);
    bind("use_old_timing", use_old_timing, false);
}

ConnRemoteXfer::ConnRemoteXfer() {
    bind("connrecv", connrecv, true);
    bind("connsend", connsend, false);
    bind("connchat", connchat, true);
    bind("connrecv_audio", connrecv_audio, false);
    bind("connsend_audio", connsend_audio, false);
    // The password is kept apart from the plain variables, under "conn remote/pw". The text is
    // what the user is told when the stored value can't be read.
    bind_secret("pw", pw, "conn remote/pw",
                "The saved password for outgoing calls can't be read, so no password will be "
                "sent; set it again in the settings.");
    bind("block_on_connect", block_on_connect, false);
    bind("pchat", pchat, true);
}

DisplayXfer::DisplayXfer() : ProfileRecord(kSection, false) {
    key("fit_video", "fit_video", fit_video, false);
    key("integral zoom", "integral_zoom", integral_zoom, false);
    bind("jumbo_buttons", jumbo_buttons, false);
    bind("no_buttons", no_buttons, false);
    bind("small_buttons", small_buttons, true);
    exclusive({"no_buttons", "small_buttons", "jumbo_buttons"});
    // The profile holds one number for the three button flags. Loading 0 selects no_buttons, 2
    // selects jumbo_buttons, and any other number, such as 1 or 7, selects small_buttons. Saving
    // maps back to 0, 1 or 2, with 2 whenever neither no_buttons nor small_buttons is set.
    int_key(
        "toolbar", 1,
        [this](int stored) {
            set(stored == 0   ? "no_buttons"
                : stored == 2 ? "jumbo_buttons"
                              : "small_buttons",
                vc(1));
        },
        [this] { return no_buttons      ? 0
                        : small_buttons ? 1
                                        : 2; });
    key("mini toolbar", "mini_toolbar", mini_toolbar, false);
    key("blinky", "blinky", blinky, false);
}

CodecXfer::CodecXfer() : ProfileRecord(kSection, false) {
    key("mae hold", "mae_hold", mae_hold, kCodecText, "15");
    key("mae switch", "mae_switch", mae_switch, kCodecText, "2.0");
    key("noise clip", "noise_clip", noise_clip, kCodecText, "2");
    key("mad", "mad", mad, kCodecText, "2.0");
    key("clip", "clip", clip, true);
    // compression is bound as a flag for the pairs form, while the profile holds an int. A stored
    // value is applied on load, but saving always writes 1.
    bind("compression", compression, true);
    int_key(
        "compression", 1, [this](int stored) { set("compression", vc(stored)); }, [] { return 1; });
    bind("postproc", postproc, 0);
    // Stored values outside 0..2 load as 0, so 5 becomes 0; the value saved is always 0.
    int_key(
        "postproc", 0,
        [this](int stored) { set("postproc", vc(stored >= 0 && stored <= 2 ? stored : 0)); },
        [] { return 0; });
    key("subsample", "subsample", subsample, false);
    key("crop", "crop", crop, false);
    key("cropx", "cropx", cropx, kCodecText, "0");
    key("cropy", "cropy", cropy, kCodecText, "0");
    key("cropw", "cropw", cropw, kCodecText, "0");
    key("croph", "croph", croph, kCodecText, "0");
    key("motion", "motion", motion, true);
    key("entropy code", "entropy_code", entropy_code, true);
    bind("cpu_save", cpu_save, kCodecText, "32");
    // The stored text goes into cpu_save unchanged, but saving writes the clamped number, so an
    // out-of-range value is corrected on the next save.
    text_key(
        "cpu save", kCodecText, "32",
        [this](const std::string& stored) { set("cpu_save", vc(std::string_view(stored))); },
        [this] { return std::to_string(cpu_save_clamped()); });
    key("motion comp", "motion_comp", motion_comp, false);
    bind("color_quality", color_quality, 1);
    // Only 2 and 4 are kept; any other stored number, including 3, loads as 1. Saving writes the
    // current member.
    int_key(
        "color quality", 1,
        [this](int stored) { set("color_quality", vc(stored == 2 || stored == 4 ? stored : 1)); },
        [this] { return color_quality; });
    key("decode color", "decode_color", decode_color, true);
    // There is no load function, so a stored policy is ignored, and the profile always gets
    // "better-yet".
    text_key("policy", kText, "better-yet", nullptr, [] { return std::string("better-yet"); });
    key("audio in device", "audio_in_device", audio_in_device, kText, "default");
    key("audio out device", "audio_out_device", audio_out_device, kText, "default");
    key("vp8", "vp8", vp8, true);
    key("opus", "opus", opus, true);
}

// Text that is not a number counts as 0 and so becomes kMinCpuSave; larger numbers are capped at
// kMaxCpuSave.
int CodecXfer::cpu_save_clamped() const {
    long number = setting_number(cpu_save).value_or(0);
    return static_cast<int>(std::clamp<long>(number, kMinCpuSave, kMaxCpuSave));
}

RawFilesXfer::RawFilesXfer() : ProfileRecord(kSection, true) {
    key("use list of files", "use_list_of_files", use_list_of_files, true);
    key("use pattern", "use_pattern", use_pattern, false);
    key("preload", "preload", preload, false);
    key("list file", "raw_files_list", raw_files_list, kText, "");
    key("pattern", "raw_files_pattern", raw_files_pattern, kText, "");
}

RatesXfer::RatesXfer() : ProfileRecord(kSection, false) {
    key("expected rate", "expected_rate", expected_rate, kText, "128");
    key("keepalives", "keepalives", keepalives, false);
    key("max frame rate", "max_frame_rate", max_frame_rate, kText, "10");
    key("max udp bytes", "max_udp_bytes", max_udp_bytes, kText, "512");
    key("packet drops", "packet_drops", packet_drops, true);
    key("ref_interval", "ref_interval", ref_interval, kText, "10000");
    key("send refs", "send_refs", send_refs, true);
    key("sync", "sync", sync, true);
    key("auto quality", "auto_quality", auto_quality, true);
    key("link speed", "link_speed", link_speed, kText, "15");
    key("link speed recv", "link_speed_recv", link_speed_recv, kText, "15");
    key("reliable", "reliable", reliable, true);
}

CallAcceptanceXfer::CallAcceptanceXfer() : ProfileRecord(kSection, true) {
    key("max_audio", "max_audio", max_audio, kText, "4");
    key("max_chat", "max_chat", max_chat, kText, "100");
    key("max_video", "max_video", max_video, kText, "4");
    key("max_audio_recv", "max_audio_recv", max_audio_recv, kText, "4");
    key("max_video_recv", "max_video_recv", max_video_recv, kText, "4");
    key("auto_accept", "auto_accept", auto_accept, false);
    key("require_pw", "require_pw", require_pw, false);
    secret_key("pw", pw,
               "The saved call password can't be read, so callers who need a password are "
               "refused; set it again in the settings.");
    key("max_pchat", "max_pchat", max_pchat, kText, "4");
    key("accept_any_rating", "accept_any_rating", accept_any_rating, false);
    key("no_listen", "no_listen", no_listen, false);
}

// Parses a positive count: "4" gives 4, while "0", "-1", "abc" and anything above INT32_MAX all
// give 0. Callers therefore get 0 for every unusable value.
int CallAcceptanceXfer::limit(const std::string& text) {
    auto number = setting_number(text);
    return number && *number > 0 && *number <= INT32_MAX ? static_cast<int>(*number) : 0;
}

} // namespace kavox
