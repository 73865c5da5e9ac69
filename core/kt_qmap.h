/*
 * Provides a small open-addressing hash map over 8, 16 or 32 slots, with occupancy kept in two
 * 32-bit masks. KtQMap holds the probing logic and works on key and value arrays it receives by
 * pointer. The Lazy subclasses inherit their storage first, inline or on the heap, so it is built
 * before KtQMap stores pointers to it. lookup walks a fixed offset table from the key's home slot
 * and reports a match, a reusable deleted slot or a free slot, which add and replace hand to
 * store. KtQMapIter walks slots by index and copies each live entry into a pair it owns.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/fatal.h"
#include "core/kt_maps.h"

namespace kavox {

// Offsets added to the home slot, in probe order, for each table size.
inline constexpr int kQMapProbe8[7] = {5, 1, 2, 4, 3, 6, 7};
// Each table, kQMapProbe8 included, holds every offset from 1 to size - 1 exactly once, so the
// home slot plus these offsets names each slot of the table once.
inline constexpr int kQMapProbe16[15] = {1, 8, 4, 2, 9, 12, 6, 11, 5, 10, 13, 14, 15, 7, 3};
inline constexpr int kQMapProbe32[31] = {1,  16, 8,  4,  18, 9,  20, 26, 13, 6,  19,
                                         25, 28, 30, 31, 15, 7,  3,  17, 24, 12, 22,
                                         27, 29, 14, 23, 11, 21, 10, 5,  2};

template <class K, class V, class Hash, class Eq> class KtQMapIter;

// Open addressing over exactly 8, 16 or 32 slots whose arrays a subclass provides. A slot's
// "used" bit stays once set, so lookups probe past deleted entries; the table is full at
// slots * 9 / 10 entries.
template <class K, class V, class Hash = KtHash<K>, class Eq = KtEqual<K>>
class KtQMap : public KtMaps<K, V> {
public:
    KtQMap(const KtQMap&) = delete;
    KtQMap& operator=(const KtQMap&) = delete;

    int num_elems() const override { return count_; }
    int num_slots() const { return slots_; }
    int threshold() const { return threshold_; }
    // threshold_ uses integer arithmetic: 7 of 8, 14 of 16, 28 of 32. add and replace do not
    // consult is_full; they stop fatally only when lookup finds neither a free nor a deleted slot.
    bool is_full() const override { return count_ >= threshold_; }

    bool contains(const K& key) const override { return lookup(key).found; }
    bool find(const K& key, V& out) const override {
        Probe p = lookup(key);
        if (p.found)
            out = vals_[p.slot];
        return p.found;
    }
    V get(const K& key) const override {
        Probe p = lookup(key);
        return p.found ? vals_[p.slot] : default_;
    }
    bool add(const K& key, const V& value) override {
        Probe p = lookup(key);
        if (p.found)
            return false;
        store(p, key, value, "qmap3 bad add");
        return true;
    }
    void replace(const K& key, const V& value) override {
        Probe p = lookup(key);
        if (p.found)
            vals_[p.slot] = value;
        else
            store(p, key, value, "qmap3 bad replace");
    }
    bool del(const K& key) override {
        Probe p = lookup(key);
        if (!p.found)
            return false;
        // The slot stays marked used, so probes for keys stored further along the same sequence
        // keep walking past it; store may later reuse it.
        deleted_ |= bit(p.slot);
        keys_[p.slot] = K{}; // release what the entry held
        vals_[p.slot] = V{};
        --count_;
        return true;
    }
    std::unique_ptr<KtMapIter<K, V>> new_iter() const override {
        return std::make_unique<KtQMapIter<K, V, Hash, Eq>>(*this);
    }

    // A slot holding an entry now.
    bool is_live(int slot) const { return (used_ & bit(slot)) && !(deleted_ & bit(slot)); }
    const K& key_at(int slot) const { return keys_[slot]; }
    const V& value_at(int slot) const { return vals_[slot]; }

protected:
    // keys and vals must each point to at least slots elements that outlive the map; the subclass
    // owns them.
    KtQMap(int slots, K* keys, V* vals, const V& default_value)
        : slots_(slots), threshold_(slots * 9 / 10), default_(default_value), keys_(keys),
          vals_(vals) {
        switch (slots) {
        case 8:
            probe_ = kQMapProbe8;
            break;
        case 16:
            probe_ = kQMapProbe16;
            break;
        case 32:
            probe_ = kQMapProbe32;
            break;
        default:
            // Any other size is fatal. The masks have one bit per slot, so 32 is the largest size
            // they can describe.
            fatal_error("bad qmap3 size");
        }
    }

private:
    struct Probe {
        bool found = false;
        int slot = -1; // the entry when found, else the free slot (-1: none)
        int first_deleted = -1;
    };

    // Slot numbers stay in 0..31, so the shift stays within the 32-bit masks.
    static uint32_t bit(int slot) { return uint32_t{1} << slot; }

    Probe lookup(const K& key) const {
        Probe p;
        // For example, a hash of 45 in a 16-slot table starts at 13, then tries (13 + 1) % 16 =
        // 14, (13 + 8) % 16 = 5, and so on.
        int h0 = static_cast<int>(Hash()(key) % static_cast<uint32_t>(slots_));
        int h = h0;
        int i = 0;
        // The walk stops at the first never-used slot. Deletion never clears a used bit, so no key
        // stored along this sequence can lie beyond that slot.
        while (used_ & bit(h)) {
            if (deleted_ & bit(h)) {
                // Only the first deleted slot is remembered, so a later insert lands as early in
                // the probe sequence as possible.
                if (p.first_deleted < 0)
                    p.first_deleted = h;
            } else if (Eq()(keys_[h], key)) {
                p.found = true;
                p.slot = h;
                return p;
            }
            h = (h0 + probe_[i]) % slots_;
            ++i;
            if (i == slots_ - 1)
                return p; // not found, no free slot
        }
        p.slot = h;
        return p;
    }

    void store(const Probe& p, const K& key, const V& value, const char* full_text) {
        // A deleted slot met earlier in the sequence is preferred over the free slot that ended
        // the walk, which keeps later probes short. With neither, store stops fatally with the
        // caller's text.
        int s = p.first_deleted >= 0 ? p.first_deleted : p.slot;
        if (s < 0)
            fatal_error(full_text);
        keys_[s] = key;
        vals_[s] = value;
        used_ |= bit(s);
        // Clearing the deleted bit makes a reused slot live again for is_live and lookup.
        deleted_ &= ~bit(s);
        ++count_;
    }

    int slots_;
    int threshold_;
    uint32_t used_ = 0;
    uint32_t deleted_ = 0;
    int count_ = 0;
    V default_;
    const int* probe_ = nullptr;
    K* keys_;
    V* vals_;
};

// A KtQMap whose slot arrays a subclass provides.
template <class K, class V, class Hash = KtHash<K>, class Eq = KtEqual<K>>
class KtQMapLazy : public KtQMap<K, V, Hash, Eq> {
protected:
    using KtQMap<K, V, Hash, Eq>::KtQMap;
};

// Slot storage, as a base so that it exists before KtQMap receives its address.
template <class K, class V, int N> struct KtQMapInlineSlots {
    std::array<K, N> keys{};
    std::array<V, N> vals{};
};
template <class K, class V> struct KtQMapHeapSlots {
    // An out-of-range size gets one element so the allocations stay valid; KtQMap's constructor
    // then rejects that size fatally.
    explicit KtQMapHeapSlots(int slots)
        : n(slots > 0 && slots <= 32 ? size_t(slots) : 1), keys(std::make_unique<K[]>(n)),
          vals(std::make_unique<V[]>(n)) {}
    size_t n;
    std::unique_ptr<K[]> keys;
    std::unique_ptr<V[]> vals;
};

// Slot arrays inline: N = 8, 16 or 32.
template <class K, class V, int N, class Hash = KtHash<K>, class Eq = KtEqual<K>>
class KtQMapLazyC : private KtQMapInlineSlots<K, V, N>, public KtQMapLazy<K, V, Hash, Eq> {
    using Slots = KtQMapInlineSlots<K, V, N>;

public:
    explicit KtQMapLazyC(const V& default_value = V())
        : KtQMapLazy<K, V, Hash, Eq>(N, Slots::keys.data(), Slots::vals.data(), default_value) {}
};

// Slot arrays on the heap, any of the three sizes at run time.
template <class K, class V, class Hash = KtHash<K>, class Eq = KtEqual<K>>
class KtQMapLazyV : private KtQMapHeapSlots<K, V>, public KtQMapLazy<K, V, Hash, Eq> {
    using Slots = KtQMapHeapSlots<K, V>;

public:
    // Slots is built first because base classes are constructed in declaration order, whatever
    // order the initializer list shows.
    explicit KtQMapLazyV(int slots, const V& default_value = V())
        : Slots(slots), KtQMapLazy<K, V, Hash, Eq>(slots, Slots::keys.get(), Slots::vals.get(),
                                                   default_value) {}
};

// Walks the slots in index order.
template <class K, class V, class Hash, class Eq> class KtQMapIter final : public KtMapIter<K, V> {
public:
    explicit KtQMapIter(const KtQMap<K, V, Hash, Eq>& map) : map_(&map) { init(); }
    void init() override { s_ = next_live(0); }
    void rewind() override { init(); }
    // Positioning on the last live slot lets backward walk the map in reverse.
    void fast_forward() override { s_ = prev_live(map_->num_slots() - 1); }
    bool forward() override {
        // forward answers true only when it is called already past the end. The step that runs off
        // the end still answers false and leaves eol true.
        if (eol())
            return true;
        s_ = next_live(s_ + 1);
        return false;
    }
    void backward() override {
        // Once past the end, backward does nothing; only rewind or fast_forward bring the iterator
        // back.
        if (!eol())
            s_ = prev_live(s_ - 1);
    }
    bool eol() const override { return s_ < 0; }
    const KtAssocImp<K, V>& get() const override {
        if (eol())
            kt_iter_get_at_end();
        // The pair is copied into current_ on every call, so the returned reference holds copies
        // that stay valid until the next get on this iterator.
        current_ = {map_->key_at(s_), map_->value_at(s_)};
        return current_;
    }

private:
    int next_live(int s) const {
        for (; s < map_->num_slots(); ++s)
            if (map_->is_live(s))
                return s;
        return -1;
    }
    int prev_live(int s) const {
        for (; s >= 0; --s)
            if (map_->is_live(s))
                return s;
        return -1;
    }

    const KtQMap<K, V, Hash, Eq>* map_;
    int s_ = -1;
    mutable KtAssocImp<K, V> current_;
};

} // namespace kavox
