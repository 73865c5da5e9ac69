#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values/xfer_record.h"

namespace kavox {

// Records kept as pairs files, "<name>.dif".

class UserConfigXfer : public XferRecord {
public:
    static constexpr const char* kName = "user";
    UserConfigXfer();

    std::string username, description, email, last_name, first_name;
};

// Capture-device options ("and", "or", "xor" are C++ keywords, hence the field names).
class VideoInvestigationXfer : public XferRecord {
public:
    static constexpr const char* kName = "Vavevur UZI";
    VideoInvestigationXfer();

    // The grey-sample byte transform, numbers in C notation; 0 when not a number.
    long and_value() const { return setting_number(and_mask, 0).value_or(0); }
    long or_value() const { return setting_number(or_mask, 0).value_or(0); }
    long xor_value() const { return setting_number(xor_mask, 0).value_or(0); }
    long offset_value() const { return setting_number(offset, 0).value_or(0); }

    std::string device, and_mask, or_mask, xor_mask, offset;
    bool red = false, automatic = false, enable_color = false;
    bool blue = false, green = false, rgb16 = false, rgb24 = false, yuv9 = false, yuv12 = false;
    bool swap_uv = false, palette = false, upside_down = false, use_one_plane = false;
};

enum class VideoSource { RawFiles = 0, Coded = 1, Vfw = 2, NoVideo = 3 };

class VideoInputXfer : public XferRecord {
public:
    static constexpr const char* kName = "video input";
    VideoInputXfer();

    // The first of raw, coded, vfw that is on; no video otherwise.
    VideoSource selection() const;
    void select(VideoSource source);

    bool coded = false, raw = false, vfw = false, no_video = false;
    std::string device_name;
    std::uint8_t device_index = 0;
};

class ZapAdvancedXfer : public XferRecord {
public:
    static constexpr const char* kName = "zap";
    ZapAdvancedXfer();

    bool recv_all = false, no_cache = false;
    bool always_server = false, always_accept = false, ignore = false, zsave = false,
         use_old_timing = false;
};

// Options for the next outgoing call. With pw_unusable() no password is sent.
class ConnRemoteXfer : public XferRecord {
public:
    static constexpr const char* kName = "conn remote";
    ConnRemoteXfer();

    bool connrecv = false, connsend = false, connchat = false, connrecv_audio = false,
         connsend_audio = false;
    std::string pw;
    bool block_on_connect = false, pchat = false;
};

// Records kept in profile sections.

class DisplayXfer : public ProfileRecord {
public:
    static constexpr const char* kSection = "Display";
    DisplayXfer();

    bool fit_video = false, integral_zoom = false;
    bool jumbo_buttons = false, no_buttons = false, small_buttons = false;
    bool mini_toolbar = false, blinky = false;
};

class CodecXfer : public ProfileRecord {
public:
    static constexpr const char* kSection = "codec";
    static constexpr int kCodecText = 29;
    static constexpr int kMinCpuSave = 4;
    static constexpr int kMaxCpuSave = 64;
    CodecXfer();

    // The "cpu save" number as saved: clamped to 4 ... 64 (not a number counts as 0).
    int cpu_save_clamped() const;

    std::string mae_hold, mae_switch, noise_clip, mad;
    bool clip = false, compression = false;
    int postproc = 0; // 0, 1 or 2
    bool subsample = false, crop = false;
    std::string cropx, cropy, cropw, croph;
    bool motion = false, entropy_code = false;
    std::string cpu_save;
    bool motion_comp = false;
    int color_quality = 1; // 1, 2 or 4
    bool decode_color = false;
    // ALSA PCM names of the microphone and the loudspeaker, for machines with several cards.
    std::string audio_in_device, audio_out_device;
    // Offer the VP8 video and Opus speech codings to peers that announce them too.
    bool vp8 = true, opus = true;
};

class RawFilesXfer : public ProfileRecord {
public:
    static constexpr const char* kSection = "raw files";
    RawFilesXfer();

    std::string raw_files_list, raw_files_pattern;
    bool use_list_of_files = false, use_pattern = false, preload = false;
};

class RatesXfer : public ProfileRecord {
public:
    static constexpr const char* kSection = "rates";
    RatesXfer();

    // Numbers kept as text; absent when the text is not a number.
    std::optional<long> expected_rate_kbps() const { return setting_number(expected_rate); }
    std::optional<double> max_frame_rate_value() const { return setting_decimal(max_frame_rate); }
    std::optional<long> max_udp_bytes_value() const { return setting_number(max_udp_bytes); }
    std::optional<long> ref_interval_ms() const { return setting_number(ref_interval); }
    std::optional<long> link_speed_kbps() const { return setting_number(link_speed); }
    std::optional<long> link_speed_recv_kbps() const { return setting_number(link_speed_recv); }

    std::string expected_rate, max_frame_rate, max_udp_bytes, ref_interval;
    bool keepalives = false, packet_drops = false, send_refs = false, sync = false,
         auto_quality = false;
    std::string link_speed, link_speed_recv;
    bool reliable = false;
};

// Answering policy. With pw_unusable() callers that need a password are refused.
class CallAcceptanceXfer : public ProfileRecord {
public:
    static constexpr const char* kSection = "call accept";
    CallAcceptanceXfer();

    // A limit that is not a number counts as 0: the stream is neither offered nor accepted.
    static int limit(const std::string& text);

    std::string max_audio, max_chat, max_video, max_audio_recv, max_video_recv;
    bool auto_accept = false, require_pw = false;
    std::string pw;
    std::string max_pchat;
    bool accept_any_rating = false, no_listen = false;
};

} // namespace kavox
