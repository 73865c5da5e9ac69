/*
 * Builds a client presence object with a fixed pal source, a fixed own id and an outlet that drops
 * what it is given, then hands it one decoded datagram.
 */
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presence/presence.h"
#include "values/serialize.h"

namespace {

// Reports one pal of ten 'a' bytes, ignores no one and claims user info for everyone.
struct EveryoneKnown : kavox::PalSource {
    std::vector<std::string> pals() override { return {std::string(10, 'a')}; }
    bool is_ignored(const std::string&) override { return false; }
    bool has_user_info(const std::string&) override { return true; }
};

} // namespace

// A datagram from the presence server, as the client handles it: whatever it says, the maps
// hold only 10-byte ids with bounded addresses and tags.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    static EveryoneKnown pals;
    DeserializeResult read = deserialize_from_bytes(
        std::string_view(reinterpret_cast<const char*>(data), size), ValueReadOptions{});
    // Bytes that do not decode to a value are skipped; a code of zero or below counts as failure.
    if (read.code <= 0)
        return 0;
    Presence p;
    p.set_pal_source(&pals);
    p.set_user_id_source([] { return vc(std::string_view("0123456789")); });
    p.set_outlet([](const vc&) {});
    p.start("", -1);
    p.poll();
    p.handle(read.value);
    for (const auto& [uid, address] : p.online()) {
        if (uid.size() != kUserIdBytes || address.size() > 62)
            std::abort();
    }
    for (const auto& [uid, tag] : p.versions()) {
        // A nil tag passes; any other tag must read as bytes no longer than kMaxVersionTagBytes.
        auto text = checked_bytes(tag);
        if (uid.size() != kUserIdBytes || (!tag.is_nil() && !text) ||
            (text && text->size() > kMaxVersionTagBytes))
            std::abort();
    }
    return 0;
}
