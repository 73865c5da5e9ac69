/*
 * Table-driven checks of the rate-control helpers that turn frame rates, link speeds, peer limits
 * and loss reports into call settings. Each test lists inputs and expected outputs in a local Case
 * array and loops over it, with SCOPED_TRACE naming the row so a failure shows which one broke.
 * The functions are called directly and share no state, so rows can be added or reordered freely;
 * the clamping and saturating rows are behaviour a change must keep.
 */
#include <climits>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/peer_record.h"
#include "call/rate_control.h"
#include "values/vector_of.h"

namespace kavox {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr std::nullopt_t kNone = std::nullopt;

TEST(RateControl, FrameIntervalFromFrameRate) {
    struct Case {
        int64_t rate;
        uint32_t interval_ms;
    };
    // The interval is 1000 divided by the rate, truncated, so rate 3 gives 333 and 30 gives 33. It
    // never drops below 1, so 1001 and kMax both give 1. A rate of 0 or less gives 86400000
    // instead of dividing by zero.
    const Case cases[] = {
        {10, 100}, {0, 86400000}, {-5, 86400000}, {kMin, 86400000}, {1, 1000},
        {3, 333},  {30, 33},      {1000, 1},      {1001, 1},        {kMax, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        EXPECT_EQ(frame_interval_ms(c.rate), c.interval_ms);
    }
}

TEST(RateControl, LinkSpeedSharedAmongCappedUsers) {
    struct Case {
        const char* label;
        int64_t link_kbps;
        std::vector<std::optional<int64_t>> caps;
        bool sync;
        std::vector<std::optional<int64_t>> rates;
    };
    // When the caps fit the link they stand. Otherwise each capped user gets cap * link / sum of
    // caps, truncated: 96 over caps 128 and 64 (sum 192) gives 64 and 32. Sync mode gives each
    // capped user link / capped count, but a cap under that share stays, so 100 over {30, 128}
    // gives 30 and 50. Uncapped users count in neither. A link of 0 or less becomes the capped
    // count: 0 over {128, 64} uses 2, giving 1 and 0.
    const Case cases[] = {
        {"three calls over a slow link, in proportion", 100, {128, 128, 128}, false, {33, 33, 33}},
        {"sync mode splits evenly", 100, {128, 128}, true, {50, 50}},
        {"fast link keeps the caps", 300, {128, 64}, false, {128, 64}},
        {"slow link scales unequal caps", 96, {128, 64}, false, {64, 32}},
        {"one call on the default link", 15, {128}, false, {15}},
        {"sync mode keeps caps below the even share", 100, {30, 128}, true, {30, 50}},
        {"sync mode on a fast link keeps caps", 300, {128, 64}, true, {128, 64}},
        {"users without a cap keep their rate and take no share",
         100,
         {128, kNone, 128},
         false,
         {50, kNone, 50}},
        {"sync mode ignores users without a cap", 100, {128, kNone, 128}, true, {50, kNone, 50}},
        {"link speed 0 counts only capped users", 0, {128, kNone, 64}, false, {1, kNone, 0}},
        {"no users", 100, {}, false, {}},
        {"nobody has a cap", 100, {kNone, kNone}, true, {kNone, kNone}},
        {"link speed 0 becomes the number of capped users", 0, {128, 64}, false, {1, 0}},
        {"negative link speed in sync mode", -50, {10, kNone, 10, 10}, true, {1, kNone, 1, 1}},
        {"a cap of 0 stays 0", 50, {0, 100}, false, {0, 50}},
        {"a cap of 0 in sync mode", 100, {0, 100}, true, {0, 50}},
        {"all caps 0 and no link speed", 0, {0, 0}, false, {0, 0}},
        {"a negative cap counts as 0", 50, {-10, 100}, false, {0, 50}},
        {"huge caps saturate the sum", kMax - 1, {kMax, kMax}, false, {kMax - 1, kMax - 1}},
        {"huge link speed in sync mode", kMax, {kMax, 5}, true, {kMax / 2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<LinkUser> users;
        for (const std::optional<int64_t>& cap : c.caps)
            users.push_back(LinkUser{cap});
        // The result has one entry per user, in order, empty where the user had no cap. The last
        // two rows show that no overflow occurs: caps summing past kMax saturate, and a kMax cap
        // scaled by kMax - 1 still gives kMax - 1.
        EXPECT_EQ(share_link_speed(c.link_kbps, users, c.sync), c.rates);
    }
}

TEST(RateControl, IncomingThrottleSplitsReceiveSpeed) {
    struct Case {
        int64_t link_recv_kbps;
        int receiving;
        int64_t throttle;
    };
    // The throttle is receive speed divided by the receiving count, truncated, so 15 over 2 gives
    // 7. A count of 0 or less is treated as 1, and the result never drops below 1, so a zero or
    // negative speed gives 1.
    const Case cases[] = {
        {15, 2, 7},
        {100, 3, 33},
        {15, 1, 15},
        {15, 0, 15},
        {15, -3, 15},
        {1, 2, 1},
        {0, 2, 1},
        {-100, 1, 1},
        {kMin, 1, 1},
        {kMax, 1, kMax},
        {kMax, INT_MAX, kMax / INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.link_recv_kbps) + " over " + std::to_string(c.receiving));
        EXPECT_EQ(incoming_throttle(c.link_recv_kbps, c.receiving), c.throttle);
    }
}

TEST(RateControl, AudioCoderPrefersTheBestRequestedCodec) {
    vc nested = vector_of({vector_of({"lpc4800"})});
    vc map = vc::make_map();
    map.add_kv("lpc4800", "lpc4800");
    struct Case {
        const char* label;
        vc requested;
        std::optional<AudioCodec> coder;
    };
    // The pick follows rank, not list order: ms-gsm610 beats raw-8khz, which beats lpc4800. Names
    // must match byte for byte, so a different case, a trailing space or a NUL fails. Non-string
    // entries, nested vectors included, are skipped, and anything that is not a vector yields no
    // coder.
    const Case cases[] = {
        {"only lpc4800", vector_of({"lpc4800"}), AudioCodec::lpc4800},
        {"raw beats lpc", vector_of({"lpc4800", "raw-8khz"}), AudioCodec::raw_8khz},
        {"gsm beats both wherever listed", vector_of({"raw-8khz", "lpc4800", "ms-gsm610"}),
         AudioCodec::ms_gsm610},
        {"only gsm", vector_of({"ms-gsm610"}), AudioCodec::ms_gsm610},
        {"empty list", vector_of({}), kNone},
        {"only unknown names", vector_of({"speex", "ulaw"}), kNone},
        {"names match exactly", vector_of({"LPC4800", "raw-8khz "}), kNone},
        {"trailing NUL byte", vector_of({vc(std::string_view("lpc4800\0", 8))}), kNone},
        {"vector of ints", vector_of({0, 1, 2}), kNone},
        {"ints are skipped", vector_of({1, vc::make_vector(), "raw-8khz"}), AudioCodec::raw_8khz},
        {"nested vector", nested, kNone},
        {"a string, not a vector", vc("ms-gsm610"), kNone},
        {"a map", map, kNone},
        {"nil", vc(), kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The peer's list as the record reader hands it on: strings only.
        EXPECT_EQ(audio_coder_for(string_list(c.requested)), c.coder);
    }
}

TEST(RateControl, PeerBandwidthClamped) {
    struct Case {
        int64_t kbps;
        int64_t clamped;
    };
    // Peer bandwidth is held between 1 and 1000000, so anything at or below 0 becomes 1.
    const Case cases[] = {
        {128, 128},         {1, 1},          {0, 1}, {-5, 1}, {kMin, 1}, {1000000, 1000000},
        {1000001, 1000000}, {kMax, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kbps);
        EXPECT_EQ(clamp_peer_bandwidth(c.kbps), c.clamped);
    }
}

TEST(RateControl, PeerDatagramSizeClamped) {
    struct Case {
        int64_t peer;
        int64_t own;
        int clamped;
    };
    // The result is the smaller of the peer's size and its own, raised to at least 64 and kept
    // within int. Own 10 against peer 100 still gives 64, and kMax against kMax gives INT_MAX.
    const Case cases[] = {
        {512, 512, 512}, {100, 512, 100}, {1000, 512, 512},      {10, 512, 64},      {0, 512, 64},
        {-1, 512, 64},   {kMin, 512, 64}, {64, 64, 64},          {65, 64, 64},       {100, 10, 64},
        {100, 0, 64},    {100, -512, 64}, {kMax, kMax, INT_MAX}, {kMax, 1500, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.peer) + " against own " + std::to_string(c.own));
        EXPECT_EQ(clamp_datagram_bytes(c.peer, c.own), c.clamped);
    }
}

TEST(RateControl, LossReportSwitchesReferenceFrames) {
    struct Case {
        const char* label;
        long percent;
        bool auto_quality;
        uint32_t interval_ms;
        bool high_loss;
        uint32_t setting_ms;
        LossResponse expected;
    };
    // With auto quality on, a loss of 3 or more sets the interval to 0, flags high loss and always
    // restarts the timer, even when the interval is already 0. Lower loss, negative included,
    // restores the setting and clears the flag. The timer then restarts only if the interval
    // changes, as in 0 back to 10000, or 10000 to a new setting of 5000. With auto quality off,
    // all three values pass through and nothing restarts.
    const Case cases[] = {
        {"loss of 3 makes every frame a reference", 3, true, 10000, false, 10000, {0, true, true}},
        {"further high loss restarts again", 50, true, 0, true, 10000, {0, true, true}},
        {"loss of 2 restores the setting", 2, true, 0, true, 10000, {10000, false, true}},
        {"low loss with the setting in place", 0, true, 10000, false, 10000, {10000, false, false}},
        {"low loss clears a stale flag", 1, true, 10000, true, 10000, {10000, false, false}},
        {"a changed setting is taken up", 1, true, 10000, false, 5000, {5000, false, true}},
        {"negative percent counts as low", -1, true, 0, true, 10000, {10000, false, true}},
        {"huge percent", LONG_MAX, true, 10000, false, 10000, {0, true, true}},
        {"auto quality off ignores high loss",
         50,
         false,
         10000,
         false,
         10000,
         {10000, false, false}},
        {"auto quality off keeps high-loss state", 0, false, 0, true, 10000, {0, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LossResponse r =
            respond_to_loss(c.percent, c.auto_quality, c.interval_ms, c.high_loss, c.setting_ms);
        EXPECT_EQ(r.ref_interval_ms, c.expected.ref_interval_ms);
        EXPECT_EQ(r.high_loss, c.expected.high_loss);
        EXPECT_EQ(r.restart_ref_timer, c.expected.restart_ref_timer);
    }
}

TEST(RateControl, ChannelRateInBitsPerSecond) {
    struct Case {
        int64_t kbps;
        int64_t bits;
    };
    // The rate is kbps times 1000, saturating at the int64 limits instead of wrapping, so kMax /
    // 1000 + 1 gives kMax. Negative input scales the same way, down to kMin.
    const Case cases[] = {
        {128, 128000},
        {0, 0},
        {1, 1000},
        {1000000, 1000000000},
        {kMax / 1000, kMax / 1000 * 1000},
        {kMax / 1000 + 1, kMax},
        {kMax, kMax},
        {-1, -1000},
        {kMin, kMin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kbps);
        EXPECT_EQ(channel_rate_bits(c.kbps), c.bits);
    }
}

} // namespace
} // namespace kavox
