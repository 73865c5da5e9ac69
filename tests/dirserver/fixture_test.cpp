/*
 * Tests load_fixture, which reads a file holding one serialized map into a Fixture. Fields of the
 * expected vector kind are taken, and a field of another kind reads as empty. A non-map,
 * cut-short, empty or missing file makes it return false and, in the shown cases, set an error
 * message.
 */
#include "dirserver/fixture.h"

#include <fstream>
#include <gtest/gtest.h>

#include "values/serialize.h"

namespace kavox::dirserver {
namespace {

void write(const char* path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FixtureTest, ReadsItsVectorsAndRefusesWhatIsNotAMap) {
    // {"rooms": ["Hall"], "entries": 5}: a field of the wrong kind reads as empty.
    write("fixture.vc", "08012"
                        "020205rooms"
                        "09011"
                        "02014Hall"
                        "020207entries"
                        "01015");
    Fixture f;
    std::string error;
    ASSERT_TRUE(load_fixture("fixture.vc", f, error)) << error;
    ASSERT_EQ(f.rooms.num_elems(), 1);
    EXPECT_EQ(f.rooms[0].peek_text(), "Hall");
    EXPECT_EQ(f.entries.num_elems(), 0);
    EXPECT_EQ(f.after_login.num_elems(), 0);

    for (const char* bad : {"09010", "0802", ""}) {
        write("bad.vc", bad);
        // Cleared so a message left by the previous case cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(load_fixture("bad.vc", f, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(load_fixture("missing.vc", f, error));
}

} // namespace
} // namespace kavox::dirserver
