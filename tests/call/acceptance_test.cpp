/*
 * Exercises call setup records. build_config_record lays out our offers and limits, and
 * parse_peer_record reads a record into typed fields, dropping entries of the wrong kind.
 * match_config pairs a peer's offers with ours and keeps the smaller limits. check_caller turns a
 * parsed caller, the match and an AcceptanceContext into accept, prompt or reject. Acceptance
 * cases run against settings, a MemoryCallDirectory and stream counts, and check both the reason
 * given and the line written to quelm.log.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/acceptance.h"
#include "call/call_directory.h"
#include "call/config_record.h"
#include "call/control_messages.h"
#include "core/kt_log.h"
#include "values/kt_profile.h"
#include "values/password_seal.h"
#include "values/settings.h"

namespace kavox {
namespace {

// Every record here shares this identity, room, rating, bandwidth of 200 and 512-byte datagram
// limit; only the offered streams vary unless a test edits the result.
ConfigInputs inputs(std::vector<std::string> offers) {
    ConfigInputs in;
    in.handle = "ann.example";
    in.username = "ann";
    in.room = "Lobby";
    in.uid = vc("00112233445566778899");
    in.rating = vc("a");
    in.channel_bandwidth = 200;
    in.max_udp_bytes = 512;
    in.offers = std::move(offers);
    return in;
}

// Used only on records from build_config_record, which carry "requested config", so the lookup is
// dereferenced directly.
vc req(const vc& r) {
    return *checked_lookup(r, vc("requested config"));
}

// Listed in the order the duplex summary reports matches, as the first table case shows.
const std::vector<std::string> kAll = {"send", "recv", "send audio", "recv audio", "chat", "pchat"};

MatchResult match(const vc& peer, const vc& own) {
    return match_config(parse_peer_record(peer), parse_peer_record(own));
}

// Each name is followed by a comma, so no matches give "" and one match gives, for example,
// "chat,".
std::string duplex_of(const MatchResult& m) {
    std::string out;
    for (const auto& s : string_list(*checked_lookup(m.matched, vc("duplex matches"))))
        out += s + ",";
    return out;
}

// The password and reliable entries appear only when set; setting reliable writes "reliable video"
// as 1.
TEST(ConfigRecord, CarriesTheFixedEntriesAndThePasswordOnlyWhenGiven) {
    ConfigInputs in = inputs({"recv", "chat"});
    vc r = build_config_record(in);
    EXPECT_EQ(record_int(r, "protocol version"), 2);
    EXPECT_EQ(record_text(r, "hbx32 version"), std::string(kHbxVersion));
    EXPECT_EQ(record_text(r, "connect config"), std::string("v2"));
    EXPECT_EQ(string_list(*checked_lookup(r, vc("channel duplex"))),
              (std::vector<std::string>{"recv", "chat"}));
    EXPECT_FALSE(checked_lookup(r, vc("pw")));
    EXPECT_FALSE(checked_lookup(r, vc("reliable audio")));
    in.pw = "secret";
    in.reliable = true;
    r = build_config_record(in);
    EXPECT_EQ(record_text(r, "pw"), std::string("secret"));
    EXPECT_EQ(record_int(r, "reliable video"), 1);
}

TEST(ConfigRecord, OnlyACallerWithAUsablePasswordSendsIt) {
    // With true as the first argument a set password is included; with false it is left out even
    // when set.
    EXPECT_FALSE(config_inputs_from_settings(true, false, 0).pw.has_value());
    settings().conn_remote.pw = "x";
    EXPECT_EQ(config_inputs_from_settings(true, false, 0).pw, std::string("x"));
    EXPECT_FALSE(config_inputs_from_settings(false, false, 0).pw.has_value());
}

// Our limits are 512 bytes and 200 bandwidth, the peer's 400 and 900. Each case therefore expects
// the smaller of each, 400 and 200, in both the matched record and the typed fields.
TEST(Match, DuplexSummaryAndMinimaTable) {
    struct Case {
        std::vector<std::string> own, peer;
        std::string duplex, summary;
    };
    // In the second case both sides only receive video, so nothing pairs and only file transfer
    // remains. In the last case our "recv audio" meets the peer's "send audio", and the match is
    // named from our side.
    const Case cases[] = {
        {kAll, kAll, "send,recv,send audio,recv audio,chat,pchat,",
         "remote accepts your video\r\nremote can send you video\r\nremote accepts your "
         "audio\r\nremote can send you audio\r\nremote accepts public chat\r\nremote accepts "
         "private chat\r\n"},
        {{"recv"},
         {"recv"},
         "",
         "remote rejects sending you video\r\nonly file transfer will be available to remote "
         "party."},
        {{"send", "pchat"},
         {"chat"},
         "",
         "remote rejects your video\r\nremote reject private chat\r\nonly file transfer will be "
         "available to remote party."},
        {{"recv audio", "chat"},
         {"send audio", "chat"},
         "recv audio,chat,",
         "remote can send you audio\r\nremote accepts public chat\r\n"},
    };
    for (const auto& c : cases) {
        ConfigInputs own = inputs(c.own), peer = inputs(c.peer);
        peer.max_udp_bytes = 400;
        peer.channel_bandwidth = 900;
        MatchResult m = match(build_config_record(peer), build_config_record(own));
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(duplex_of(m), c.duplex);
        EXPECT_EQ(m.summary, c.summary);
        EXPECT_EQ(record_int(m.matched, "max udp bytes"), 400);
        EXPECT_EQ(record_int(m.matched, "channel bandwidth"), 200);
        EXPECT_EQ(m.max_udp_bytes, 400);
        EXPECT_EQ(m.channel_bandwidth, 200);
        std::string typed;
        for (const auto& stream : m.duplex)
            typed += stream + ",";
        EXPECT_EQ(typed, c.duplex);
        // build_config_record writes "connect config" as "v2", which marks the peer as v2.
        EXPECT_TRUE(m.peer_v2);
    }
}

// The second record overwrites entries with values of the wrong kind. Each parsed field then comes
// out absent or zero instead of being converted; for example, the port text "4100" gives 0.
TEST(PeerRecordTest, EntriesOfTheWrongKindAreAbsent) {
    ConfigInputs in = inputs(kAll);
    in.listening_port = 4100;
    in.pw = "pw";
    PeerRecord good = parse_peer_record(build_config_record(in));
    EXPECT_EQ(good.handle, std::string("ann.example"));
    EXPECT_EQ(good.listening_port, 4100);
    EXPECT_EQ(good.pw, std::string("pw"));
    EXPECT_TRUE(good.offers_stream("pchat"));
    ASSERT_TRUE(good.requested);
    EXPECT_EQ(good.requested->channel_bandwidth, 200);

    vc odd = build_config_record(in);
    odd.add_kv(vc("iam"), vc(7));
    odd.add_kv(vc("my listening port"), vc("4100"));
    odd.add_kv(vc("msg_chan"), vc("1"));
    odd.add_kv(vc("channel duplex"), vc("pchat"));
    odd.add_kv(vc("requested config"), control_vector({vc("codec")}));
    PeerRecord p = parse_peer_record(odd);
    EXPECT_FALSE(p.handle);
    EXPECT_EQ(p.listening_port, 0);
    EXPECT_FALSE(p.msg_chan);
    EXPECT_FALSE(p.offers);
    EXPECT_FALSE(p.offers_stream("pchat"));
    EXPECT_FALSE(p.requested);
    // forget_pw clears the password both from the parsed fields and from the record it was parsed
    // from.
    p.forget_pw();
    EXPECT_FALSE(p.pw);
    EXPECT_FALSE(checked_lookup(odd, vc("pw")));
    EXPECT_FALSE(parse_peer_record(vc(3)).is_map);
}

TEST(Match, MissingOrWrongKindPiecesGiveNoMatch) {
    vc own = build_config_record(inputs(kAll));
    // Each breaker damages one required piece: an unknown or mistyped protocol version, a missing
    // or non-map requested config, a missing limit or codec, a mistyped bandwidth, or a missing
    // duplex list.
    const std::vector<std::function<void(vc&)>> breakers = {
        [](vc& r) { r.add_kv(vc("protocol version"), vc(3)); },
        [](vc& r) { r.add_kv(vc("protocol version"), vc("2")); },
        [](vc& r) { r.del(vc("requested config")); },
        [](vc& r) { r.add_kv(vc("requested config"), vc("codec")); },
        [](vc& r) { req(r).del(vc("max udp bytes")); },
        [](vc& r) { req(r).add_kv(vc("channel bandwidth"), vc::make_map()); },
        [](vc& r) { r.del(vc("channel duplex")); },
        [](vc& r) { req(r).del(vc("audio codec")); },
    };
    for (const auto& brk : breakers) {
        vc peer = build_config_record(inputs(kAll));
        peer.add_kv(vc("requested config"), checked_lookup(peer, vc("requested config"))->copy());
        brk(peer);
        EXPECT_FALSE(match(peer, own).ok);
    }
    EXPECT_FALSE(match(vc("not a map"), own).ok);
    // Without "connect config" the records still match; only peer_v2 shows the older peer.
    vc peer = build_config_record(inputs(kAll));
    peer.del(vc("connect config"));
    MatchResult m = match(peer, own);
    ASSERT_TRUE(m.ok);
    EXPECT_FALSE(m.peer_v2);
    // Junk inside the lists is skipped, not fatal.
    checked_lookup(peer, vc("channel duplex"))->append(vc::make_map());
    EXPECT_TRUE(match(peer, own).ok);
}

// Each test gets default settings, an own rating of 0, a fresh log and a new MemoryCallDirectory,
// reachable through dir_ for policy edits. TearDown uninstalls the directory and closes the log.
class AcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tables run SetUp again for each case.
        settings().reset();
        KtTProfile("ratings").set_int("rating", 0);
        core_log().open("quelm.log");
        auto d = std::make_unique<MemoryCallDirectory>();
        dir_ = d.get();
        install_call_directory(std::move(d));
    }
    void TearDown() override {
        install_call_directory(nullptr);
        core_log().close();
    }

    // Our record offers what answering_offers(true) yields under the current settings, so limits
    // changed before the call shape the match. No duplicate-call callback is given.
    AcceptanceDecision check(const vc& caller, StreamCounts counts = {}) {
        vc own = build_config_record(inputs(answering_offers(true)));
        MatchResult m = match(caller, own);
        AcceptanceContext ctx{settings().call_acceptance, *dir_, counts, false, nullptr};
        return check_caller(parse_peer_record(caller), m, ctx);
    }
    // Reads the whole log afresh on each call, so expectations see the lines written by the latest
    // check.
    static std::string log_text() {
        std::ifstream in("quelm.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    MemoryCallDirectory* dir_ = nullptr;
};

using Kind = AcceptanceDecision::Kind;

// Each case must end in a reject with the given reason. An empty log text means no log line is
// checked for that case.
TEST_F(AcceptanceTest, RejectionTable) {
    struct Case {
        const char* name;
        std::function<void(vc& caller)> caller;
        std::function<void()> policy;
        StreamCounts counts;
        std::string reason, log;
    };
    auto& a = settings().call_acceptance;
    // In the line-break case the break is logged as '?', which keeps the text after it on the
    // rejection's own line. The chat and private chat cases match only the start of their log
    // lines.
    const Case cases[] = {
        {"ignored",
         nullptr,
         [&] { dir_->ignore_for_session(vc("00112233445566778899")); },
         {},
         "busy",
         "call rejected, on ignore list\n"},
        {"rating",
         [](vc& r) { r.add_kv(vc("rating"), vc("g")); },
         nullptr,
         {},
         "busy",
         "call rejected, wrong rating\n"},
        {"own rating from the settings",
         nullptr,
         [] { KtTProfile("ratings").set_int("rating", 1); },
         {},
         "busy",
         "call rejected, wrong rating\n"},
        {"forced rating, none given",
         [](vc& r) { r.del(vc("rating")); },
         [&] { dir_->forced_rating_ = vc("a"); },
         {},
         "busy",
         "call rejected, wrong rating\n"},
        {"no pw",
         nullptr,
         [&] {
             // The password policy needs both the flag and a stored password. Across these cases
             // the caller carries none, then "X", then an integer.
             a.require_pw = true;
             a.pw = "x";
         },
         {},
         "password required to connect",
         "call rejected, password required\n"},
        {"wrong pw",
         [](vc& r) { r.add_kv(vc("pw"), vc("X")); },
         [&] {
             a.require_pw = true;
             a.pw = "x";
         },
         {},
         "incorrect password",
         "call rejected, incorrect pw.\n"},
        {"pw of wrong kind",
         [](vc& r) { r.add_kv(vc("pw"), vc(5)); },
         [&] {
             // An integer password counts as none given: the reason is the same as for a missing
             // one, and no log line is expected.
             a.require_pw = true;
             a.pw = "x";
         },
         {},
         "password required to connect",
         ""},
        {"no room", [](vc& r) { r.del(vc("room")); }, nullptr, {}, "internal protocol error", ""},
        {"other room",
         [](vc& r) { r.add_kv(vc("room"), vc("Den")); },
         nullptr,
         {},
         "called declined, user is in another room.",
         ""},
        {"video busy",
         nullptr,
         nullptr,
         {.video_recv = 4},
         "video busy",
         "video rejected from ann.example (busy)\n"},
        {"handle with a line break",
         [](vc& r) { r.add_kv(vc("iam"), vc("x\ncall accepted")); },
         nullptr,
         {.video_recv = 4},
         "video busy",
         "video rejected from x?call accepted (busy)\n"},
        {"send video busy",
         nullptr,
         nullptr,
         {.video_sent = 4},
         "video busy",
         "video send req rejected from ann.example (busy)\n"},
        {"chat busy",
         nullptr,
         [&] { a.max_chat = "2"; },
         {.chat = 2},
         "chat busy",
         "chat req rejected from "},
        {"pchat busy",
         nullptr,
         nullptr,
         {.pchat = 9},
         "private chat busy",
         "private chat req rejected from "},
        {"old software audio",
         [](vc& r) { r.del(vc("connect config")); },
         nullptr,
         {},
         kOldSoftwareAudioText,
         "audio send req rejected from "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is rerun for each case so every case starts from reset settings and a new
        // directory; TearDown at the end releases them before the next case.
        SetUp();
        vc caller = build_config_record(inputs(kAll));
        if (c.caller)
            c.caller(caller);
        if (c.policy)
            c.policy();
        AcceptanceDecision d = check(caller, c.counts);
        EXPECT_EQ(d.kind, Kind::reject);
        EXPECT_EQ(d.reason, c.reason);
        if (!c.log.empty()) {
            EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
        }
        TearDown();
    }
}

// For each limit set to "0" or "none", our offers drop the stream, and a caller wanting it is
// refused with that stream's busy reason and log line. A caller wanting only chat, or pchat when
// the stream is chat, is prompted instead.
TEST_F(AcceptanceTest, ALimitOfZeroIsNotOfferedAndRefusesACallerWhoWantsTheStream) {
    using Limit = std::string CallAcceptanceXfer::*;
    struct Case {
        Limit limit;
        const char* ours;   // the stream we no longer offer
        const char* theirs; // what a caller wanting it offers
        const char* answer;
        const char* log;
    };
    const Case cases[] = {
        {&CallAcceptanceXfer::max_video_recv, "recv", "send", "video busy",
         "video rejected from ann.example (busy)\n"},
        {&CallAcceptanceXfer::max_audio_recv, "recv audio", "send audio", "audio busy",
         "audio rejected from ann.example (busy)\n"},
        {&CallAcceptanceXfer::max_video, "send", "recv", "video busy",
         "video send req rejected from ann.example (busy)\n"},
        {&CallAcceptanceXfer::max_audio, "send audio", "recv audio", "audio busy",
         "audio send req rejected from ann.example (busy)\n"},
        {&CallAcceptanceXfer::max_chat, "chat", "chat", "chat busy",
         "chat req rejected from ann.example (busy)\n"},
        {&CallAcceptanceXfer::max_pchat, "pchat", "pchat", "private chat busy",
         "private chat req rejected from ann.example (busy)\n"},
    };
    for (const auto& c : cases) {
        for (const char* zero : {"0", "none"}) {
            SCOPED_TRACE(std::string(c.ours) + " limit " + zero);
            SetUp();
            settings().call_acceptance.*c.limit = zero;
            auto offers = answering_offers(true);
            EXPECT_EQ(std::count(offers.begin(), offers.end(), c.ours), 0);
            // The caller offers the opposite direction, for example "send" to meet our "recv", as
            // each case pairs them.
            AcceptanceDecision d = check(build_config_record(inputs({c.theirs})));
            EXPECT_EQ(d.kind, Kind::reject);
            EXPECT_EQ(d.reason, c.answer);
            EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
            // A caller that does not want it is not refused for it.
            std::string other = std::string(c.theirs) == "chat" ? "pchat" : "chat";
            EXPECT_EQ(check(build_config_record(inputs({other}))).kind, Kind::prompt);
            TearDown();
        }
    }
}

// With the sealing key gone, the reloaded password cannot be used. Every caller is then refused,
// whether it sends nothing or the password first set, and the log never shows that text.
TEST_F(AcceptanceTest, UnusableStoredPasswordRefusesEveryCaller) {
    auto& a = settings().call_acceptance;
    a.require_pw = true;
    ASSERT_TRUE(a.set_key("pw", "whatever").ok);
    // The key that sealed the stored password is lost.
    std::remove(kPasswordKeyFile);
    a.load();
    ASSERT_TRUE(a.pw_unusable());
    // require_pw is set again after load, so the refusal is tested with a password required.
    a.require_pw = true;
    vc caller = build_config_record(inputs(kAll));
    for (const char* pw : {"", "whatever"}) {
        caller.add_kv(vc("pw"), vc(pw));
        EXPECT_EQ(check(caller).kind, Kind::reject);
    }
    EXPECT_EQ(log_text().find("whatever"), std::string::npos);
}

// The prompt names the caller's username and the streams in both directions, and with auto_accept
// the same caller is accepted. Removing the rating and username brings back a prompt led by the
// old-software warning, with "?" for the username. accept_any_rating then lets a caller rated "g"
// through.
TEST_F(AcceptanceTest, PromptAutoAcceptAndOldSoftwareWarning) {
    vc caller = build_config_record(inputs({"send", "recv", "chat", "pchat"}));
    AcceptanceDecision d = check(caller);
    ASSERT_EQ(d.kind, Kind::prompt);
    EXPECT_EQ(d.prompt, "ann@ann wants to send you (video ) and wants to recv (video chat "
                        "private-chat) from you.");
    settings().call_acceptance.auto_accept = true;
    EXPECT_EQ(check(caller).kind, Kind::accept);
    caller.del(vc("rating"));
    caller.del(vc("username"));
    d = check(caller);
    ASSERT_EQ(d.kind, Kind::prompt);
    EXPECT_EQ(d.prompt.rfind(std::string(kOldSoftwareWarning) + "?@ann wants", 0), 0u);
    settings().call_acceptance.accept_any_rating = true;
    caller.add_kv(vc("rating"), vc("g"));
    EXPECT_EQ(check(caller).kind, Kind::accept);
}

// Room names are compared without regard to case. A caller in "LOBBY", and later one in "den" with
// the directory's room set to "Den", both get past the room check.
TEST_F(AcceptanceTest, RoomCaseAndConferenceDuplicates) {
    vc caller = build_config_record(inputs({"chat"}));
    caller.add_kv(vc("room"), vc("LOBBY"));
    EXPECT_EQ(check(caller).kind, Kind::prompt);
    dir_->room_ = "Den";
    caller.add_kv(vc("room"), vc("den"));
    vc own = build_config_record(inputs(answering_offers(true)));
    MatchResult m = match(caller, own);
    auto dup = DuplicateCall::other;
    // The callback reads dup by reference, so changing dup changes the next check. Another
    // connection gives "already connected"; an own outgoing call being placed sets
    // stop_own_outgoing.
    AcceptanceContext ctx{
        settings().call_acceptance, *dir_, {}, false, [&](const vc&) { return dup; }};
    EXPECT_EQ(check_caller(parse_peer_record(caller), m, ctx).reason, "already connected");
    dup = DuplicateCall::own_outgoing_being_placed;
    EXPECT_TRUE(check_caller(parse_peer_record(caller), m, ctx).stop_own_outgoing);
    // Quick-message channels skip the password and limits but keep the rating filter.
    settings().call_acceptance.require_pw = true;
    caller.add_kv(vc("msg_chan"), vc(1));
    caller.add_kv(vc("rating"), vc("g"));
    EXPECT_TRUE(check_caller(parse_peer_record(caller), m, ctx).quick_message);
    // Only with zap_rating_filter set does the "g" rating refuse the quick-message caller.
    ctx.zap_rating_filter = true;
    EXPECT_EQ(check_caller(parse_peer_record(caller), m, ctx).reason, "busy");
}

} // namespace
} // namespace kavox
