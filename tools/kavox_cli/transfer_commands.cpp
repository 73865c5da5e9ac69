/*
 * Registers file-transfer commands and turns transfer hooks into events, with progress throttled.
 * Transfers are named by the numeric id the transfer list gives them; started() turns a
 * TransferList::Started result into either an error or the command's event with that id added. A
 * transfer's last progress time lives in a static map from its first progress call until
 * transfer_end erases it.
 */
#include "tools/kavox_cli/transfer_commands.h"

#include <map>
#include <optional>

#include "call/mm_channel.h"
#include "call/transfer_list.h"
#include "core/clock.h"
#include "core/ui_hooks.h"
#include "net/net_layer.h"
#include "net/tube_address.h"
#include "tools/kavox_cli/call_commands.h"
#include "tools/kavox_cli/command_line.h"
#include "tools/kavox_cli/event_writer.h"

namespace kavox::cli {

namespace {

// Progress lines of one transfer at most this often (the first and the last always show).
constexpr uint32_t kProgressEventMs = 250;

// Null for text that is not a whole number or for an id the list doesn't know.
TransferChannel* transfer_named(const std::string& text) {
    auto id = whole_number(text);
    return id ? transfer_list().find(*id) : nullptr;
}

std::map<int, uint32_t>& last_progress() {
    static std::map<int, uint32_t> last;
    return last;
}

void install_transfer_events() {
    UiHooks& h = ui_hooks();
    h.zap_offer = [](int id, const std::string& sender, int64_t size, const std::string& name) {
        emit_event("zap_offer",
                   {{"channel", id}, {"sender", sender}, {"size", size}, {"name", name}});
    };
    h.transfer_progress = [](int id, const std::string& text, int64_t done, int64_t total) {
        uint32_t now = ms_now();
        // try_emplace stores now only for an id with no entry, so first is true on its first
        // progress call.
        auto [at, first] = last_progress().try_emplace(id, now);
        // Unsigned subtraction keeps the interval right across a wrap of the millisecond clock.
        // With calls at 0, 100 and 260 ms during a 1000-byte transfer, the first and third are
        // shown; a call with done equal to total is always shown.
        if (!first && done != total && now - at->second < kProgressEventMs)
            return;
        at->second = now;
        emit_event("transfer_progress",
                   {{"channel", id}, {"text", text}, {"done", done}, {"total", total}});
    };
    h.transfer_end = [](int id, bool ok, const std::string& text) {
        // Erasing makes a later transfer with the same id show its first progress line again.
        last_progress().erase(id);
        emit_event(ok ? "transfer_done" : "transfer_failed", {{"channel", id}, {"text", text}});
    };
}

void started(const TransferList::Started& s, const char* event, nlohmann::ordered_json fields) {
    if (!s.transfer) {
        emit_event("error", {{"text", s.error}});
        return;
    }
    fields["channel"] = s.transfer->id();
    emit_event(event, std::move(fields));
}

} // namespace

bool cancel_transfer(const std::string& id_text) {
    TransferChannel* t = transfer_named(id_text);
    if (t)
        t->cancel();
    // True when the id named a transfer, which was then asked to cancel.
    return t != nullptr;
}

void cancel_all_transfers() {
    transfer_list().cancel_all();
}

void add_transfer_commands(CommandTable& table) {
    install_transfer_events();
    table.add("send-file", 2, 2, "send-file ID PATH", [](const CommandTable::Args& a) {
        if (MMChannel* c = channel_arg(a[0]))
            started(transfer_list().send_attachment(*c, a[1]), "sending",
                    {{"call", c->id()}, {"file", a[1]}});
    });
    table.add(
        "answer-zap", 2, 2, "answer-zap ID accept|always|decline|ignore",
        [](const CommandTable::Args& a) {
            static const std::map<std::string, TransferChannel::Answer> kAnswers = {
                {"accept", TransferChannel::kAccept},
                {"always", TransferChannel::kAcceptAlways},
                {"decline", TransferChannel::kDecline},
                {"ignore", TransferChannel::kDeclineIgnore}};
            TransferChannel* t = transfer_named(a[0]);
            auto answer = kAnswers.find(a[1]);
            // The offer's state is checked before the answer word, so an unknown channel reports
            // that error even with a bad answer.
            if (!t || t->state() != TransferChannel::kDeciding)
                emit_event("error", {{"text", "no offer waits on channel " + a[0]}});
            else if (answer == kAnswers.end())
                emit_event("error", {{"text", "answer-zap accept, always, decline or ignore"}});
            else
                t->answer(answer->second);
        });
    table.add("fetch", 2, 2, "fetch HOST[:PORT] NAME", [](const CommandTable::Args& a) {
        std::string host = address_host(a[0]);
        // Without a ':' the port is 0; a negative port from address_port counts as a bad address.
        long port = a[0].find(':') == std::string::npos ? 0 : address_port(a[0]);
        if (host.empty() || port < 0) {
            emit_event("error", {{"text", "bad address " + a[0]}});
            return;
        }
        started(transfer_list().fetch(host, port, a[1]), "fetching",
                {{"target", a[0]}, {"name", a[1]}});
    });
    // Test aid: small socket buffers make a transfer meet full buffers with little data.
    table.add("socket-buffer", 1, 1, "socket-buffer BYTES", [](const CommandTable::Args& a) {
        auto bytes = whole_number(a[0]);
        // Negative byte counts are rejected; zero is passed on.
        if (!bytes || *bytes < 0) {
            emit_event("error", {{"text", "socket-buffer needs a number of bytes"}});
            return;
        }
        net_layer().set_stream_buffer_bytes(*bytes);
        emit_event("socket_buffer", {{"bytes", *bytes}});
    });
}

} // namespace kavox::cli
