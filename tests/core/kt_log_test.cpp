/*
 * Tests the file logs. KtLog appends from several writers and rotates once a file passes
 * kMaxLogFileBytes, keeping one ".old" file; open_rotating_log gives streams that rotate the same
 * way. The core log writes only between open and close, and remote_log limits repeated lines of
 * each kind per interval, then reports how many it left out. KtRTLog buffers text and writes it on
 * flush, after its flush period, or on destruction, falling back to stdout when its file cannot be
 * opened. A ManualClock installed through ScopedClock supplies all time, so period and interval
 * checks are exact.
 */
#include "core/kt_log.h"
#include "core/kt_rt_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/clock.h"
#include "core/log_rotation.h"

namespace kavox {
namespace {

// Returns the file's bytes unchanged; binary mode keeps line endings as written.
std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const char* name, const char* text) {
    std::ofstream(name) << text;
}

TEST(KtLog, WritersAppendToTheSameFileAndSkipAbsentTexts) {
    // The earlier contents survive: opening a KtLog appends rather than truncates.
    write_file("app.log", "earlier run\n");
    KtLog first("app.log");
    KtLog second("app.log");
    first.write("one\n");
    // Null pieces are skipped, so an all-null write adds nothing.
    second.write("two", nullptr, " and three\n");
    first.write(nullptr, nullptr, nullptr);
    second.write("a", "b", "c\n");
    EXPECT_EQ(read_file("app.log"), "earlier run\none\ntwo and three\nabc\n");
}

TEST(KtLog, ALogPastItsBoundRotatesToOnePreviousFile) {
    KtLog log("app.log");
    // Each part is 60% of the bound. "a" fits. "b" would push the file to 120%, so app.log moves
    // to app.log.old first. "c" repeats this, dropping the "a" file.
    std::string part(kMaxLogFileBytes * 6 / 10, 'a');
    log.write(part.c_str());
    EXPECT_FALSE(std::filesystem::exists("app.log.old"));
    part.assign(part.size(), 'b');
    log.write(part.c_str());
    part.assign(part.size(), 'c');
    log.write(part.c_str());
    // The oldest part is gone; never more than the bound in either file.
    EXPECT_EQ(read_file("app.log"), part);
    EXPECT_EQ(read_file("app.log.old"), std::string(part.size(), 'b'));

    // The diagnostic and real-time streams rotate the same way as they write.
    FILE* stream = open_rotating_log("stream.out", true, 100);
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 30; ++i)
        std::fprintf(stream, "line %02d\n", i);
    std::fclose(stream);
    EXPECT_LE(std::filesystem::file_size("stream.out"), 100u);
    EXPECT_LE(std::filesystem::file_size("stream.out.old"), 100u);
    EXPECT_EQ(read_file("stream.out").substr(read_file("stream.out").size() - 8), "line 29\n");
}

TEST(KtLog, RemoteCausedLinesAreLimitedPerKind) {
    ManualClock clock(1000);
    ScopedClock scoped(clock);
    core_log().open("remote.log");
    for (int i = 0; i < 5; ++i)
        remote_log().write("refused", "refused from ", "10.0.0." + std::to_string(i));
    remote_log().write("malformed", "malformed from ", "10.0.0.9");
    clock.advance(RemoteLog::kIntervalMs);
    // A full interval later, the next "refused" line is written, followed by the count of lines
    // left out earlier.
    remote_log().write("refused", "refused from ", "10.0.0.7");
    core_log().close();
    EXPECT_EQ(read_file("remote.log"), "refused from 10.0.0.0\n"
                                       "malformed from 10.0.0.9\n"
                                       "refused from 10.0.0.7\n"
                                       "(4 more like it left out)\n");
}

TEST(KtLog, CoreLogIgnoresWritesUntilOpened) {
    core_log().write("too early\n");
    // Writes before open create no file, and writes after close are dropped.
    EXPECT_FALSE(std::filesystem::exists("quelm.log"));
    core_log().open("quelm.log");
    core_log().write("system starting up\n");
    core_log().close();
    core_log().write("too late\n");
    EXPECT_EQ(read_file("quelm.log"), "system starting up\n");
}

class RTLogTest : public testing::Test {
protected:
    // clock_ is declared before installed_, so it is built before ScopedClock takes it and
    // destroyed after ScopedClock lets it go.
    ManualClock clock_{0};
    ScopedClock installed_{clock_};
};

TEST_F(RTLogTest, TextReachesTheFileOnlyOnFlush) {
    write_file("rtlog.out", "previous run\n");
    KtRTLog log("rtlog.out", 64, 10);
    EXPECT_FALSE(log.writes_to_stdout());
    // Construction truncates the previous run's text, and nothing is written until a flush.
    EXPECT_EQ(read_file("rtlog.out"), "");
    // write returns how many bytes the buffer accepted.
    EXPECT_EQ(log.write("first\n"), 6u);
    EXPECT_EQ(read_file("rtlog.out"), "");
    log.flush();
    EXPECT_EQ(read_file("rtlog.out"), "first\n");
    log.flush();
    log.write("second\n");
    log.flush();
    EXPECT_EQ(read_file("rtlog.out"), "first\nsecond\n");
}

TEST_F(RTLogTest, BufferKeepsWhatFitsUntilFlushed) {
    KtRTLog log("rtlog.out", 8, 10);
    // The buffer holds 8 bytes. "0123" takes 4, only 4 of "456789" fit, and "x" gets 0 until flush
    // empties the buffer.
    EXPECT_EQ(log.write("0123"), 4u);
    EXPECT_EQ(log.write("456789"), 4u);
    EXPECT_EQ(log.write("x"), 0u);
    log.flush();
    EXPECT_EQ(log.write("ab"), 2u);
    log.flush();
    EXPECT_EQ(read_file("rtlog.out"), "01234567ab");
}

TEST_F(RTLogTest, WriteFlushesOnceTheFlushPeriodHasPassed) {
    KtRTLog log("rtlog.out", 64, 10);
    // A period of 10 corresponds to 10000 on the clock here. The write at 9999 stays buffered, the
    // one at 10000 flushes, and the next flush waits until 20000.
    clock_.set(9999);
    log.write("a");
    EXPECT_EQ(read_file("rtlog.out"), "");
    clock_.set(10000);
    log.write("b");
    EXPECT_EQ(read_file("rtlog.out"), "ab");
    clock_.set(15000);
    log.write("c");
    EXPECT_EQ(read_file("rtlog.out"), "ab");
    clock_.set(20000);
    log.write("d");
    EXPECT_EQ(read_file("rtlog.out"), "abcd");
}

TEST_F(RTLogTest, DestroyFlushesAndAnUnusedLogLeavesAnEmptyFile) {
    { KtRTLog unused("empty.out", 64, 10); }
    ASSERT_TRUE(std::filesystem::exists("empty.out"));
    EXPECT_EQ(std::filesystem::file_size("empty.out"), 0u);
    {
        KtRTLog log("rtlog.out", 64, 10);
        log.write("kept\n");
    }
    EXPECT_EQ(read_file("rtlog.out"), "kept\n");
}

TEST_F(RTLogTest, FallsBackToStandardOutput) {
    testing::internal::CaptureStdout();
    {
        // A path inside a missing directory cannot be opened, so the log writes to stdout instead.
        KtRTLog log("no/such/dir/rtlog.out", 64, 10);
        EXPECT_TRUE(log.writes_to_stdout());
        log.write("to stdout\n");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
}

} // namespace
} // namespace kavox
