/*
 * Unit tests for the control layer of a call. dispatch_control maps a control value to
 * ControlHandler callbacks, and Recorder logs each callback as one string, so one expected string
 * per case shows both which callback ran and with what arguments. The sync tests share one map
 * between SyncVar writers and a SyncManage that reports changes since its last collect, and
 * apply_changes is checked against a mix of good and bad entries. The last tests cover loss
 * percentages, the formatted statistics lines, and replay of private-chat edit events.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call/chat.h"
#include "call/control_messages.h"
#include "call/statistics.h"
#include "call/sync_vars.h"

namespace kavox {
namespace {

// Short form of control_vector for building the nested test values.
vc v(std::initializer_list<vc> items) {
    return control_vector(items);
}

// Logs each callback in the order it ran, with the same word the control value carries, so one
// string shows both the word and its arguments.
class Recorder : public ControlHandler {
public:
    std::vector<std::string> calls;
    void on_pause() override { calls.push_back("pause"); }
    void on_continue() override { calls.push_back("continue"); }
    void on_ok() override { calls.push_back("ok"); }
    void on_drop_report(int p) override { calls.push_back("drop " + std::to_string(p)); }
    void on_chat(const std::string& s, const std::string& t) override {
        calls.push_back("chat " + s + ":" + t);
    }
    void on_private_chat(const vc& e) override { calls.push_back("c " + e.printon()); }
    void on_syncvar(const vc& c) override { calls.push_back("syncvar " + c.printon()); }
    void on_msg(const vc& p) override { calls.push_back("msg " + p.printon()); }
};

// Every known word appears once with well-formed arguments, followed by values of the wrong type,
// shape or argument kind, which must produce no callback. These include a text or negative drop
// count, a chat sender that is not text, and a bare "c".
TEST(ControlDispatch, VocabularyAndMalformedValues) {
    struct Case {
        vc value;
        std::string call; // empty: ignored
    };
    const Case cases[] = {
        {vc("pause"), "pause"},
        {vc("continue"), "continue"},
        {vc("ok"), "ok"},
        {v({vc("drop"), vc(3)}), "drop 3"},
        {v({vc("chat"), vc("bob"), vc("hi")}), "chat bob:hi"},
        {v({vc("c"), vc("x")}), "c x"},
        {v({vc("syncvar"), vc::make_vector()}), "syncvar " + vc::make_vector().printon()},
        {v({vc("msg"), vc(1)}), "msg 1"},
        {v({vc("audio-recv-delay"), vc(1)}), ""},
        {vc("!"), ""},
        {vc(5), ""},
        {vc::make_map(), ""},
        {v({}), ""},
        {v({vc(1), vc(2)}), ""},
        {v({vc("drop")}), ""},
        {v({vc("drop"), vc("3")}), ""},
        {v({vc("drop"), vc(-1)}), ""},
        {v({vc("chat"), vc(1), vc("hi")}), ""},
        {v({vc("chat"), vc("bob"), vc::make_map()}), ""},
        {v({vc("c")}), ""},
        {v({vc("nok"), vc("busy")}), ""},
    };
    // A fresh Recorder per case keeps one case's calls out of the next case's check.
    for (const auto& c : cases) {
        Recorder r;
        dispatch_control(c.value, r);
        SCOPED_TRACE(c.value.printon());
        if (c.call.empty())
            EXPECT_TRUE(r.calls.empty());
        else
            EXPECT_EQ(r.calls, std::vector<std::string>{c.call});
    }
}

// Renders each change as "op name=value;". The value part appears only when the entry has a third
// element, since deletions carry just the op and the name. For example, an addition of pinger at 2
// followed by a deletion gives "a pinger=2;d pause_video;".
std::string changes_text(const vc& changes) {
    std::string out;
    for (int i = 0; i < changes.num_elems(); ++i) {
        vc e = changes[i];
        out += e[0].peek_text() + " " + e[1].peek_text();
        if (e.num_elems() > 2)
            out += "=" + e[2].peek_text();
        out += ";";
    }
    return out;
}

TEST(SyncVars, DiffsReportReplacementsAdditionsAndDeletions) {
    vc local = vc::make_map();
    SyncVar pause(local, kSyncPauseVideo);
    pause.set(0);
    // Built after pause_video is already 0, so the first collect reports nothing: the baseline is
    // the map as it stood at construction.
    SyncManage manage(local);
    EXPECT_EQ(manage.collect_changes().num_elems(), 0); // unchanged since construction
    pause.set(1);
    EXPECT_EQ(changes_text(manage.collect_changes()), "r pause_video=1;");
    // Collecting moves the baseline, so a second collect with no writes in between is empty.
    EXPECT_EQ(manage.collect_changes().num_elems(), 0);
    SyncVar(local, kSyncPinger).set(2);
    local.del(vc(kSyncPauseVideo));
    // One pass reports the addition and the deletion together, each with its own op letter.
    EXPECT_EQ(changes_text(manage.collect_changes()), "a pinger=2;d pause_video;");
    EXPECT_EQ(SyncVar(local, kSyncPauseVideo).get(), 0); // absent reads as 0
    // Storing an equal vector a second time reports no change, so values are compared by content.
    SyncVar(local, kSyncAudioCoders).set_value(v({vc(0), vc(2)}));
    EXPECT_EQ(manage.collect_changes().num_elems(), 1);
    SyncVar(local, kSyncAudioCoders).set_value(v({vc(0), vc(2)}));
    EXPECT_EQ(manage.collect_changes().num_elems(), 0);
}

// Only two entries are valid here: pause_video set to 1, and the decoders list [0, 1]. The others
// use an unknown name, a wrong value kind, an unknown op, a short entry or a non-vector, and are
// skipped while apply_changes still returns true.
TEST(SyncVars, PeerChangesApplyOnlyKnownNamesWithTheirKinds) {
    vc remote = vc::make_map();
    vc changes = v({
        v({vc("a"), vc(kSyncPauseVideo), vc(1)}),
        v({vc("a"), vc("not_a_var"), vc(1)}),
        v({vc("r"), vc(kSyncPinger), vc("text")}),
        v({vc("a"), vc(kSyncAudioDecoders), v({vc(1), vc("x")})}),
        v({vc("q"), vc(kSyncPinger), vc(5)}),
        v({vc("r")}),
        vc(3),
        v({vc("a"), vc(kSyncAudioDecoders), v({vc(0), vc(1)})}),
    });
    EXPECT_TRUE(SyncManage::apply_changes(remote, changes));
    EXPECT_EQ(SyncVar(remote, kSyncPauseVideo).get(), 1);
    EXPECT_FALSE(remote.contains(vc("not_a_var")));
    EXPECT_FALSE(remote.contains(vc(kSyncPinger)));
    EXPECT_EQ(remote.num_elems(), 2);
    EXPECT_TRUE(SyncManage::apply_changes(remote, v({v({vc("d"), vc(kSyncPauseVideo)})})));
    EXPECT_FALSE(remote.contains(vc(kSyncPauseVideo)));
    // A changes value that is not a vector makes apply_changes return false.
    EXPECT_FALSE(SyncManage::apply_changes(remote, vc("junk")));
}

// The first argument is the lost count: 1 lost of 3 gives 100/3 = 33, truncated. 0 and 0 gives 0
// rather than a division by zero. Two billion each gives 50, although their sum is past the int
// range.
TEST(Statistics, LossPercentAndLines) {
    EXPECT_EQ(loss_percent(3, 97), 3);
    EXPECT_EQ(loss_percent(0, 0), 0);
    EXPECT_EQ(loss_percent(1, 2), 33);
    EXPECT_EQ(loss_percent(2000000000, 2000000000), 50); // no overflow in the sum
    StatisticsInputs in;
    in.own_name = "ann";
    // Format-style directives in a name appear verbatim in the output line.
    in.remote_name = "%s%n";
    in.fps_sent = 7;
    in.kbps_sent = 120;
    in.peer_loss = 4;
    in.fps_received = 12;
    in.kbps_received = 33;
    in.own_receive_loss = 9;
    in.audio_kbps_received = 13;
    in.audio_kbps_sent = 5;
    // The first argument selects the line: 1 and 4 give the sent video figures, 8 the received
    // ones, 16 and 32 the audio rates, and 0 an empty string. Frame rates are padded to three
    // digits, kbps to four and percentages to two.
    EXPECT_EQ(statistics_line(1, in), "ann 007fps 0120kbps (04%)");
    EXPECT_EQ(statistics_line(8, in), "%s%n 012fps 0033kbps (09%)");
    EXPECT_EQ(statistics_line(16, in), "r:13(09%) s:05(04%) kbps");
    in.high_loss_mode = true;
    in.reliable_video = in.reliable_audio = true;
    in.own_name.clear();
    EXPECT_EQ(statistics_line(4, in), "*? 007fps 0120kbps");
    EXPECT_EQ(statistics_line(32, in), "r:13 s:05 kbps");
    EXPECT_EQ(statistics_line(0, in), "");
}

TEST(PrivateChat, EditEventsReplayAsThePeersWindowShowsThem) {
    PrivateChatText t;
    // "helo", a backspace and "lo" give "hello"; the carriage return is stored as "\r\n".
    t.apply(keystroke_events("helo\blo\rx"));
    EXPECT_EQ(t.text(), "hello\r\nx");
    // Two backspaces remove "x" and then the whole "\r\n", so the line break counts as one
    // character.
    t.apply(v({v({vc("k"), vc(8)}), v({vc("k"), vc(8)})}));
    EXPECT_EQ(t.text(), "hello");
    // Selects positions 1 to 3 of "hello", which is "el", deletes them to get "hlo", then pastes
    // "EL" at 1 to get "hELlo".
    t.apply(v({v({vc("s"), vc(1), vc(3)}), v({vc("d")}), v({vc("p"), vc("EL")})}));
    EXPECT_EQ(t.text(), "hELlo");
    // Moves to 0 and deletes the character after the cursor, giving "ELlo". The move to 99 lands
    // at the end, and code 33 appends "!".
    t.apply(v({v({vc("m"), vc(0)}), v({vc("d")}), v({vc("m"), vc(99)}), v({vc("k"), vc(33)})}));
    EXPECT_EQ(t.text(), "ELlo!");
    t.apply(v({v({vc("c")})}));
    EXPECT_EQ(t.text(), "");
    // Codes the input never produces and malformed events change nothing.
    t.apply(v({v({vc("k"), vc(200)}), v({vc("k"), vc(3)}), v({vc("s"), vc(4), vc(1)}),
               v({vc("m"), vc("x")}), vc(7), v({vc(1)})}));
    EXPECT_EQ(t.text(), "");
    // Only the "a" becomes an event; the other two bytes produce none.
    EXPECT_EQ(keystroke_events("a\x01\xff").num_elems(), 1);
}

} // namespace
} // namespace kavox
