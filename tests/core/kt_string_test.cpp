/*
 * Exercises KtString, a byte string whose element count includes a trailing NUL, through search,
 * editing, comparison, lowercasing and reading lines from a descriptor. It also covers
 * KtGrowingString, an appendable buffer over an auto-expanding vector. The ReadLine fixture feeds
 * read_line from a pipe whose write end a test may close to end the input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "core/kt_string.h"

namespace kavox {
namespace {

// Copies exactly length() bytes, so a stray byte past the text would show up in the comparisons.
std::string text(const KtString& s) {
    return std::string(s.c_str(), s.length());
}

// num_elems is length + 1: it is 1 when empty and 4 for "abc", whose index 3 holds the NUL.
TEST(KtString, SizeCountsTheTerminator) {
    KtString empty;
    EXPECT_EQ(empty.num_elems(), 1);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_STREQ(empty.c_str(), "");
    KtString abc("abc");
    EXPECT_EQ(abc.num_elems(), 4);
    EXPECT_EQ(abc.chunk(), 4);
    EXPECT_EQ(abc[3], '\0');
    EXPECT_EQ(KtString(nullptr).length(), 0);
}

TEST(KtString, FindRules) {
    struct Row {
        const char* hay;
        const char* needle;
        int first, last;
    };
    // An empty needle never matches, not even in an empty string. Matches may overlap, so "aa" in
    // "aaaa" is found at 0 first and at 2 last.
    for (Row r : {Row{"abcabc", "bc", 1, 4}, Row{"abcabc", "", -1, -1}, Row{"abc", "abc", 0, 0},
                  Row{"abc", "abcd", -1, -1}, Row{"abc", "x", -1, -1}, Row{"aaaa", "aa", 0, 2},
                  Row{"", "a", -1, -1}, Row{"", "", -1, -1}, Row{"xyz", "z", 2, 2}}) {
        KtString s(r.hay);
        EXPECT_EQ(s.find(r.needle), r.first) << r.hay << " / " << r.needle;
        EXPECT_EQ(s.find(KtString(r.needle)), r.first) << r.hay << " / " << r.needle;
        EXPECT_EQ(s.find_last(r.needle), r.last) << r.hay << " / " << r.needle;
    }
}

TEST(KtString, FindAnyAnswersTheFirstCharacterInTheSet) {
    KtString s("hello, world");
    EXPECT_EQ(s.find_any(",w"), 5);
    // The earliest position holding any member of the set wins: here that is the 'l' at 2,
    // although 'd' is listed first.
    EXPECT_EQ(s.find_any("dl"), 2);
    EXPECT_EQ(s.find_any("xyz"), -1);
    EXPECT_EQ(s.find_any(""), -1);
    EXPECT_EQ(KtString().find_any("a"), -1);
}

TEST(KtString, EraseKeepsTheTerminator) {
    struct Row {
        int start, count;
        const char* left;
    };
    // A count of -1 erases to the end, and a start of 5 erases nothing; in every row the NUL must
    // still follow the text.
    for (Row r : {Row{0, -1, ""}, Row{2, -1, "ab"}, Row{5, -1, "abcde"}, Row{1, 2, "ade"},
                  Row{3, 2, "abc"}, Row{0, 0, "abcde"}, Row{5, 0, "abcde"}}) {
        KtString s("abcde");
        s.erase(r.start, r.count);
        EXPECT_EQ(text(s), r.left) << r.start << "," << r.count;
        EXPECT_EQ(s.num_elems(), s.length() + 1);
        EXPECT_EQ(s[s.length()], '\0');
    }
}

TEST(KtString, InsertAndReplaceStayTerminated) {
    KtString s("held");
    s.insert(2, KtString("XY"));
    EXPECT_EQ(text(s), "heXYld");
    s.insert(0, KtString(">"));
    s.insert(s.length(), KtString("<"));
    EXPECT_EQ(text(s), ">heXYld<");
    s.insert(3, KtString(""));
    EXPECT_EQ(text(s), ">heXYld<");
    s.replace(3, 2, KtString("llo wor"));
    EXPECT_EQ(text(s), ">hello world<");
    s.replace(6, -1, KtString("!"));
    EXPECT_EQ(text(s), ">hello!");
    s.replace(0, 1, KtString(""));
    EXPECT_EQ(text(s), "hello!");
    // Inserting the string into itself uses the whole original "hello!", giving "hello" + "hello!"
    // + "!".
    s.insert(5, s);
    EXPECT_EQ(text(s), "hellohello!!");
    EXPECT_EQ(s[s.length()], '\0');
}

TEST(KtString, AppendGrowsTheText) {
    KtString s("ab");
    s += KtString("cd");
    // append(p, n) takes n bytes, so only "ef" is added.
    s.append("efg", 2);
    EXPECT_EQ(text(s), "abcdef");
    s.append(s.c_str() + 1, 3); // from itself, across a reallocation
    EXPECT_EQ(text(s), "abcdefbcd");
}

TEST(KtString, CompareRules) {
    struct Row {
        const char* a;
        const char* b;
        int sign;
    };
    // Only the sign is checked. A prefix sorts first, and "\xe9" sorts after "z", so bytes compare
    // as unsigned values.
    for (Row r :
         {Row{"abc", "abc", 0}, Row{"abc", "abd", -1}, Row{"b", "abc", 1}, Row{"ab", "abc", -1},
          Row{"abc", "ab", 1}, Row{"", "", 0}, Row{"", "a", -1}, Row{"\xe9", "z", 1}}) {
        int c = KtString(r.a).compare(KtString(r.b));
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " vs " << r.b;
    }
    EXPECT_TRUE(KtString("x") == KtString("x"));
    EXPECT_TRUE(KtString("a") < KtString("ab"));
}

TEST(KtString, CompareCountsBytesPastAnEmbeddedNul) {
    // With explicit lengths both strings hold four bytes, so the comparison goes past the NUL to
    // 'c' and 'd'.
    KtString a("ab\0c", 4);
    KtString b("ab\0d", 4);
    EXPECT_LT(a.compare(b), 0);
}

TEST(KtString, LowerCaseTouchesOnlyAsciiCapitals) {
    // '@', '[' and '`' border the capital range and, like the two high bytes, must come through
    // unchanged.
    KtString s("AbC-Z@[09\xc9\xe9`");
    s.to_lower();
    EXPECT_EQ(text(s), "abc-z@[09\xc9\xe9`");
}

class ReadLine : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    void write_text(const char* t) {
        ASSERT_EQ(write(fds_[1], t, std::strlen(t)), ssize_t(std::strlen(t)));
    }
    void close_writer() {
        close(fds_[1]);
        // Marks the write end as closed so TearDown does not close it again.
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(ReadLine, ReadsLinesThenThePartialLastOne) {
    write_text("first\nsecond line\r\n\nlast");
    close_writer();
    KtString s("old contents");
    // A result of 1 means a line ended by '\n'; the '\n' is stripped while the '\r' before it
    // stays, and the old contents are replaced.
    EXPECT_EQ(s.read_line(fds_[0]), 1);
    EXPECT_EQ(text(s), "first");
    EXPECT_EQ(s.read_line(fds_[0]), 1);
    EXPECT_EQ(text(s), "second line\r");
    EXPECT_EQ(s.read_line(fds_[0]), 1);
    EXPECT_EQ(text(s), "");
    // A result of 0 means the input ended, leaving the unterminated tail; the next call gives 0
    // with empty text.
    EXPECT_EQ(s.read_line(fds_[0]), 0);
    EXPECT_EQ(text(s), "last");
    EXPECT_EQ(s.read_line(fds_[0]), 0);
    EXPECT_EQ(text(s), "");
}

TEST_F(ReadLine, ErrorAnswersNegative) {
    KtString s;
    EXPECT_LT(s.read_line(-1), 0);
    EXPECT_LT(s.read_line(fds_[1]), 0); // the write end cannot be read
}

std::atomic<int> g_interrupts{0};
// Runs inside the signal handler, hence the atomic counter that the helper thread polls.
void count_interrupt(int) {
    ++g_interrupts;
}

// Is the thread blocked in read(2)? Linux tells through /proc (syscall 0 on x86-64).
bool blocked_in_read(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    f >> first;
    return first == std::to_string(SYS_read);
}

TEST_F(ReadLine, RetriesAfterAnInterruptedRead) {
    struct sigaction sa {};
    sa.sa_handler = count_interrupt; // no SA_RESTART: read fails with EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    g_interrupts = 0;
    pid_t reader_tid = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_t reader = pthread_self();
    int writer_fd = fds_[1];

    // Waits until this thread sits in read, interrupts only this thread with SIGUSR1, and waits
    // for the handler to run. It then writes a line that read_line must return after retrying. The
    // deadline stops a stuck wait from hanging the run.
    std::thread helper([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!blocked_in_read(reader_tid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_kill(reader, SIGUSR1);
        while (g_interrupts == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)!write(writer_fd, "after signal\n", 13);
    });
    KtString s;
    int r = s.read_line(fds_[0]);
    helper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(text(s), "after signal");
    EXPECT_EQ(g_interrupts, 1);
}

TEST(KtGrowingString, AppendsClearsAndKeepsStorage) {
    // The argument becomes the vector's chunk. clear resets fill but keeps the capacity, and a
    // chunk of 0 still grows.
    KtGrowingString g(8);
    EXPECT_EQ(g.fill(), 0);
    EXPECT_TRUE(g.vec().auto_expands());
    EXPECT_EQ(g.vec().chunk(), 8);
    g.append("hello", 5);
    g.append(", world", 7);
    EXPECT_EQ(g.fill(), 12);
    EXPECT_EQ(std::string(g.data(), g.fill()), "hello, world");
    int capacity = g.vec().capacity();
    g.clear();
    EXPECT_EQ(g.fill(), 0);
    EXPECT_EQ(g.vec().capacity(), capacity);
    g.append("x", 1);
    EXPECT_EQ(std::string(g.data(), g.fill()), "x");
    std::string big(1000, 'q');
    g.append(big.data(), 1000);
    EXPECT_EQ(std::string(g.data() + 1, 1000), big);
    KtGrowingString zero(0);
    zero.append("ab", 2);
    EXPECT_EQ(std::string(zero.data(), zero.fill()), "ab");
}

} // namespace
} // namespace kavox
