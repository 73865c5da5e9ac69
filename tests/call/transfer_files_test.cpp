/*
 * Tests how IncomingFile stages received bytes in a temporary file under kInProgressDir and puts
 * them at the target name only on commit, and how OutgoingFile reads a file out in blocks. An
 * IncomingFile goes through create, any number of writes, then commit, and destroying it removes
 * its temporary file whether or not it committed. An existing name is never overwritten: a wrong
 * size or an entry that is not a regular file is refused at create, differing bytes are refused at
 * commit, and identical bytes count as done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "call/transfer_files.h"

namespace kavox {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so embedded NUL bytes are part of the compared result.
std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    // The ofstream is a temporary, so it is closed and flushed at the end of this statement; the
    // late-file case below needs the bytes on disk before commit runs.
    std::ofstream(p, std::ios::binary) << text;
}

TEST(IncomingFile, IsWrittenAsideAndPutInPlaceOnlyWhenWhole) {
    auto f = IncomingFile::create("a.qlm", 12);
    ASSERT_TRUE(f);
    // The staging file sits directly in kInProgressDir, not next to the target name.
    EXPECT_EQ(fs::path(f->temp_path()).parent_path(), fs::path(kInProgressDir));
    ASSERT_TRUE(f->write("hello "));
    // The explicit length of 6 keeps the NUL inside the string; a plain literal would stop at "wo"
    // and the 12-byte check below would fail.
    ASSERT_TRUE(f->write(std::string("wo\0rld", 6)));
    EXPECT_FALSE(fs::exists("a.qlm"));
    std::string temp = f->temp_path();
    EXPECT_EQ(f->commit(), IncomingFile::Commit::done);
    EXPECT_EQ(contents("a.qlm"), std::string("hello wo\0rld", 12));
    f.reset();
    // The temporary path was saved before the reset; after commit and destruction only the target
    // remains.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists("a.qlm"));
}

TEST(IncomingFile, NeverReplacesAFile) {
    // A dangling symlink counts as taken even though following it finds nothing, so the entry
    // itself is checked.
    fs::create_symlink("/nonexistent/target", "dangling.qlm");
    EXPECT_FALSE(IncomingFile::create("dangling.qlm", 4));
    fs::create_directory("folder.qlm");
    EXPECT_FALSE(IncomingFile::create("folder.qlm", 4));

    // The same name offered with another size is refused at once; with the same size and
    // other bytes the commit fails. The file stays either way.
    write_file("taken.qlm", "mine");
    EXPECT_FALSE(IncomingFile::create("taken.qlm", 3));
    EXPECT_FALSE(IncomingFile::create("taken.qlm", 5));
    // A same-size offer is accepted so that an identical copy can still complete; only commit
    // decides.
    auto same_size = IncomingFile::create("taken.qlm", 4);
    ASSERT_TRUE(same_size);
    ASSERT_TRUE(same_size->write("mind"));
    EXPECT_EQ(same_size->commit(), IncomingFile::Commit::exists);
    EXPECT_EQ(contents("taken.qlm"), "mine");

    // A file that appears while the transfer runs stays as it was.
    auto f = IncomingFile::create("late.qlm", 6);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("theirs"));
    // The file appears after create and write but before commit, so commit checks the target again
    // instead of relying on the check made at create.
    write_file("late.qlm", "mine");
    EXPECT_EQ(f->commit(), IncomingFile::Commit::exists);
    EXPECT_EQ(contents("late.qlm"), "mine");
}

TEST(IncomingFile, TheSameBytesAgainCountAsReceived) {
    // Larger than one comparison block, differing from the file only in its last byte.
    std::string bytes(200 * 1024, 'q');
    write_file("again.qlm", bytes);
    auto f = IncomingFile::create("again.qlm", static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(bytes));
    std::string temp = f->temp_path();
    EXPECT_EQ(f->commit(), IncomingFile::Commit::done);
    f.reset();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(contents("again.qlm"), bytes);

    // Same name and size with only the last byte changed, so the comparison has to reach the final
    // block to see the difference.
    auto other = IncomingFile::create("again.qlm", static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(other);
    bytes.back() = 'r';
    ASSERT_TRUE(other->write(bytes));
    EXPECT_EQ(other->commit(), IncomingFile::Commit::exists);
    EXPECT_EQ(contents("again.qlm").back(), 'q');
}

TEST(IncomingFile, AnUnfinishedFileIsDeleted) {
    std::string temp;
    {
        auto f = IncomingFile::create("part.qlm", 5000);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(std::string(5000, 'x')));
        temp = f->temp_path();
        EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists("part.qlm"));
    // The staging directory is left empty, so an abandoned transfer leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(kInProgressDir));
}

TEST(OutgoingFile, ReadsBlocksUntilTheEnd) {
    write_file("out.bin", std::string(5000, 'y'));
    auto f = OutgoingFile::open("out.bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 5000);
    EXPECT_EQ(f->read(2048)->size(), 2048u);
    EXPECT_EQ(f->read(2048)->size(), 2048u);
    // 5000 - 2 × 2048 = 904 bytes remain for the third read; the fourth gives an empty block
    // rather than failing, which marks the end.
    EXPECT_EQ(f->read(2048)->size(), 904u);
    EXPECT_EQ(f->read(2048)->size(), 0u);
    EXPECT_FALSE(OutgoingFile::open("missing.bin"));
    fs::create_directory("dir.qlm");
    EXPECT_FALSE(OutgoingFile::open("dir.qlm"));
    // regular_file_size is falsy for a directory and gives the byte count for a regular file.
    EXPECT_FALSE(regular_file_size("dir.qlm"));
    EXPECT_EQ(regular_file_size("out.bin"), 5000);
}

} // namespace
} // namespace kavox
