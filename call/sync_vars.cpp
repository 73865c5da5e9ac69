/*
 * Checks and exchanges a small set of named call variables between peers. sync_value_allowed is
 * the single whitelist: integers for most names, short integer vectors for the two audio lists.
 * SyncManage keeps a copy of the watched map, and collect_changes diffs the live map against it
 * into tagged entries. apply_changes runs a peer's entries through the whitelist before it touches
 * the remote map.
 */
#include "call/sync_vars.h"

namespace kavox {

namespace {

constexpr const char* kIntVars[] = {kSyncBwLimitIncoming, kSyncBwLimitOutgoing,
                                    kSyncPinger,          kSyncPauseAudio,
                                    kSyncPauseVideo,      kSyncIncomingThrottle};
constexpr const char* kListVars[] = {kSyncAudioDecoders, kSyncAudioCoders};
// The audio lists name codecs 0 to 2; a longer list is not something a peer has.
constexpr int kMaxListEntries = 16;

bool is_int_list(const vc& v) {
    // A vector over 16 entries, or any element that is not an integer, rejects the whole list; an
    // empty vector passes.
    if (v.type() != VC_VECTOR || v.num_elems() > kMaxListEntries)
        return false;
    for (int i = 0; i < v.num_elems(); ++i) {
        auto e = checked_elem(v, i);
        if (!e || e->type() != VC_INT)
            return false;
    }
    return true;
}

vc entry(const char* tag, const vc& name) {
    vc e = vc::make_vector();
    e.append(vc(tag));
    e.append(name);
    return e;
}

} // namespace

bool sync_value_allowed(const std::string& name, const vc& value) {
    for (const char* n : kIntVars)
        if (name == n)
            return value.type() == VC_INT;
    for (const char* n : kListVars)
        if (name == n)
            return is_int_list(value);
    return false;
}

int SyncVar::get() const {
    auto v = checked_lookup(map_, vc(std::string_view(name_)));
    // A missing value and a value that is not an integer both read as 0.
    return v ? checked_int(*v).value_or(0) : 0;
}

void SyncVar::set_value(const vc& value) {
    map_.add_kv(vc(std::string_view(name_)), value);
}

SyncManage::SyncManage(vc watched)
    : pending_(vc::make_vector()), snapshot_(watched.copy()), watched_(std::move(watched)) {}

vc SyncManage::collect_changes() {
    vc changes = vc::make_vector();
    // Changed and added entries come out in the watched map's own iteration order, followed by
    // every deleted name. The snapshot is replaced only after both passes, so the next call
    // reports relative to this one.
    watched_.for_each([&](const vc& name, const vc& value) {
        vc old;
        if (snapshot_.find(name, old)) {
            // Compared by printed form: the audio lists are vectors.
            if (old.type() != value.type() || old.stringrep() != value.stringrep()) {
                vc e = entry("r", name);
                e.append(value);
                changes.append(e);
            }
        } else {
            vc e = entry("a", name);
            e.append(value);
            changes.append(e);
        }
    });
    snapshot_.for_each([&](const vc& name, const vc&) {
        if (!watched_.contains(name))
            changes.append(entry("d", name));
    });
    snapshot_ = watched_.copy();
    pending_ = vc::make_vector();
    return changes;
}

bool SyncManage::apply_changes(vc& remote, const vc& changes) {
    bool changed = false;
    // A changes value that is not a vector applies nothing and answers false; a malformed entry is
    // skipped without stopping the rest.
    for (int i = 0; changes.type() == VC_VECTOR && i < changes.num_elems(); ++i) {
        auto e = checked_elem(changes, i);
        if (!e || e->type() != VC_VECTOR)
            continue;
        auto tag = checked_elem(*e, 0);
        auto name_value = checked_elem(*e, 1);
        auto tag_text = tag ? checked_bytes(*tag) : std::nullopt;
        auto name = name_value ? checked_bytes(*name_value) : std::nullopt;
        if (!tag_text || !name)
            continue;
        vc key{std::string_view(*name)};
        if (*tag_text == "d") {
            // A deletion carries no value, so the name is tried against both kinds: "pinger"
            // passes with the integer 0, "available_audio_coders" with the empty vector, and an
            // unknown name with neither, so it is not deleted.
            if (sync_value_allowed(std::string(*name), vc(0)) ||
                sync_value_allowed(std::string(*name), vc::make_vector())) {
                remote.del(key);
                changed = true;
            }
            continue;
        }
        if (*tag_text != "a" && *tag_text != "r")
            continue;
        auto value = checked_elem(*e, 2);
        if (!value || !sync_value_allowed(std::string(*name), *value))
            continue;
        remote.add_kv(key, *value);
        changed = true;
    }
    return changed;
}

} // namespace kavox
