/*
 * Tests version ordering, the checks made on an update description value, and UpdateController's
 * path from a check-update reply to a verified package. The fixture generates a key, saves the
 * public half as "egkavox.pub" and signs the digest of a 5000-byte body. It also turns the
 * controller's available and refused hooks into text events. Each case calls answer with a reply,
 * writes the package into the working directory as a fetch would, then calls fetched. The
 * expectations require that the package ends up in "updates" only when its size and signature
 * match, and that it is gone from the working directory either way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/version_compare.h"
#include "directory/client_record.h"
#include "net/crypto/crypto_services.h"
#include "presence/update_controller.h"
#include "values/settings.h"
#include "values/vector_of.h"

using namespace kavox;
namespace fs = std::filesystem;

namespace {

vc text(const std::string& s) {
    return vc(std::string_view(s));
}

UpdateDescription description(const std::string& version, int64_t size, std::string signature) {
    return UpdateDescription{"new", version, "10.0.0.1", 6702, "pkg.bin", size, signature};
}

vc reply(const vc& result) {
    // A reply pairs the ("check-update", 1) header with the result value the controller reads.
    return vector_of({vector_of({text("check-update"), vc(1)}), result});
}

TEST(CompareVersions, DigitRunsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Digit runs compare by numeric value: "2.9" < "2.10" because 9 < 10, and "1.01" equals "1.1"
    // because leading zeros drop. A string that extends an equal prefix sorts after it ("1.0" <
    // "1.0a"), and "" sorts before "1".
    const Case cases[] = {
        {"2.97beta-kavox49-2", "2.97beta-kavox50-1", -1},
        {"2.9", "2.10", -1},
        {"2.10", "2.9", 1},
        {"1.0", "1.0", 0},
        {"1.0", "1.0a", -1},
        {"1.01", "1.1", 0},
        {"b", "a", 1},
        {"", "1", -1},
    };
    for (const Case& c : cases) {
        int r = compare_versions(c.a, c.b);
        // Only the sign is checked, so any negative or positive magnitude passes.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(UpdateDescriptionRead, EachFieldIsChecked) {
    UpdateDescription good = description("9", 100, "sig");
    struct Case {
        const char* what;
        vc value;
        bool ok;
    };
    // Rebuilds the good description's vector with the element at `index` replaced, so each case
    // breaks exactly one field.
    auto with = [&](int index, vc v) {
        vc d = update_description_value(good);
        vc out = vc::make_vector();
        for (int i = 0; i < d.num_elems(); ++i)
            out.append(i == index ? v : d[i]);
        return out;
    };
    // Index 2 is (host, port), where a nil port is accepted but a missing host or port 70000 is
    // not. Index 3 is the file name, refused with a path or a leading dot. Index 4 is the size,
    // which must be above 0 and at most kMaxUpdateBytes. Index 6 is the signature.
    const Case cases[] = {
        {"good", update_description_value(good), true},
        {"nil port means 6702", with(2, vector_of({text("h"), vc()})), true},
        {"no host", with(2, vector_of({vc(), vc(1)})), false},
        {"port 70000", with(2, vector_of({text("h"), vc(70000)})), false},
        {"path in the name", with(3, text("../x")), false},
        {"hidden name", with(3, text(".profile")), false},
        {"size 0", with(4, vc(0)), false},
        {"size over the bound", with(4, vc(static_cast<int>(kMaxUpdateBytes + 1))), false},
        {"no signature", with(6, vc()), false},
        {"short", vector_of({text("x")}), false},
        {"not a vector", text("t"), false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(read_update_description(c.value, why).has_value(), c.ok) << c.what;
    }
}

// The controller on a package already in the working directory, as a fetch leaves it.
class UpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        EgService& eg = crypto_services().eg();
        ASSERT_FALSE(eg.initialise(vc(), vc(512)).is_nil());
        // The public key is saved where the "update key" setting points by default, so the signed
        // body verifies.
        ASSERT_FALSE(eg.save(vc("k.prv"), vc("egkavox.pub")).is_nil());
        body = std::string(5000, 'p');
        // The signature covers the digest of the body, so only these exact 5000 bytes verify.
        signature = std::string(*checked_bytes(eg.sign(crypto_services().digest(text(body)))));
        c.hooks().available = [this](const std::string& path, const UpdateDescription&) {
            events.push_back("available " + path);
        };
        c.hooks().refused = [this](const std::string& why) { events.push_back("refused " + why); };
    }
    void arrive(const std::string& bytes) { std::ofstream("pkg.bin", std::ios::binary) << bytes; }

    UpdateController c;
    std::string body;
    std::string signature;
    std::vector<std::string> events;
};

TEST_F(UpdateControllerTest, OnlyTheSignedBytesAreKeptAndTheDownloadGoes) {
    struct Case {
        const char* what;
        std::string arrived;
        std::string event;
    };
    std::string tampered = body;
    // Flips the lowest bit of one byte: the size stays 5000, so only the signature check can
    // refuse it.
    tampered[100] ^= 1;
    const Case cases[] = {
        {"signed", body, "available " + (fs::current_path() / "updates" / "pkg.bin").string()},
        {"one bit changed", tampered, "refused Patch signature failed, try again later."},
        {"shorter", body.substr(1), "refused the package is not the size the server described"},
    };
    for (const Case& k : cases) {
        // Clears the "updates" directory so no case sees a package kept by the one before.
        fs::remove_all("updates");
        events.clear();
        c.answer(reply(update_description_value(description("2.97beta-kavox50", 5000, signature))),
                 false);
        // info() being set shows the description was accepted and the controller is waiting for
        // the fetch.
        ASSERT_TRUE(c.info()) << k.what;
        arrive(k.arrived);
        c.fetched(true);
        EXPECT_EQ(events, std::vector<std::string>{k.event}) << k.what;
        EXPECT_FALSE(fs::exists("pkg.bin")) << k.what;
        // Only the "available" case should leave the package in "updates".
        bool kept = k.event.rfind("available", 0) == 0;
        EXPECT_EQ(fs::exists("updates/pkg.bin"), kept) << k.what;
    }
    // The last case (shorter) was refused after "updates" was cleared, so no package exists there.
    std::ifstream in("updates/pkg.bin");
    EXPECT_FALSE(in.good()); // the last case kept nothing
}

// The key is where the "update key" setting says; without a key there every package fails.
TEST_F(UpdateControllerTest, TheKeyIsReadFromTheFileTheSettingNames) {
    fs::create_directory("keys");
    // After the move, the default key file name points at nothing, so verifying with it fails.
    fs::rename("egkavox.pub", "keys/operator.pub");
    std::string kept = "available " + (fs::current_path() / "updates" / "pkg.bin").string();
    struct Case {
        const char* key;
        std::string event;
    };
    const Case cases[] = {
        {"egkavox.pub", "refused Patch signature failed, try again later."},
        {"keys/operator.pub", kept},
    };
    for (const Case& k : cases) {
        // With the setting on the moved-away name the signature fails; with the new path the same
        // body is kept.
        ASSERT_TRUE(settings().set("Admin", "update key", k.key).ok);
        events.clear();
        c.answer(reply(update_description_value(description("2.97beta-kavox50", 5000, signature))),
                 false);
        arrive(body);
        c.fetched(true);
        EXPECT_EQ(events, std::vector<std::string>{k.event}) << k.key;
    }
    // Restores the default name that each SetUp saves the public key under.
    settings().set("Admin", "update key", "egkavox.pub");
}

TEST_F(UpdateControllerTest, AnswersThatAreNoNewerUpdateAreRefusedOrReported) {
    std::vector<std::string> statuses;
    c.hooks().status = [&](const std::string& t) { statuses.push_back(t); };
    // The running version and an older one are refused with a "not newer" text. A vc_t() result
    // reports the latest-software status and a nil result the failure status; neither leaves a
    // pending update.
    c.answer(reply(update_description_value(description(kVersionTag, 5000, signature))), false);
    c.answer(reply(update_description_value(description("2.97beta-kavox48", 5000, signature))),
             false);
    c.answer(reply(vc_t()), false);
    c.answer(reply(vc()), false);
    EXPECT_FALSE(c.info());
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  std::string("refused version ") + kVersionTag +
                      " is not newer than the running " + kVersionTag,
                  std::string("refused version 2.97beta-kavox48 is not newer than the running ") +
                      kVersionTag}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"You have the latest software.",
                                                  "Auto update failed, try again later."}));
    // A failed transfer is refused with the window's text.
    c.answer(reply(update_description_value(description("2.97beta-kavox50", 5000, signature))),
             false);
    events.clear();
    // After an accepted description, a failed transfer is refused with the transfer-failure text.
    c.fetched(false);
    EXPECT_EQ(events, std::vector<std::string>{"refused AutoUpdate failed, try again later."});
}

} // namespace
