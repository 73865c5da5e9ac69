/*
 * Exercises saving and loading a vc value to a named file, and the VcFile wrapper beneath it.
 * save_value_file and load_value_file return 1 on success and 0 on failure, and the tests check
 * what each case leaves on disk. A "<name>.tmp" file is gone after a good save, and a failed save
 * leaves the old file untouched. A damaged file is moved to "<name>.bad", while a merely truncated
 * one stays where it is. Depth and cycle limits are checked on both sides, and VcFile reports
 * problems through an ErrorCallback whose codes start with "A:" or "W:".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "values/serialize.h"
#include "values/value_file.h"
#include "values/vc_file.h"

namespace kavox {
namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// Builds a map whose "list" entry makes the serialized value span more than one buffer's worth, so
// save and load must both handle refills.
vc settings() {
    vc m = vc::make_map();
    m.add_kv(vc("name"), vc("Ada"));
    m.add_kv(vc("port"), vc(2000));
    vc big = vc::make_vector();
    for (int i = 0; i < 1000; ++i) // larger than the 2048-byte file buffer
        big.append(vc("entry " + std::to_string(i)));
    m.add_kv(vc("list"), big);
    return m;
}

TEST(ValueFileTest, SaveAndLoadRoundTrip) {
    vc value = settings();
    ASSERT_EQ(save_value_file(value, "prefs.dif"), 1);
    EXPECT_EQ(contents("prefs.dif"), serialize_to_bytes(value));
    // Saving goes through a "<name>.tmp" file, which must not remain after a successful save.
    EXPECT_FALSE(fs::exists("prefs.dif.tmp"));
    vc loaded;
    ASSERT_EQ(load_value_file(loaded, "prefs.dif"), 1);
    // Compared through serialize_to_bytes, since == on vectors compares identity rather than
    // contents, so a freshly loaded value would never equal the original.
    EXPECT_EQ(serialize_to_bytes(loaded), serialize_to_bytes(value));
}

TEST(ValueFileTest, DamagedFileIsMovedAsideTruncatedOneKept) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"tag_not_digits", "0a1234"},
        // A set whose elements mix a container and an atom cannot be loaded.
        {"mixed_keys", "07012"
                       "09010"
                       "01011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An older .bad file is planted each round to show that moving the damaged file aside
        // replaces it.
        put_file("damaged.bad", "an older damaged file");
        put_file("damaged", c.bytes);
        // Starts non-nil so the test can see that a failed load resets the target to nil.
        vc target(5);
        EXPECT_EQ(load_value_file(target, "damaged"), 0);
        EXPECT_TRUE(target.is_nil());
        EXPECT_FALSE(fs::exists("damaged"));
        // Kept for a person to look at, replacing the one moved aside before.
        EXPECT_EQ(contents("damaged.bad"), c.bytes);
    }
    vc target;

    // A truncated value is refused with 0, but the file stays in place, unlike the damaged cases
    // above.
    put_file("short", "0801102011a010");
    EXPECT_EQ(load_value_file(target, "short"), 0);
    EXPECT_TRUE(fs::exists("short"));
}

TEST(ValueFileTest, MissingFileCreatesNothing) {
    vc target;
    EXPECT_EQ(load_value_file(target, "absent"), 0);
    // Nothing is left behind, so a missing file produces neither a .bad file nor a new empty one;
    // this needs the working directory to be empty when the test starts.
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST(ValueFileTest, FailedSaveKeepsThePreviousFile) {
    ASSERT_EQ(save_value_file(vc("old"), "keep"), 1);
    fs::create_directory("keep.tmp"); // the temporary file cannot be created
    EXPECT_EQ(save_value_file(vc("new"), "keep"), 0);
    // The first save's bytes are still there, so a save that cannot create its temporary file
    // leaves the target untouched.
    EXPECT_EQ(contents("keep"), "02013old");
}

// Containers nested `depth` deep.
vc nested(int depth) {
    // For depth 1 or less the loop does not run and a single empty vector comes back; depth 3
    // gives a vector inside a vector inside a vector.
    vc inner = vc::make_vector();
    for (int i = 1; i < depth; ++i) {
        vc outer = vc::make_vector();
        outer.append(inner);
        inner = outer;
    }
    return inner;
}

TEST(ValueFileTest, WhatIsSavedLoadsAgainAndADeeperValueIsRefused) {
    // A value exactly kMaxValueDepth deep is accepted for saving and must load again.
    ASSERT_EQ(save_value_file(nested(kMaxValueDepth), "deep"), 1);
    vc loaded;
    EXPECT_EQ(load_value_file(loaded, "deep"), 1);
    std::string saved = contents("deep");
    // One level deeper is refused with 0, and the earlier file keeps its bytes.
    EXPECT_EQ(save_value_file(nested(kMaxValueDepth + 1), "deep"), 0);
    EXPECT_EQ(contents("deep"), saved);
    // serialize_to_bytes signals the same refusal with an empty string.
    EXPECT_TRUE(serialize_to_bytes(nested(kMaxValueDepth + 1)).empty());
}

TEST(ValueFileTest, CyclesLoadOnlyWhenAllowed) {
    vc cyclic = vc::make_vector();
    cyclic.append(cyclic);
    ASSERT_EQ(save_value_file(cyclic, "cycle"), 1);
    vc loaded;
    // Loading with default options accepts the cycle and rebuilds the self-reference, checked with
    // same_as.
    ASSERT_EQ(load_value_file(loaded, "cycle"), 1);
    EXPECT_TRUE(loaded[0].same_as(loaded));
    // Each value holds a reference to itself, so both cycles are broken by hand; otherwise their
    // reference counts would not reach zero.
    release_cycles(loaded);
    release_cycles(cyclic);
    // With allow_cycles false the same file counts as damaged: the load fails and the file is
    // moved to .bad.
    EXPECT_EQ(load_value_file(loaded, "cycle", {.allow_cycles = false}), 0);
    EXPECT_FALSE(fs::exists("cycle"));
    EXPECT_TRUE(fs::exists("cycle.bad"));
}

// Collects the codes passed to a VcFile error callback; returning 1 lets each "A:" error come back
// to the caller as a failure instead of ending the process.
struct Reported {
    std::vector<std::string> codes;
    VcFile::ErrorCallback callback() {
        return [this](const char* code, const char*, const char*) {
            codes.emplace_back(code);
            return 1;
        };
    }
};

TEST(ValueFileTest, FileErrorsGoToTheCallback) {
    Reported seen;
    VcFile file(seen.callback());
    char buf[4];
    // Modes 3 and 17 are rejected as bad modes, while mode 9 is accepted and fails only because
    // the path does not exist.
    EXPECT_FALSE(file.open("x", 3));
    EXPECT_FALSE(file.open("x", 17));
    EXPECT_FALSE(file.open("no/such/dir", 9));
    // Read and write on a file that never opened return -1, and close returns false with only a
    // "W:" warning.
    EXPECT_EQ(file.read(buf, 4), -1);
    EXPECT_EQ(file.write("ab", 2), -1);
    EXPECT_FALSE(file.close());
    EXPECT_EQ(seen.codes, (std::vector<std::string>{
                              "A:BAD_FILE_MODE", "A:BAD_FILE_MODE", "A:OPEN_FAILED",
                              "A:ATTEMPT_TO_READ_UNOPENED_FILE", "A:ATTEMPT_TO_WRITE_UNOPENED_FILE",
                              "W:CLOSING_UNOPENED_FILE"}));
}

TEST(ValueFileTest, FileModes) {
    Reported seen;
    VcFile file(seen.callback());
    // From these assertions: mode 2 writes; mode 12 writes and can then read from the start, where
    // the earlier "one\n" is still present; mode 9 reads back all 8 bytes; and opening with mode
    // 10 leaves the file empty. None of them reports anything to the callback.
    ASSERT_TRUE(file.open("f", 2));
    EXPECT_EQ(file.write("one\n", 4), 4);
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(file.open("f", 12));
    EXPECT_EQ(file.write("two\n", 4), 4);
    ASSERT_TRUE(file.seek(0, SEEK_SET));
    EXPECT_EQ(file.read_line(), "one\n");
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(file.open("f", 9));
    char buf[16];
    EXPECT_EQ(file.read(buf, 16), 8);
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(file.open("f", 10));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(contents("f"), "");
    EXPECT_TRUE(seen.codes.empty());
}

TEST(ValueFileTest, RefusingToResumeAfterAnAbortIsFatal) {
    // The callback returns 0, refusing to resume, so the abort raised by this open ends the
    // process with exit code 1.
    VcFile file([](const char*, const char*, const char*) { return 0; });
    EXPECT_EXIT(file.open("x", 5), testing::ExitedWithCode(1), "resume after file abort?");
    // Warnings do not end the process.
    EXPECT_FALSE(file.close());
}

} // namespace
} // namespace kavox
