/*
 * Tests the tube layer's timing and recording code: the send budget that a rate drains over clock
 * time, checking of ports taken from peers, the exact bytes FileTube records, and how FileTube and
 * SlippyTube release recorded blocks on playback. Every timed test installs a ManualClock through
 * ScopedClock, so time moves only when the test advances it. Recordings are built with record()
 * and records() and written to a file. play() then ticks the tube one millisecond at a time and
 * logs when each block comes out and when the tube hangs up.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "net/dummy_tube.h"
#include "net/file_tube.h"
#include "net/recording_format.h"
#include "net/slippy_tube.h"
#include "net/tube_address.h"

namespace kavox {
namespace {

std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// User value and payload default to 0 and "p", so most cases spell out only the channel and the
// time.
MMBlock record(int tube_channel, int32_t time, uint32_t user = 0, std::string payload = "p") {
    MMBlock b;
    b.payload = std::move(payload);
    b.tube_channel = tube_channel;
    b.user_value = user;
    b.time = time;
    return b;
}

// The result has no header unless one of the blocks is a header block.
std::string records(const std::vector<MMBlock>& blocks) {
    std::string out;
    for (const MMBlock& b : blocks)
        out += encode_record(b);
    return out;
}

TEST(TubeBudget, DrainsAtTheRateWithoutOverflow) {
    // Worked: at rate 8000, 200 ms drains 8000 × 200 / 1000 = 1600, clearing the charge; 199 ms
    // drains 1592, leaving 8 and refusing to send. A zero rate never drains, so its charge of 1
    // stays.
    struct Case {
        int64_t rate;
        int64_t charge;
        uint32_t elapsed;
        bool may_send;
        int64_t left;
    } cases[] = {
        {8000, 1600, 200, true, 0},
        {8000, 1600, 199, false, 8},
        {0, 1, 100000, false, 1},
        {1000, 0, 0, true, 0},
        // A long stall at the largest rate: the drain saturates at 0.
        {MMTube::kMaxRate, 1'000'000'000'000'000, UINT32_MAX, true, 0},
    };
    for (const Case& c : cases) {
        // Each case gets its own clock and tube, so no budget carries over between cases.
        ManualClock clock(1000);
        ScopedClock scoped(clock);
        DummyTube tube;
        // Channel 4 has a budget only once the tube is connected.
        ASSERT_EQ(tube.connect("127.0.0.1", "", false, false), 1);
        tube.set_rate(4, c.rate);
        tube.charge_budget(4, c.charge);
        clock.advance(c.elapsed);
        ASSERT_EQ(tube.tick(), 1);
        EXPECT_EQ(tube.budget(4), c.left) << c.rate << " " << c.elapsed;
        EXPECT_EQ(tube.may_send(4), c.may_send) << c.rate << " " << c.elapsed;
    }
    DummyTube tube;
    // set_rate returns the previous rate: 0 the first time, then the 500 set just before.
    EXPECT_EQ(tube.set_rate(2, 500), 0);
    EXPECT_EQ(tube.set_rate(2, -5), 500);
    EXPECT_EQ(tube.rate(2), 0); // no connection on channel 2
}

TEST(TubeAddress, PortsFromPeersAreChecked) {
    // The given port replaces one already in the address, or is appended when there is none; only
    // 1 to 65535 are accepted.
    EXPECT_EQ(address_with_port("10.0.0.1:2000", 2001), "10.0.0.1:2001");
    EXPECT_EQ(address_with_port("host", 1), "host:1");
    EXPECT_EQ(address_with_port("host", 65535), "host:65535");
    for (long bad : {0L, -1L, 65536L})
        EXPECT_FALSE(address_with_port("host:5", bad)) << bad;
    // A port beyond 65535 or followed by non-digits reads as -1.
    EXPECT_EQ(address_port("a:70000"), -1);
    EXPECT_EQ(address_port("a:12x"), -1);
}

TEST(FileTube, RecordsTheExactBytes) {
    ManualClock clock(0x01020304);
    ScopedClock scoped(clock);
    {
        // The inner block ends the tube's life, so the file is complete before it is read back.
        FileTube tube("rec", FileTube::Mode::record);
        ASSERT_TRUE(tube.is_open());
        ASSERT_EQ(tube.write_header(), 1);
        tube.set_frame_time(40);
        ASSERT_EQ(tube.send_mm("ab", 5, 99, 4, 7), 1);
        // Worked: "ab" at width 4 is charged 8 × (2 + 4) + 80 = 128; the one-byte put_mm on
        // channel 3 leaves 8 × 5 + 80 − 32 = 88.
        EXPECT_EQ(tube.budget(5), 8 * (2 + 4) + 80);
        ASSERT_EQ(tube.put_mm(3, "c", 1, 0x11, 4, 0), 1);
        EXPECT_EQ(tube.budget(3), 8 * (1 + 4) + 80 - 32);
        // put_mm on channel 4 is refused with -1, while the same call on channel 3 was accepted.
        EXPECT_EQ(tube.put_mm(4, "c", 1, 0, 4, 0), -1);
        // A record budget of 1 lets exactly one more record through; then can_send_mm reports 0
        // and the next send is refused.
        tube.set_record_budget(1);
        ASSERT_EQ(tube.send_mm("z", 0, 0, 4, 0), 1);
        EXPECT_EQ(tube.can_send_mm(), 0);
        EXPECT_EQ(tube.send_mm("z", 0, 0, 4, 0), -1);
    }
    using namespace std::string_literals;
    // The header record and the three accepted records, in order; the refused calls wrote nothing.
    std::string expected = "\x06\0\0\0quelm1\0\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff"s +
                           "\x02\0\0\0ab\x05\0\x28\0\0\0\x07\0\0\0\x04\x03\x02\x01"s +
                           "\x01\0\0\0c\x01\x03\x11\0\0\0\0\0\0\0\x04\x03\x02\x01"s +
                           "\x01\0\0\0z\0\0\x28\0\0\0\0\0\0\0\x04\x03\x02\x01"s;
    EXPECT_EQ(file_bytes("rec"), expected);
    // This tube never wrote its header; both calls below end the process with exit code 1.
    FileTube tube("rec", FileTube::Mode::record);
    EXPECT_EXIT(tube.send_mm("x", 0, 0, 1, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(tube.put_mm(1, "x", 0, 0, 4, 0), ::testing::ExitedWithCode(1), "");
}

struct Released {
    uint32_t at;
    int channel;
    std::string payload;
};

// Plays the file on a 1 ms clock, taking every record as soon as it is ready, until the
// tube reports the hang-up; the last entry (channel -1) is when that happened.
template <class Tube> std::vector<Released> play(Tube& tube, ManualClock& clock, uint32_t limit) {
    std::vector<Released> out;
    uint32_t start = clock.now();
    tube.set_end_delay(100);
    // The clock moves 1 ms after each pass, so every release time is a whole number of
    // milliseconds from the start.
    for (uint32_t t = 0; t < limit; ++t, clock.advance(1)) {
        tube.tick();
        // Takes every record ready at this instant before the clock moves: channel 0 through the
        // frame queue, channels 2 and 3 through get_mm.
        for (;;) {
            std::string payload;
            uint8_t channel_byte = 0;
            uint32_t user = 0, trailer = 0;
            int channel = -1;
            if (tube.has_mm_frame()) {
                channel = 0;
                tube.recv_mm(payload, channel_byte, user, 4, trailer);
            } else {
                for (int c : {2, 3})
                    if (tube.has_data(c) &&
                        tube.get_mm(c, payload, channel_byte, user, 4, trailer) == 1)
                        channel = c;
            }
            if (channel < 0)
                break;
            out.push_back({clock.now() - start, channel, payload});
        }
        // The hang-up shows as a control value whose read returns -1; it is logged with channel -1
        // and ends the run.
        if (tube.has_control()) {
            vc v;
            EXPECT_EQ(tube.recv_control(v), -1);
            out.push_back({clock.now() - start, -1, ""});
            break;
        }
    }
    return out;
}

std::vector<uint32_t> times_of(const std::vector<Released>& released) {
    std::vector<uint32_t> out;
    for (const Released& r : released)
        out.push_back(r.at);
    return out;
}

TEST(FileTube, PlaysAtTheRecordedPaceAndEndsOnDamage) {
    // The truncated record loses its last 3 bytes; the oversized case follows a good record with a
    // length field far larger than the bytes left.
    std::string header = encode_record(header_record(kHeaderPlain));
    std::string truncated = encode_record(record(0, 1100));
    truncated.resize(truncated.size() - 3);
    std::string oversized = records({record(0, 1000)}) + "\xff\xff\xff\x7f" + std::string(30, 'x');
    // Worked: in "backwards and marker", 900 after 1000 plays at once, and 1100 follows 200 ms
    // later, timed from 900, with the mid-file header taken as a marker; in "wrap", −10 to 30 is
    // 40 ms; channel 7 is never released and does not delay channel 0.
    struct Case {
        const char* name;
        std::string bytes;
        // Release times, then the hang-up 500 ms after the last.
        std::vector<uint32_t> times;
    } cases[] = {
        {"paced",
         header + records({record(0, 1000), record(3, 1040), record(0, 2000)}),
         {0, 40, 1000, 1500}},
        {"backwards and marker",
         records({record(0, 1000), record(0, 900), header_record(kHeaderPlain), record(2, 1100)}),
         {0, 0, 200, 700}},
        {"wrap", records({record(0, -10), record(0, 30)}), {0, 40, 540}},
        {"huge gap clamped",
         records({record(0, 0), record(0, 2000000000)}),
         {0, FileTube::kMaxRecordGapMs, FileTube::kMaxRecordGapMs + 500}},
        {"foreign channel skipped",
         records({record(0, 0), record(7, 5), record(0, 10)}),
         {0, 10, 510}},
        {"truncated", records({record(0, 1000)}) + truncated, {0, 500}},
        {"oversized length", oversized, {0, 500}},
        {"empty", "", {500}},
    };
    // Each case writes its own file and starts from a fresh clock, so the times are relative to
    // the start of playback.
    for (const Case& c : cases) {
        ManualClock clock(5000);
        ScopedClock scoped(clock);
        write_file("play", c.bytes);
        FileTube tube("play", FileTube::Mode::play);
        ASSERT_TRUE(tube.is_open());
        EXPECT_EQ(times_of(play(tube, clock, 200000)), c.times) << c.name;
    }
}

TEST(SlippyTube, TimesRecordsByStampsOrCountersWithOffsetsAndLimit) {
    // Without a header the stamps time the records. After the quelm2 header the user values act as
    // counters (v1 at 40), and channel 2 is never played. Under quelm3 the counters apply only
    // with the first flag: 25 − 5 = 20 ms, against 9000 − 500 = 8500 from the stamps.
    auto h2 = header_record(kHeaderTimeLine);
    auto h3 = header_record(kHeaderTimeLineCounted);
    auto mark = header_record(kHeaderPlain);
    // Worked segments: b plays at 300 − 100 = 200, so after the marker c resumes at 200 and d at
    // 210. The 150 ms offset on channel 0 moves v behind both channel-3 records, and limit 1 stops
    // before the second channel-0 record.
    struct Case {
        const char* name;
        std::vector<MMBlock> blocks;
        bool first_flag, second_flag;
        int32_t offset0;
        long limit;
        std::vector<std::string> expected; // "time/channel/payload"
    } cases[] = {
        {"no header: stamps, first record played",
         {record(0, 1000, 0, "a"), record(3, 1020, 0, "b"), record(0, 1100, 0, "c")},
         false,
         false,
         0,
         -1,
         {"0/0/a", "20/3/b", "100/0/c"}},
        {"quelm2 counters, channel 2 dropped",
         {h2, record(3, 9999, 10, "a1"), record(0, 0, 0, "v0"), record(2, 5, 0, "x"),
          record(0, 0, 40, "v1"), record(3, 0, 11, "a2")},
         false,
         false,
         0,
         -1,
         {"0/3/a1", "0/0/v0", "40/0/v1", "80/3/a2"}},
        {"quelm2 with both flags: stamps",
         {h2, record(0, 500, 77, "a"), record(0, 530, 0, "b")},
         true,
         true,
         0,
         -1,
         {"0/0/a", "30/0/b"}},
        {"quelm3 counters only with the first flag",
         {h3, record(0, 500, 5, "a"), record(0, 9000, 25, "b")},
         true,
         false,
         0,
         -1,
         {"0/0/a", "20/0/b"}},
        {"quelm3 default: stamps",
         {h3, record(0, 500, 5, "a"), record(0, 9000, 25, "b")},
         false,
         false,
         0,
         -1,
         {"0/0/a", "8500/0/b"}},
        {"segments continue after the largest time",
         {record(0, 100, 0, "a"), record(0, 300, 0, "b"), mark, record(0, 50, 0, "c"),
          record(0, 60, 0, "d")},
         false,
         false,
         0,
         -1,
         {"0/0/a", "200/0/b", "200/0/c", "210/0/d"}},
        {"counter segment starts one later",
         {h2, record(0, 0, 100, "a"), mark, record(0, 0, 0, "b")},
         false,
         false,
         0,
         -1,
         {"0/0/a", "1/0/b"}},
        {"offset delays video",
         {record(0, 0, 0, "v"), record(3, 0, 0, "a"), record(3, 100, 0, "b")},
         false,
         false,
         150,
         -1,
         {"0/3/a", "100/3/b", "150/0/v"}},
        {"frame limit",
         {record(0, 0, 0, "a"), record(3, 5, 0, "b"), record(0, 10, 0, "c"), record(3, 15, 0, "d")},
         false,
         false,
         0,
         1,
         {"0/0/a", "5/3/b"}},
    };
    for (const Case& c : cases) {
        ManualClock clock(7000);
        ScopedClock scoped(clock);
        write_file("slip", records(c.blocks));
        SlippyTube tube("slip", FileTube::Mode::play);
        tube.set_timing_flags(c.first_flag, c.second_flag);
        tube.set_channel_offset(0, c.offset0);
        tube.set_frame_limit(c.limit);
        std::vector<std::string> got;
        // Only released records are compared; the hang-up entry, with channel -1, is dropped.
        for (const Released& r : play(tube, clock, 20000))
            if (r.channel >= 0)
                got.push_back(std::to_string(r.at) + "/" + std::to_string(r.channel) + "/" +
                              r.payload);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(SlippyTube, WritesItsHeaderAndReportsTheOffsetSpread) {
    {
        SlippyTube tube("h", FileTube::Mode::record);
        // With the counted header set, write_header emits the quelm3 header record, and that is
        // the whole file.
        tube.set_counted_header(true);
        ASSERT_EQ(tube.write_header(), 1);
        tube.set_channel_offset(0, 300);
        tube.set_channel_offset(3, -200);
        // Worked: 300 − (−200) = 500, the gap between the most and least delayed channels.
        EXPECT_EQ(tube.offset_spread(), 500);
    }
    EXPECT_EQ(file_bytes("h"), encode_record(header_record(kHeaderTimeLineCounted)));
}

} // namespace
} // namespace kavox
