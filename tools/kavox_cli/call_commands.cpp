/*
 * Adds the call commands to a CommandTable and turns the core's call notifications, given through
 * the global UI hooks, into JSON events. Handlers name channels by number through channel_arg,
 * which has already sent an "error" event whenever it answers null, so in that case a handler only
 * returns. The "channels" listing joins call channels, the shared media sources and transfers into
 * one run of "channel" events, closed by a count. Two test commands set ChannelList timers through
 * member-function pointers, with one table row per command.
 */
#include <optional>
#include <string>

#include "call/channel_list.h"
#include "call/mm_channel.h"
#include "call/statistics.h"
#include "call/transfer_list.h"
#include "core/ui_hooks.h"
#include "net/tube_address.h"
#include "tools/kavox_cli/call_commands.h"
#include "tools/kavox_cli/command_line.h"
#include "tools/kavox_cli/event_writer.h"
#include "tools/kavox_cli/transfer_commands.h"

namespace kavox::cli {

namespace {

// Assigns each hook outright, replacing whatever was installed before; add_call_commands calls
// this once, when the commands are registered.
void install_call_events() {
    UiHooks& h = ui_hooks();
    h.call_status = [](int id, const std::string& text) {
        emit_event("call_status", {{"channel", id}, {"text", text}});
    };
    h.call_offer = [](int id, const std::string& text) {
        emit_event("call_offer", {{"channel", id}, {"text", text}});
    };
    h.call_connected = [](int id, const std::string& summary) {
        // The channel may already be gone from the list when this runs, so the peer falls back to
        // "?".
        MMChannel* c = channel_list().find(id);
        emit_event("connected",
                   {{"channel", id}, {"peer", c ? c->remote_name() : "?"}, {"summary", summary}});
    };
    h.call_closed = [](int id, const std::string& reason) {
        emit_event("closed", {{"channel", id}, {"reason", reason}});
    };
    h.new_chat_display = [](int id, const std::string& sender, const std::string& text,
                            bool system) {
        emit_event("chat",
                   {{"channel", id}, {"sender", sender}, {"text", text}, {"system", system}});
    };
    h.new_chat_char_display = [](int id, const std::string& text) {
        emit_event("private_chat", {{"channel", id}, {"text", text}});
    };
    h.sync_changed = [](int id, const std::string& name, const std::string& value) {
        emit_event("sync", {{"channel", id}, {"name", name}, {"value", value}});
    };
    h.pause_display = [](int id, const std::string& text) {
        emit_event("pause_display", {{"channel", id}, {"text", text}});
    };
}

void list_channels() {
    for (int id : channel_list().ids()) {
        MMChannel* c = channel_list().find(id);
        emit_event("channel", {{"channel", id},
                               {"state", c->state()},
                               {"name", c->display_name()},
                               {"outgoing", c->outgoing()},
                               {"summary", c->summary()}});
    }
    // The shared sources are channels of their own.
    MediaSources& sources = channel_list().sources();
    // The count starts with the call channels and grows by one per source and per transfer: two
    // calls, a video source and one transfer give channels_end with count 4.
    size_t count = channel_list().ids().size();
    auto source = [&](int id, const std::string& name) {
        // Sources have no call state or direction, so they report state 0, outgoing false and an
        // empty summary.
        emit_event(
            "channel",
            {{"channel", id}, {"state", 0}, {"name", name}, {"outgoing", false}, {"summary", ""}});
        ++count;
    };
    if (VideoSourceChannel* v = sources.video())
        source(v->id(), v->name());
    if (AudioSourceChannel* a = sources.audio_in())
        source(a->id(), a->name());
    if (AudioOutputChannel* o = sources.audio_out())
        source(o->id(), o->name());
    for (TransferChannel* t : transfer_list().all()) {
        emit_event("channel", {{"channel", t->id()},
                               {"state", t->state()},
                               {"name", t->display_name()},
                               {"outgoing", t->outgoing()},
                               {"summary", ""}});
        ++count;
    }
    emit_event("channels_end", {{"count", count}});
}

} // namespace

MMChannel* channel_arg(const std::string& text) {
    // whole_number refuses anything but a plain int, so "3x" never reaches find.
    auto id = whole_number(text);
    MMChannel* c = id ? channel_list().find(*id) : nullptr;
    if (!c)
        emit_event("error", {{"text", "no channel " + text}});
    return c;
}

void add_call_commands(CommandTable& table) {
    install_call_events();
    table.add("call", 1, 2, "call HOST[:PORT] [password]", [](const CommandTable::Args& a) {
        std::string host = address_host(a[0]);
        // Without a colon the port is 0; with one, address_port parses it and a negative answer is
        // refused below. "host" gives 0, "host:5000" gives 5000.
        long port = a[0].find(':') == std::string::npos ? 0 : address_port(a[0]);
        if (host.empty() || port < 0) {
            emit_event("error", {{"text", "bad address " + a[0]}});
            return;
        }
        // The channel is created first so the "calling" event can carry its id before start_call
        // reports anything.
        MMChannel& c = channel_list().create();
        emit_event("calling", {{"channel", c.id()}, {"target", a[0]}});
        c.start_call(host, static_cast<int>(port),
                     a.size() > 1 ? std::optional<std::string>(a[1]) : std::nullopt);
    });
    table.add("hangup", 0, 1, "hangup [ID]", [](const CommandTable::Args& a) {
        if (a.empty()) {
            // With no argument every call channel is stopped and every transfer cancelled.
            for (int id : channel_list().ids())
                channel_list().find(id)->stop();
            cancel_all_transfers();
        } else if (!cancel_transfer(a[0])) {
            if (MMChannel* c = channel_arg(a[0]))
                c->stop();
        }
    });
    table.add_text("chat", 0, "chat TEXT", [](const CommandTable::Args& a) {
        bool any = false;
        // The || short-circuits, so channels after the first one with a public chat are not asked.
        for (int id : channel_list().ids())
            any = any || channel_list().find(id)->has_public_chat();
        if (!any) {
            emit_event("error", {{"text", "no channel chats"}});
            return;
        }
        // add_text with no plain words makes a[0] the whole rest of the line, spaces and quotes
        // kept.
        channel_list().type_line(a[0]);
    });
    table.add_text("pchat", 1, "pchat ID TEXT", [](const CommandTable::Args& a) {
        MMChannel* c = channel_arg(a[0]);
        // A null c has already been reported by channel_arg, so neither branch runs for it.
        if (c && !c->has_private_chat())
            emit_event("error", {{"text", "no private chat on channel " + a[0]}});
        else if (c)
            c->send_private_keys(a[1]);
    });
    for (const char* word : {"pause", "resume"}) {
        // One registration per word; each lambda keeps its own copy of on, true for "pause" and
        // false for "resume".
        bool on = std::string(word) == "pause";
        table.add(word, 1, 1, std::string(word) + " ID", [on](const CommandTable::Args& a) {
            if (MMChannel* c = channel_arg(a[0]))
                c->set_pause_video(on);
        });
    }
    table.add("answer", 2, 2, "answer ID yes|no|ignore", [](const CommandTable::Args& a) {
        MMChannel* c = channel_arg(a[0]);
        if (!c)
            return;
        // Matching is exact and case-sensitive, so "Yes" falls through to the error.
        if (a[1] == "yes")
            c->answer(CallAnswer::accept);
        else if (a[1] == "no")
            c->answer(CallAnswer::reject);
        else if (a[1] == "ignore")
            c->answer(CallAnswer::ignore);
        else
            emit_event("error", {{"text", "answer yes, no or ignore"}});
    });
    table.add("channels", 0, 0, "channels", [](const CommandTable::Args&) { list_channels(); });
    table.add("statistics", 1, 1, "statistics ID", [](const CommandTable::Args& a) {
        if (MMChannel* c = channel_arg(a[0]))
            for (int mask : {kStatSendVideo, kStatRecvVideo, kStatAudio})
                emit_event("statistics", {{"channel", c->id()}, {"text", c->statistics(mask)}});
    });
    // Test aids: shorter set-up and loss-report intervals than a user would ever want.
    struct TimerCommand {
        const char* name;
        void (ChannelList::*set)(uint32_t);
        const char* event;
    };
    for (TimerCommand t : {TimerCommand{"setup-timer", &ChannelList::set_setup_ms, "setup_timer"},
                           TimerCommand{"drop-timer", &ChannelList::set_drop_ms, "drop_timer"}}) {
        std::string name = t.name;
        table.add(name, 1, 1, name + " MS", [t, name](const CommandTable::Args& a) {
            auto ms = whole_number(a[0]);
            // The lower bound of 1 also means the cast below keeps the value, since any positive
            // int fits in uint32_t.
            if (!ms || *ms < 1) {
                emit_event("error", {{"text", name + " needs a positive number"}});
                return;
            }
            (channel_list().*t.set)(static_cast<uint32_t>(*ms));
            // The event echoes the value that was set.
            emit_event(t.event, {{"ms", *ms}});
        });
    }
}

} // namespace kavox::cli
