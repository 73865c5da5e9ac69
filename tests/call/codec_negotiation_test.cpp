/*
 * Checks that both ends of a call choose the added codings, "vp8" for video and "opus" for speech,
 * only when both config records announce them. Each record is built by build_config_record or
 * written out by hand, parsed with parse_peer_record, and matched against the other with
 * match_config, once from each side. The test then checks that audio_sender_request_error picks
 * the same speech coder as the match. Records with the codings off must hold exactly the specified
 * lists, and the media factory lists Opus's number only for a peer that announced it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/config_record.h"
#include "call/media_interfaces.h"
#include "call/rate_control.h"

namespace kavox {
namespace {

using Strings = std::vector<std::string>;

// Wraps each string as a vc and appends it in order; an empty list gives an empty vector value,
// not nil.
vc strings(const Strings& items) {
    vc v = vc::make_vector();
    for (const auto& s : items)
        v.append(vc(std::string_view(s)));
    return v;
}

// Both ends get the same inputs except the two flags, so any difference in a match comes only from
// vp8 and opus. The offers name all four directions, so direction never blocks a match.
ConfigInputs inputs(bool vp8, bool opus) {
    ConfigInputs in;
    in.handle = "ann.example";
    in.username = "ann";
    in.uid = vc("00112233445566778899");
    in.rating = vc("a");
    in.channel_bandwidth = 128;
    in.max_udp_bytes = 512;
    in.offers = {"send", "recv", "send audio", "recv audio"};
    in.vp8 = vp8;
    in.opus = opus;
    return in;
}

// A record of a client that knows only the specified codings, written out by hand.
vc older_record() {
    // Uses the same keys as a built record but only the specified entries, so it announces neither
    // vp8 nor opus. The requested codec list is in a different order than the capabilities list,
    // and the requested audio list names only ms-gsm610.
    vc r = vc::make_map();
    r.add_kv(vc("protocol version"), vc(2));
    r.add_kv(vc("connect config"), vc("v2"));
    r.add_kv(vc("codec capabilities"),
             strings({"grayscale", "<= 640x480 resolution", "dct", "8x8 blocks"}));
    r.add_kv(vc("audio codec"), strings({"ms-gsm610", "lpc4800", "raw-8khz"}));
    vc req = vc::make_map();
    req.add_kv(vc("codec"), strings({"grayscale", "8x8 blocks", "dct", "<= 640x480 resolution"}));
    req.add_kv(vc("audio codec"), strings({"ms-gsm610"}));
    req.add_kv(vc("channel bandwidth"), vc(128));
    req.add_kv(vc("max udp bytes"), vc(512));
    r.add_kv(vc("requested config"), req);
    r.add_kv(vc("channel duplex"), strings({"send", "recv", "send audio", "recv audio"}));
    return r;
}

// Both records go through the same parser; the tests call this twice with the arguments swapped,
// so each end's view of the match is checked.
MatchResult match(const vc& peer, const vc& own) {
    return match_config(parse_peer_record(peer), parse_peer_record(own));
}

// A coding is expected only when both records announce it. Every case with one side off, or with a
// hand-written older record, expects false for that coding.
TEST(CodecNegotiation, AddedCodingsAreChosenOnlyWhenBothSidesAnnounceThem) {
    struct Case {
        const char* label;
        vc caller;
        vc callee;
        bool vp8;
        bool opus;
    };
    const Case cases[] = {
        {"both announce both", build_config_record(inputs(true, true)),
         build_config_record(inputs(true, true)), true, true},
        {"only the caller announces", build_config_record(inputs(true, true)),
         build_config_record(inputs(false, false)), false, false},
        {"only the callee announces", build_config_record(inputs(false, false)),
         build_config_record(inputs(true, true)), false, false},
        {"callee turned VP8 off", build_config_record(inputs(true, true)),
         build_config_record(inputs(false, true)), false, true},
        {"caller turned Opus off", build_config_record(inputs(true, false)),
         build_config_record(inputs(true, true)), true, false},
        {"older-style caller", older_record(), build_config_record(inputs(true, true)), false,
         false},
        {"older-style callee", build_config_record(inputs(true, true)), older_record(), false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // at_callee matches the caller's record against the callee's own, and at_caller does the
        // reverse.
        MatchResult at_callee = match(c.caller, c.callee);
        MatchResult at_caller = match(c.callee, c.caller);
        ASSERT_TRUE(at_callee.ok);
        ASSERT_TRUE(at_caller.ok);
        // Both ends come to the same choice, so each decodes what the other codes.
        EXPECT_EQ(at_callee.vp8, c.vp8);
        EXPECT_EQ(at_caller.vp8, c.vp8);
        EXPECT_EQ(at_callee.opus, c.opus);
        EXPECT_EQ(at_caller.opus, c.opus);

        // coder is filled from the caller's requested config and the negotiated opus flag; an
        // empty string means no error. Without Opus the expected coder is ms_gsm610, the only
        // entry in an older request.
        AudioCodec coder{};
        ASSERT_EQ(audio_sender_request_error(parse_peer_record(c.caller).requested, at_callee.opus,
                                             coder),
                  "");
        EXPECT_EQ(coder, c.opus ? AudioCodec::opus : AudioCodec::ms_gsm610);
    }
}

TEST(CodecNegotiation, RecordsWithTheCodingsOffAreTheSpecifiedOnes) {
    vc off = build_config_record(inputs(false, false));
    // Reads the list stored under `key` as plain strings, keeping their order.
    auto list = [](const vc& map, const char* key) {
        return string_list(*checked_lookup(map, vc(key)));
    };
    vc req = *checked_lookup(off, vc("requested config"));
    EXPECT_EQ(list(off, "codec capabilities"),
              (Strings{"grayscale", "<= 640x480 resolution", "dct", "8x8 blocks"}));
    EXPECT_EQ(list(off, "audio codec"), (Strings{"ms-gsm610", "lpc4800", "raw-8khz"}));
    EXPECT_EQ(list(req, "codec"),
              (Strings{"grayscale", "8x8 blocks", "dct", "<= 640x480 resolution"}));
    EXPECT_EQ(list(req, "audio codec"), Strings{"ms-gsm610"});

    // With them on, the specified entries stay in place and the new ones follow; a client of
    // the specified kind builds its decoder and chooses its speech coder from them as ever.
    vc on = build_config_record(inputs(true, true));
    vc on_req = *checked_lookup(on, vc("requested config"));
    EXPECT_EQ(list(on, "codec capabilities"),
              (Strings{"grayscale", "<= 640x480 resolution", "dct", "8x8 blocks", "vp8"}));
    EXPECT_EQ(list(on, "audio codec"), (Strings{"ms-gsm610", "lpc4800", "raw-8khz", "opus"}));
    EXPECT_EQ(list(on_req, "audio codec"), (Strings{"ms-gsm610", "opus"}));
    // Opus is requested as well, yet the checks below show that the decoder and coder checks
    // accept this record and that audio_coder_for still returns ms_gsm610 for its audio list.
    Requested requested = parse_peer_record(on).requested;
    EXPECT_EQ(decoder_request_error(requested), "");
    EXPECT_EQ(coder_request_error(requested), "");
    EXPECT_EQ(audio_coder_for(requested->audio_codec), AudioCodec::ms_gsm610);
}

// The boolean given to make_audio_sender and make_audio_receiver says whether the peer announced
// Opus. With false both lists stop at 0, 1, 2; with true, 3 is added and the sender codes Opus.
TEST(CodecNegotiation, TheAvailableListsShowOpusOnlyToPeersThatAnnouncedIt) {
    FakeMediaFactory media;
    std::string error;
    Requested requested = parse_peer_record(build_config_record(inputs(true, true))).requested;
    auto older = media.make_audio_sender(requested, false, error);
    ASSERT_TRUE(older) << error;
    EXPECT_EQ(older->available_coders(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(media.make_audio_receiver(false, error)->available_decoders(),
              (std::vector<int>{0, 1, 2}));
    auto newer = media.make_audio_sender(requested, true, error);
    ASSERT_TRUE(newer) << error;
    EXPECT_EQ(newer->codec(), AudioCodec::opus);
    EXPECT_EQ(newer->available_coders(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(media.make_audio_receiver(true, error)->available_decoders(),
              (std::vector<int>{0, 1, 2, 3}));
}

} // namespace
} // namespace kavox
