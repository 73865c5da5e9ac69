/*
 * Times MessageStore::forget_message on a store seeded with files on disk. The benchmark makes a
 * temporary directory and works inside it, writes N received-message files spread over ten
 * senders' user folders, then resets the store and starts it for an own user. Each iteration first
 * writes an attachment file, delivers a direct message naming it from the first sender and reads
 * the new message id from the inbox index, all with timing paused. Only the forget call itself is
 * timed. Afterwards the store is reset and the directory removed.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "messages/message_ids.h"
#include "messages/message_store.h"
#include "values/value_file.h"
#include "values/vector_of.h"

// Forgetting a received message that has an attachment, in a store whose folders hold N
// filed messages with attachments of their own: the store asks its index whether another
// message names the file, so the cost should not grow with N.
namespace {

using namespace kavox;

const std::string kOwn = "own-user-1";

class QuietLink : public MessageLink {
public:
    std::string peer_uid() const override { return uid; }
    std::string peer_host() const override { return "127.0.0.1"; }
    void reply(const std::string&) override {}
    void close() override {}
    void linger(uint32_t) override {}
    std::string uid;
};

std::string sender(int n) {
    // Ten distinct senders cycle with n: n = 13 gives "sender1003", and the ten-character cut
    // keeps all of it.
    std::string id = "sender" + std::to_string(1000 + n % 10);
    return id.substr(0, 10);
}

vc message_from(const std::string& from, const std::string& attachment, int n) {
    MessageInputs in;
    in.recipients = vector_of({vc(std::string_view(kOwn))});
    in.sender = from;
    in.text = "filed " + std::to_string(n);
    in.attachment = attachment;
    in.rating = "a";
    in.now = 1797000000 + n;
    return make_message(in);
}

void BM_ForgetMessageWithAttachment(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "msgbench-XXXXXX").string();
    if (!::mkdtemp(dir.data()) || ::chdir(dir.c_str()) != 0)
        std::abort();
    for (int n = 0; n < state.range(0); ++n) {
        std::string folder = *user_folder_of(vc(std::string_view(sender(n))));
        std::filesystem::create_directory(folder);
        std::string id = fresh_id_text();
        vc m = message_from(sender(n), fresh_id_text() + ".qlm", n);
        // The stored id matches the file name, which is the id plus the received ending.
        m.put(kMsgId) = vc(std::string_view(id));
        save_value_file(m, folder + "/" + id + kReceivedEnding);
    }
    MessageStore& store = message_store();
    store.reset();
    OwnUser own;
    own.id = kOwn;
    store.start(own, nullptr);
    QuietLink link;
    link.uid = sender(0);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string name = fresh_id_text() + ".qlm";
        std::ofstream(name) << "recorded";
        store.receive_direct(&link, message_from(sender(0), name, ++n));
        // The id comes from the third field of the last inbox entry.
        std::string id(*checked_bytes(store.inbox_index().back()[2]));
        state.ResumeTiming();
        store.forget_message(id);
    }
    store.reset();
    // The working directory leaves the temporary tree before that tree is deleted.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_ForgetMessageWithAttachment)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
