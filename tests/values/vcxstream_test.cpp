/*
 * Drives vcxstream through a recording device to check its open and close state rules and how
 * buffering differs by mode. Outside atomic mode, writing flushes full buffers to the device. In
 * atomic mode, the whole value stays buffered until close. Reading asks the device for bytes
 * according to the device-use number given at construction. Suspending an atomic read keeps the
 * consumed bytes, so a later open in the same direction sees them again, and put_back pushes bytes
 * ahead of the read position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "values/vcxstream.h"

namespace kavox {
namespace {

// Records what the stream asks of its device; accepts `accept` bytes per write (all when
// negative) and reads from `source`.
class RecordingDevice : public VcxDevice {
public:
    std::string sink;
    std::string source;
    long accept = -1;
    bool fail_writes = false;
    // Records each read_in call's arguments, so tests can check exactly how much the stream asked
    // for.
    std::vector<std::pair<long, long>> reads; // (min, max)
    // open_hook records direction * 10 + atomic, so 20 is a non-atomic open for writing.
    std::vector<int> opens, closes;

    long write_out(const char* bytes, long count) override {
        if (fail_writes)
            return -1;
        long n = accept < 0 ? count : std::min(accept, count);
        sink.append(bytes, static_cast<size_t>(n));
        return n;
    }
    // Bytes are taken from source even when fewer than min are available, and the call then
    // reports -1.
    long read_in(char* buf, long min, long max) override {
        reads.emplace_back(min, max);
        long n = std::min<long>(max, static_cast<long>(source.size()));
        source.copy(buf, static_cast<size_t>(n));
        source.erase(0, static_cast<size_t>(n));
        return n >= min ? n : -1;
    }
    bool open_hook(int direction, bool atomic) override {
        opens.push_back(direction * 10 + atomic);
        return true;
    }
    bool close_hook(int how) override {
        closes.push_back(how);
        return true;
    }
};

// On failure, ASSERT_NE returns from this helper only, leaving the caller's test running with
// nothing written.
void write(vcxstream& s, const std::string& bytes) {
    char* place = s.reserve(static_cast<long>(bytes.size()));
    ASSERT_NE(place, nullptr);
    std::memcpy(place, bytes.data(), bytes.size());
}

TEST(VcxstreamTest, StateRules) {
    RecordingDevice device;
    // A fresh stream is closed: closing it fails, and it hands out no space until it is opened.
    vcxstream s(&device, nullptr, 16, 1);
    EXPECT_EQ(s.state(), vcxstream::State::closed);
    EXPECT_FALSE(s.close(vcxstream::kCloseNormal));
    EXPECT_EQ(s.reserve(1), nullptr);
    ASSERT_TRUE(s.open(vcxstream::kWrite, false));
    EXPECT_FALSE(s.open(vcxstream::kWrite, false));
    // take is refused on a stream opened for writing.
    EXPECT_EQ(s.take(1), nullptr);
    EXPECT_FALSE(s.close(vcxstream::kCloseSuspend)); // suspending needs atomic mode
    EXPECT_TRUE(s.close(vcxstream::kCloseDiscard));
    EXPECT_EQ(device.opens, (std::vector<int>{20}));
    EXPECT_EQ(device.closes, (std::vector<int>{1}));

    char bytes[] = "04";
    // read_only wraps the caller's two bytes. It can be opened only for reading and yields nothing
    // past those bytes.
    vcxstream ro = vcxstream::read_only(bytes, 2);
    EXPECT_FALSE(ro.open(vcxstream::kWrite, true));
    ASSERT_TRUE(ro.open(vcxstream::kRead, false));
    EXPECT_EQ(std::string(ro.take(2), 2), "04");
    EXPECT_EQ(ro.take(1), nullptr);
}

TEST(VcxstreamTest, DestroyingAnOpenStreamDiscards) {
    RecordingDevice device;
    {
        vcxstream s(&device, nullptr, 16, 1);
        ASSERT_TRUE(s.open(vcxstream::kWrite, false));
        write(s, "pending");
    }
    // Destruction closes with the discard mode, value 1, so the buffered bytes never reach the
    // device.
    EXPECT_EQ(device.sink, "");
    EXPECT_EQ(device.closes, (std::vector<int>{1}));
}

TEST(VcxstreamTest, NonAtomicWritingFlushesFullBuffersAndAtClose) {
    RecordingDevice device;
    vcxstream s(&device, nullptr, 4, 1);
    ASSERT_TRUE(s.open(vcxstream::kWrite, false));
    write(s, "abc");
    // The 3 bytes already buffered plus 2 more exceed the 4-byte buffer.
    write(s, "de"); // does not fit: "abc" goes out first
    EXPECT_EQ(device.sink, "abc");
    // The pending de is flushed before the buffer is swapped for a larger one.
    write(s, "0123456789"); // larger than the buffer: replaced by one of exactly 10 bytes
    EXPECT_EQ(s.buffer_size(), 10);
    EXPECT_EQ(device.sink, "abcde");
    EXPECT_TRUE(s.close(vcxstream::kCloseNormal));
    EXPECT_EQ(device.sink, "abcde0123456789");

    // With writes failing, ten bytes still fit the 10-byte buffer, but the next reserve needs a
    // flush and so returns null.
    device.fail_writes = true;
    ASSERT_TRUE(s.open(vcxstream::kWrite, false));
    write(s, std::string(10, 'x'));
    EXPECT_EQ(s.reserve(1), nullptr);
}

TEST(VcxstreamTest, PartialSendOutsideAtomicModeIsFatal) {
    RecordingDevice device;
    device.accept = 2;
    vcxstream s(&device, nullptr, 4, 1);
    ASSERT_TRUE(s.open(vcxstream::kWrite, false));
    write(s, "abcd");
    // When reserve flushes, the device takes only 2 of the 4 buffered bytes, and the process exits
    // with code 1.
    EXPECT_EXIT(s.reserve(1), testing::ExitedWithCode(1),
                "overflow returned partial send, probably because you are trying to do "
                "nonatomic serialization on a non-blocking socket");
}

TEST(VcxstreamTest, AtomicWritingKeepsTheWholeValueUntilClose) {
    RecordingDevice device;
    vcxstream s(&device, nullptr, 4, 1);
    ASSERT_TRUE(s.open(vcxstream::kWrite, true));
    write(s, "abc");
    // The 4-byte buffer grows to hold all eight bytes.
    write(s, "defgh");
    EXPECT_EQ(device.sink, "");
    EXPECT_EQ(s.written(), "abcdefgh");
    EXPECT_TRUE(s.close(vcxstream::kCloseNormal));
    EXPECT_EQ(device.sink, "abcdefgh");

    // Atomic into a caller buffer, or with device use 0: no growing, no flushing.
    char buf[4];
    vcxstream fixed(&device, buf, 4, 1);
    ASSERT_TRUE(fixed.open(vcxstream::kWrite, true));
    EXPECT_NE(fixed.reserve(4), nullptr);
    EXPECT_EQ(fixed.reserve(1), nullptr);
    // With device use 0 there is no flushing, so a reserve larger than the buffer fails.
    vcxstream no_device(&device, nullptr, 4, 0);
    ASSERT_TRUE(no_device.open(vcxstream::kWrite, false));
    EXPECT_EQ(no_device.reserve(5), nullptr);
    // A memory stream can grow only in atomic mode: its device accepts nothing.
    vcxstream memory(nullptr, 4, 1);
    ASSERT_TRUE(memory.open(vcxstream::kWrite, false));
    write(memory, "abcd");
    EXPECT_EQ(memory.reserve(1), nullptr);
}

TEST(VcxstreamTest, ReadingAsksTheDeviceByDeviceUse) {
    RecordingDevice exact;
    exact.source = "abcdefgh";
    vcxstream one(&exact, nullptr, 8, 1);
    ASSERT_TRUE(one.open(vcxstream::kRead, false));
    EXPECT_EQ(std::string(one.take(3), 3), "abc");
    // Device use 1 asks for exactly what the take needs.
    EXPECT_EQ(exact.reads, (std::vector<std::pair<long, long>>{{3, 3}}));

    RecordingDevice ahead;
    ahead.source = "abcdefgh";
    vcxstream two(&ahead, nullptr, 8, 2);
    ASSERT_TRUE(two.open(vcxstream::kRead, false));
    EXPECT_EQ(std::string(two.take(3), 3), "abc");
    EXPECT_EQ(std::string(two.take(5), 5), "defgh");
    // Device use 2 reads ahead up to the buffer size, so the second take is served without a new
    // read.
    EXPECT_EQ(ahead.reads, (std::vector<std::pair<long, long>>{{3, 8}}));

    RecordingDevice datagram;
    datagram.source = "abcd";
    vcxstream zero(&datagram, nullptr, 8, 0);
    ASSERT_TRUE(zero.open(vcxstream::kRead, false));
    // Device use 0 gets the 4 available bytes in one read. A take of 5 then fails without asking
    // the device again.
    EXPECT_EQ(zero.unread(), 4);
    EXPECT_EQ(zero.take(5), nullptr);
    EXPECT_EQ(datagram.reads.size(), 1u);

    // A take larger than an owned buffer grows it; a caller buffer cannot grow.
    RecordingDevice big;
    big.source = std::string(100, 'z');
    vcxstream grows(&big, nullptr, 8, 1);
    ASSERT_TRUE(grows.open(vcxstream::kRead, false));
    EXPECT_NE(grows.take(100), nullptr);
    char buf[8];
    big.source = std::string(100, 'z');
    vcxstream fixed(&big, buf, 8, 1);
    ASSERT_TRUE(fixed.open(vcxstream::kRead, false));
    EXPECT_EQ(fixed.take(9), nullptr);
}

TEST(VcxstreamTest, SuspendPutsBackWhatWasConsumed) {
    RecordingDevice device;
    device.source = "0801";
    vcxstream s(&device, nullptr, 4, 1);
    ASSERT_TRUE(s.open(vcxstream::kRead, true));
    EXPECT_NE(s.take(2), nullptr);
    EXPECT_NE(s.take(2), nullptr);
    // The device's source is empty, so read_in reports -1 and the take fails.
    EXPECT_EQ(s.take(4), nullptr); // nothing more has arrived
    EXPECT_EQ(s.consumed(), "0801");
    ASSERT_TRUE(s.close(vcxstream::kCloseSuspend));
    EXPECT_EQ(s.state(), vcxstream::State::suspended);
    // Suspending leaves the device open.
    EXPECT_TRUE(device.closes.empty());
    EXPECT_FALSE(s.open(vcxstream::kWrite, true)); // resumes only in its own direction
    device.source = "1xyz";
    ASSERT_TRUE(s.open(vcxstream::kRead, true));
    // The four bytes consumed before suspending come back first, followed by the 1 from the
    // device.
    EXPECT_EQ(std::string(s.take(5), 5), "08011");
    EXPECT_EQ(s.consumed(), "08011");
}

TEST(VcxstreamTest, PutBackGrowsAnOwnedBuffer) {
    RecordingDevice device;
    device.source = "cd";
    vcxstream s(&device, nullptr, 2, 1);
    ASSERT_TRUE(s.open(vcxstream::kRead, false));
    EXPECT_NE(s.take(1), nullptr);
    // One byte, c, was consumed. Putting back ab ahead of the read position grows the 2-byte
    // buffer, so the next take yields ab and then d.
    ASSERT_TRUE(s.put_back("ab", 2));
    EXPECT_EQ(std::string(s.take(3), 3), "abd");

    char fixed[] = "xy";
    vcxstream ro = vcxstream::read_only(fixed, 2);
    ASSERT_TRUE(ro.open(vcxstream::kRead, false));
    EXPECT_NE(ro.take(2), nullptr);
    // y matches the byte just consumed, so no caller byte changes. q would change one, and three
    // bytes exceed what remains consumed.
    EXPECT_TRUE(ro.put_back("y", 1));
    EXPECT_FALSE(ro.put_back("q", 1)); // would write into the caller's bytes
    EXPECT_FALSE(ro.put_back("xyz", 3));
}

TEST(VcxstreamTest, CallbackDevice) {
    std::string sink;
    // The device has only a write callback. With nullptr for reading, the take after reopening for
    // reading gets nothing.
    VcxCallbackDevice device(
        [&](const char* b, long n) {
            sink.append(b, static_cast<size_t>(n));
            return n;
        },
        nullptr);
    vcxstream s(&device, nullptr, 8, 1);
    ASSERT_TRUE(s.open(vcxstream::kWrite, false));
    write(s, "04");
    EXPECT_TRUE(s.close(vcxstream::kCloseNormal));
    EXPECT_EQ(sink, "04");
    ASSERT_TRUE(s.open(vcxstream::kRead, false));
    EXPECT_EQ(s.take(1), nullptr);
}

} // namespace
} // namespace kavox
