#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_workdir.h"
#include "fuzz/store_fixture.h"
#include "messages/message_ids.h"
#include "messages/message_store.h"
#include "values/serialize.h"

// A value from a peer (or from a damaged inbox file) through the well-formedness check and
// the receipt rules, with and without a channel, then forgotten again. The working folder
// holds a link, named as a sender's folder, to a folder beside it: nothing may ever be
// written, moved or deleted outside the working folder.
namespace {

using namespace kavox;

// The sender whose folder name the link takes: "aaaaaaaaaa" in hex.
constexpr const char* kLinkedFolder = "61616161616161616161.usr";

class Link : public MessageLink {
public:
    std::string uid;
    std::string peer_uid() const override { return uid; }
    std::string peer_host() const override { return "127.0.0.9"; }
    void reply(const std::string&) override {}
    void close() override {}
    void linger(uint32_t) override {}
};

std::filesystem::path& outside() {
    static std::filesystem::path path;
    return path;
}

// A working folder beside "outside", the link in it.
const fuzzing::StartedStore& store_fixture() {
    static const fuzzing::StartedStore fixture = [] {
        std::filesystem::path root = fuzzing::make_fuzz_workdir();
        outside() = root / "outside";
        std::filesystem::create_directories(outside());
        std::ofstream(outside() / "keep") << "keep";
        std::filesystem::create_directories(root / "work");
        std::filesystem::current_path(root / "work");
        std::filesystem::create_directory_symlink("../outside", kLinkedFolder);
        return fuzzing::StartedStore();
    }();
    return fixture;
}

void check_outside() {
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(outside())) {
        (void)e;
        ++entries;
    }
    std::ifstream keep(outside() / "keep");
    std::string text;
    keep >> text;
    if (entries != 1 || text != "keep")
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DeserializeResult read = deserialize_from_bytes(bytes, ValueReadOptions{});
    if (read.code <= 0)
        return 0;
    const fuzzing::StartedStore& fixture = store_fixture();
    MessageStore& store = message_store();
    bool formed = is_well_formed(read.value);
    Link link;
    link.uid = formed ? sender_of(read.value) : "";
    int r = store.receive_direct(&link, read.value);
    if (r != 1 && r != -1)
        std::abort();
    store.receive_direct(nullptr, read.value);
    if (formed) {
        std::string id = message_id_of(read.value).value_or("");
        store.file_received(id);
        store.forget_message(id);
    }
    store.sweep_silent();
    for (const auto& [id, message] : std::map<std::string, vc>(store.received()))
        store.forget_message(id);
    check_outside();
    fixture.put_back();
    return 0;
}
