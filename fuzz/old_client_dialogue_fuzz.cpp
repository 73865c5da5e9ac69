#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/store_fixture.h"
#include "messages/message_store.h"
#include "messages/old_client_dialogue.h"
#include "messages/old_client_records.h"

// Bytes from an older client through the record splitter, the field cleaner and both ends of
// the dialogue, cut at every "<E>" as the channel cuts them. Whatever arrives, a field sent
// holds no ";" or "<E>", a record keeps a bounded number of fields, and once the messages
// are forgotten no picture file is left behind.
namespace {

using namespace kavox;

class Link : public OldClientLink {
public:
    std::string peer_uid() const override { return {}; }
    std::string peer_host() const override { return "127.0.0.9"; }
    void close() override {}
    void linger(uint32_t) override {}
    void send_record(const std::string&) override {}
};

const fuzzing::StartedStore& store_fixture() {
    static const fuzzing::StartedStore fixture = [] {
        std::filesystem::current_path(fuzzing::make_fuzz_workdir());
        return fuzzing::StartedStore();
    }();
    return fixture;
}

void feed(OldClientDialogue& d, std::string_view bytes) {
    Link link;
    size_t from = 0;
    for (size_t at; (at = bytes.find(kOldRecordEnd, from)) != std::string_view::npos; from = at + 3)
        d.take(link, bytes.substr(from, at - from));
    d.take(link, bytes.substr(from));
}

bool pictures_left() {
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().extension() == ".jpg")
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzing::StartedStore& fixture = store_fixture();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    OldRecord record = split_old_record(bytes);
    if (record.fields.size() >= kMaxOldFields ||
        (carries_bytes(record.command) && record.fields.size() > 2))
        std::abort();
    std::string field = old_field(bytes);
    if (field.find(';') != std::string::npos || field.find(kOldRecordEnd) != std::string::npos)
        std::abort();

    OldClientDialogue receiver;
    feed(receiver, bytes);
    // Before an "MRA" the sending end answers every record as the receiving end does, filing
    // the same message a second time; the bytes reach it when they may hold one.
    if (bytes.find("MRA") != std::string_view::npos) {
        OldClientDialogue::Outgoing out{{"1", "n", "e", "l", "t"}, "picture", [](bool) {}};
        OldClientDialogue sender(std::move(out), {});
        feed(sender, bytes);
    }

    MessageStore& store = message_store();
    for (const auto& [id, message] : std::map<std::string, vc>(store.received()))
        store.forget_message(id);
    // No file made, no picture to look for.
    if (fixture.files_changed() && pictures_left())
        std::abort();
    fixture.put_back();
    return 0;
}
