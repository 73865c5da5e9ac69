/*
 * Checks that the call-acceptance and remote-connection passwords are stored sealed under a key
 * file and open again in a fresh Settings. They must become unusable, not empty, when the key is
 * lost, and stay closed when the sealed text is altered. Helpers read the stored form straight
 * from the profile and the value file, bypassing Settings, so the disk can be compared with
 * memory. The fixture opens the core log and captures user messages for each test. That way tests
 * can check that failures are reported and that no plain password reaches the log.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/kt_log.h"
#include "core/ui_hooks.h"
#include "values/kt_profile.h"
#include "values/password_seal.h"
#include "values/settings.h"
#include "values/value_file.h"

namespace kavox {
namespace {

namespace fs = std::filesystem;

// Distinct passwords that are easy to search for; tests look for these exact bytes in files to
// show they were not written in plain text.
const std::string kCallPw = "hunter2-call";
const std::string kRemotePw = "s3cret-remote";

std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The call password exactly as the profile stores it, sealed or not; empty when the stored value
// isn't bytes.
std::string stored_call_pw() {
    return std::string(checked_bytes(*KtTProfile("call accept").lookup("pw")).value_or(""));
}

// Scans the remote file's [name, value] pairs for pw; returns empty if the file won't load or has
// no such pair.
std::string stored_remote_pw() {
    vc pairs;
    if (!load_value_file(pairs, "conn remote.dif"))
        return {};
    for (int i = 0; i < pairs.num_elems(); ++i)
        if (checked_bytes(pairs[i][0]) == "pw")
            return std::string(checked_bytes(pairs[i][1]).value_or(""));
    return {};
}

// Writes both passwords unsealed, straight into the profile and the value file, bypassing
// Settings; the value file save must report 1.
void write_plain_passwords() {
    KtTProfile("call accept").set_text("pw", kCallPw);
    vc pair = vc::make_vector();
    pair.append(vc("pw"));
    pair.append(vc(std::string_view(kRemotePw)));
    vc pairs = vc::make_vector();
    pairs.append(pair);
    ASSERT_EQ(save_value_file(pairs, "conn remote.dif"), 1);
}

// Captures user messages and opens the core log for one test.
class PasswordSealTest : public testing::Test {
protected:
    void SetUp() override {
        core_log().open("quelm.log");
        // Each user message is kept in messages, and the hook returns 0 to the caller.
        ui_hooks().user_message = [this](const std::string& text) {
            messages.push_back(text);
            return 0;
        };
    }
    void TearDown() override { core_log().close(); }

    // Loads rates and then records, the steps each test uses to bring a Settings up.
    static void start(Settings& s) {
        s.load_rates();
        s.load_records();
    }

    // Searches the raw file bytes for either password; the file name is added to any failure
    // message.
    void expect_no_password_anywhere_in(const std::string& file) {
        std::string bytes = contents(file);
        EXPECT_EQ(bytes.find(kCallPw), std::string::npos) << file;
        EXPECT_EQ(bytes.find(kRemotePw), std::string::npos) << file;
    }

    std::vector<std::string> messages;
};

TEST_F(PasswordSealTest, PasswordsAreSealedOnDiskAndOpenAfterARestart) {
    start(settings());
    ASSERT_TRUE(settings().set("call accept", "pw", kCallPw).ok);
    ASSERT_TRUE(settings().set("conn remote", "pw", kRemotePw).ok);
    expect_no_password_anywhere_in("call accept.dif");
    expect_no_password_anywhere_in("conn remote.dif");
    EXPECT_TRUE(is_sealed(stored_call_pw()));
    EXPECT_TRUE(is_sealed(stored_remote_pw()));

    struct stat key_info {};
    // The key file must be readable and writable by its owner only (mode 0600) and hold exactly 32
    // bytes.
    ASSERT_EQ(::stat(kPasswordKeyFile, &key_info), 0);
    EXPECT_EQ(key_info.st_mode & 0777, 0600u);
    EXPECT_EQ(key_info.st_size, 32);

    // Tools see only whether a password is set.
    EXPECT_EQ(settings().get("call accept", "pw")->printon(), "(set)");
    EXPECT_EQ(settings().get("conn remote", "pw")->printon(), "(set)");

    // A second Settings reads everything back from disk, as a restart would.
    Settings restarted;
    start(restarted);
    EXPECT_EQ(restarted.call_acceptance.pw, kCallPw);
    EXPECT_EQ(restarted.conn_remote.pw, kRemotePw);
    EXPECT_FALSE(restarted.call_acceptance.pw_unusable());
    // The variables hold the plain text, as the dialogs and the acceptance checks expect.
    EXPECT_EQ(checked_bytes(*checked_lookup(restarted.call_acceptance.value_map(), vc("pw"))),
              kCallPw);
    EXPECT_TRUE(messages.empty());
    expect_no_password_anywhere_in("quelm.log");
}

TEST_F(PasswordSealTest, PlainPasswordsAreAcceptedAndSealedAtTheNextSave) {
    write_plain_passwords();
    start(settings());
    EXPECT_EQ(settings().call_acceptance.pw, kCallPw);
    EXPECT_EQ(settings().conn_remote.pw, kRemotePw);
    EXPECT_EQ(stored_call_pw(), kCallPw); // untouched until saved
    settings().save_records();
    expect_no_password_anywhere_in("call accept.dif");
    expect_no_password_anywhere_in("conn remote.dif");
    EXPECT_TRUE(is_sealed(stored_call_pw()));
    EXPECT_TRUE(is_sealed(stored_remote_pw()));
}

TEST_F(PasswordSealTest, ALostKeyLeavesThePasswordsUnusableNotEmpty) {
    write_plain_passwords();
    start(settings());
    settings().save_records();
    const std::string sealed_call = stored_call_pw();
    const std::string saved_key = contents(kPasswordKeyFile);
    // Removing the key after a sealed save leaves the next load unable to open either password.
    fs::remove(kPasswordKeyFile);

    Settings restarted;
    start(restarted);
    EXPECT_TRUE(restarted.call_acceptance.pw_unusable());
    EXPECT_TRUE(restarted.conn_remote.pw_unusable());
    EXPECT_EQ(restarted.call_acceptance.pw, "");
    EXPECT_EQ(restarted.get("call accept", "pw")->printon(), "(unreadable)");
    // One user message for each unreadable password, so two in all. The log names each one by its
    // section/name context without showing the password.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("can't be read"), std::string::npos);
    std::string log = contents("quelm.log");
    EXPECT_NE(log.find("call accept/pw"), std::string::npos);
    EXPECT_NE(log.find("conn remote/pw"), std::string::npos);
    expect_no_password_anywhere_in("quelm.log");

    // Saving keeps the unreadable value, so the old key file still opens it.
    restarted.save_records();
    EXPECT_EQ(stored_call_pw(), sealed_call);
    fs::remove(kPasswordKeyFile);
    // Writing back the saved key bytes lets a third Settings open the value that the unusable load
    // saved back unchanged.
    std::ofstream(kPasswordKeyFile, std::ios::binary) << saved_key;
    Settings recovered;
    start(recovered);
    EXPECT_EQ(recovered.call_acceptance.pw, kCallPw);
    EXPECT_FALSE(recovered.call_acceptance.pw_unusable());

    // Setting a new password makes it usable again.
    ASSERT_TRUE(restarted.set("call accept", "pw", "fresh").ok);
    EXPECT_FALSE(restarted.call_acceptance.pw_unusable());
}

TEST_F(PasswordSealTest, ChangedOrMisplacedSealedValuesCannotBeOpened) {
    start(settings());
    ASSERT_TRUE(settings().set("call accept", "pw", kCallPw).ok);
    const std::string sealed = stored_call_pw();
    std::string flipped = sealed;
    // Swapping the last character between '0' and '1' changes the sealed text but keeps its
    // length.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    const std::string wrong_size_key(16, 'k');

    struct Case {
        const char* what;
        std::string stored;
        std::string key_file; // empty: keep the key
        const char* context;
    };
    // Every case must fail to open: a changed value, a cut value, non-hex text after the prefix, a
    // value opened under another setting's context, and a 16-byte key.
    const Case cases[] = {
        {"tampered tag", flipped, "", "call accept/pw"},
        {"truncated", sealed.substr(0, 20), "", "call accept/pw"},
        {"not hex", std::string(kSealedPrefix) + "zz", "", "call accept/pw"},
        {"moved to the other setting", sealed, "", "conn remote/pw"},
        {"key file of the wrong size", sealed, wrong_size_key, "call accept/pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A key case replaces the key file and does not restore it, so it has to come last.
        if (!c.key_file.empty()) {
            fs::remove(kPasswordKeyFile);
            std::ofstream(kPasswordKeyFile, std::ios::binary) << c.key_file;
        }
        EXPECT_FALSE(open_password(c.stored, c.context));
    }
}

TEST_F(PasswordSealTest, TheKeyFileIsNeverReplaced) {
    // A five-byte key file is not a valid key. Sealing fails, and the file must keep its contents.
    std::ofstream(kPasswordKeyFile, std::ios::binary) << "short";
    EXPECT_FALSE(seal_password("x", "call accept/pw"));
    EXPECT_EQ(contents(kPasswordKeyFile), "short");

    // A password that can't be sealed is stored in a form that loads as unusable, never plain.
    start(settings());
    ASSERT_TRUE(settings().set("call accept", "pw", kCallPw).ok);
    expect_no_password_anywhere_in("call accept.dif");
    // The failure to seal is reported to the user.
    EXPECT_FALSE(messages.empty());
    Settings restarted;
    start(restarted);
    EXPECT_TRUE(restarted.call_acceptance.pw_unusable());
}

} // namespace
} // namespace kavox
