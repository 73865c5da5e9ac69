/*
 * Writes values into a vcxstream as digit-tagged text and reads them back. Each value starts with
 * a two-digit type tag. Numbers are written as two digits of length followed by decimal text;
 * strings and floats as counted bytes; containers as an element count followed by their elements,
 * with a map's key and value in turn. A container met again during one write becomes a
 * back-reference to its chit. The reader mirrors this: it records each container in the stream's
 * in-chit table before reading its elements, limits depth, counts, bytes and charged memory, and
 * reports the offset and reason of the error. serialize_to_bytes and deserialize_from_bytes wrap
 * both directions around byte strings.
 */
#include "values/serialize.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/fatal.h"
#include "values/diagnostics.h"
#include "values/equal_keys.h"
#include "values/vc_atomic.h"
#include "values/vc_containers.h"
#include "values/vc_vector.h"

namespace kavox {

namespace {

// This tag is followed by the chit number of a container already written or read in the same pass.
constexpr int kTagBackReference = 17;
// A vector is pre-sized from its count only this far; beyond it grows as elements arrive.
constexpr int kMaxVectorPresize = 1024;
// The smallest serialized value ("04") is 2 bytes, so a count can be checked against
// the bytes the value may still have.
constexpr long kMinElementBytes = 2;
// What the allocator adds to every block, charged with each allocation the reader makes.
constexpr long kAllocationOverhead = 32;
constexpr const char* kOverBudget = "value needs more memory than allowed";

// Used for sets and bags; maps always get 31 buckets. Zero elements gives 3 buckets, and otherwise
// the count is capped at 317. Example: 10 elements gives 10 buckets, and 1000 gives 317.
int bucket_count_for(long elements) {
    if (elements == 0)
        return 3;
    return static_cast<int>(std::min(elements, 317L));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Removes every element, which drops the references a container holds to others and so breaks
// cycles among them.
void empty_container(vc& c) {
    if (c.type() == VC_VECTOR) {
        if (c.num_elems() > 0)
            c.erase(0, c.num_elems());
        return;
    }
    if (c.type() == VC_LIST) {
        while (!c.is_empty())
            c.remove_first();
        return;
    }
    std::vector<vc> keys;
    // Keys are collected first and deleted afterwards, so nothing is removed while for_each is
    // walking the container.
    c.for_each([&](const vc& key_or_elem, const vc&) { keys.push_back(key_or_elem); });
    for (const vc& k : keys)
        c.del(k);
}

// Walks the graph with an explicit stack, so deep nesting does not recurse. seen stops shared or
// cyclic containers from being visited twice, so each reachable container appears once in the
// result.
std::vector<vc> reachable_containers(const vc& root, std::unordered_set<const void*>& seen) {
    std::vector<vc> containers;
    std::vector<vc> pending{root};
    while (!pending.empty()) {
        vc v = pending.back();
        pending.pop_back();
        // Atomic values are skipped. A failed insert means the container was already visited.
        if (!v.is_container() || !seen.insert(v.identity_key()).second)
            continue;
        containers.push_back(v);
        v.for_each([&](const vc& key_or_elem, const vc& value) {
            pending.push_back(key_or_elem);
            pending.push_back(value);
        });
    }
    return containers;
}

// One top-level write. Containers already written in this pass are written again only
// as a back-reference; the map replaces the visit-generation marks. Without a stream the
// writer only counts the bytes it would write.
class ValueWriter {
public:
    // A null stream turns the writer into a sizer that only adds up byte counts.
    explicit ValueWriter(vcxstream* out) : out_(out) {}

    // Deeper containers than a reader accepts are refused, so what is saved loads again.
    bool write(const vc& v, int depth = 0) {
        int code = v.type();
        if (v.is_container()) {
            // The back-reference check comes before the type tag, so a repeated container costs
            // only the tag and its chit number.
            auto seen = chits_.find(v.identity_key());
            if (seen != chits_.end())
                return put_tag(kTagBackReference) && put_number(seen->second);
        }
        // The tag is two decimal digits, so only codes 0 to 99 can be written.
        if (code < 0 || code > 99)
            fatal_error("bad type to encode");
        if (!put_tag(code))
            return false;
        switch (code) {
        case VC_INT:
            return put_number(v.to_int());
        case VC_STRING: {
            std::string_view bytes = *checked_bytes(v);
            return put_number(static_cast<long>(bytes.size())) &&
                   put_bytes(bytes.data(), static_cast<long>(bytes.size()));
        }
        case VC_FLOAT: {
            char text[64];
            // to_chars writes the shortest text that reads back to the same double. The text is
            // written with its length in front, so the reader knows where it ends.
            auto [end, ec] = std::to_chars(text, text + sizeof text, v.to_double());
            long len = end - text;
            return put_number(len) && put_bytes(text, len);
        }
        case VC_NIL:
            return true;
        case VC_SET:
        case VC_MAP:
        case VC_VECTOR:
        case VC_LIST:
        case VC_BAG:
            // Reaching kMaxValueDepth makes the whole write return false instead of writing a
            // value that could not be read back.
            return depth < kMaxValueDepth && write_container(v, code == VC_MAP, depth);
        default:
            vc_runtime_error("transfer out method not defined for type");
        }
    }

    long written() const { return written_; }

private:
    bool write_container(const vc& v, bool pairs, int depth) {
        // The chit is registered before the elements are written, so a container that contains
        // itself writes a back-reference. With a stream, chits come from the stream; the sizer
        // numbers them from 0.
        chits_.emplace(v.identity_key(), out_ ? out_->next_out_chit() : next_chit_++);
        if (!put_number(v.num_elems()))
            return false;
        bool ok = true;
        // for_each visits every element, but after the first failure ok stays false and nothing
        // more is written.
        v.for_each([&](const vc& key_or_elem, const vc& value) {
            if (ok)
                ok = write(key_or_elem, depth + 1) && (!pairs || write(value, depth + 1));
        });
        return ok;
    }

    bool put_bytes(const char* bytes, long n) {
        if (!out_) {
            written_ += n;
            return true;
        }
        // reserve returns null when the stream has no room; the false result lets
        // serialize_to_bytes fall back to exact sizing.
        char* place = out_->reserve(n);
        if (!place)
            return false;
        std::memcpy(place, bytes, static_cast<size_t>(n));
        written_ += n;
        return true;
    }

    bool put_tag(int code) {
        char tag[2] = {static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10)};
        return put_bytes(tag, 2);
    }

    // Counted decimals and int bodies share one form: two digits of length, then "%ld".
    bool put_number(long n) {
        char text[24];
        auto [end, ec] = std::to_chars(text + 2, text + sizeof text, n);
        long len = end - (text + 2);
        text[0] = static_cast<char>('0' + len / 10);
        text[1] = static_cast<char>('0' + len % 10);
        return put_bytes(text, len + 2);
    }

    vcxstream* out_;
    std::unordered_map<const void*, long> chits_;
    long next_chit_ = 0;
    long written_ = 0;
};

// On success, read functions return the number of bytes consumed, which is at least 2, so it
// cannot collide with these negative codes.
enum Rc { kOk = 1, kShort = -1, kBad = -2 };

class ValueReader {
public:
    ValueReader(vcxstream& in, const ValueReadOptions& options) : in_(in), options_(options) {}

    long read(vc& target) {
        // Containers from earlier reads on the same stream sit before this index; only the ones
        // from this read are cleaned up.
        size_t first_chit = in_.in_chits().size();
        int rc = read_value(target, 0);
        if (rc != kOk) {
            // A failed read leaves the target nil.
            target = vc();
            // A half-read value may already hold cycles that nothing would ever free.
            if (options_.allow_cycles)
                for (size_t i = first_chit; i < in_.in_chits().size(); ++i)
                    empty_container(in_.in_chits()[i].value);
            return rc;
        }
        // A map pair replaced by a later one with the same key may have left a cycle
        // that the value no longer reaches.
        if (options_.allow_cycles) {
            // With cycles allowed, every container built by this read that the final value cannot
            // reach is emptied.
            std::unordered_set<const void*> reached;
            reachable_containers(target, reached);
            for (size_t i = first_chit; i < in_.in_chits().size(); ++i)
                if (!reached.count(in_.in_chits()[i].value.identity_key()))
                    empty_container(in_.in_chits()[i].value);
        }
        return consumed_;
    }

    // Reads one value only when it is an int, building nothing: bytes read or an Rc.
    long read_int(long& value) {
        long at = consumed_;
        int tag = 0;
        if (int rc = read_two_digits(tag, "tag is not two digits"); rc != kOk)
            return rc;
        if (tag != VC_INT)
            return bad(at, "not an int");
        if (int rc = read_number(value, true, "int is not a decimal number"); rc != kOk)
            return rc;
        return consumed_;
    }

    const ValueReadError& error() const { return error_; }

private:
    // Accounts for memory about to be allocated; false when the budget is spent.
    bool charge(long bytes) {
        // The charge is added even when it exceeds the budget. work, when present, accumulates
        // across reads.
        charged_ += bytes;
        if (options_.work)
            options_.work->memory_charged += bytes;
        return charged_ <= options_.memory_budget;
    }

    const char* take(long n) {
        const char* bytes = in_.take(n);
        // consumed_ advances only when the bytes were really available, so a short read leaves
        // offsets unchanged.
        if (bytes)
            consumed_ += n;
        return bytes;
    }

    // Callers return at once on kBad, so the error recorded is the first one found.
    int bad(long offset, const char* reason) {
        error_.offset = offset;
        error_.reason = reason;
        return kBad;
    }

    int read_two_digits(int& n, const char* reason) {
        long at = consumed_;
        const char* p = take(2);
        if (!p)
            return kShort;
        if (!is_digit(p[0]) || !is_digit(p[1]))
            return bad(at, reason);
        n = (p[0] - '0') * 10 + (p[1] - '0');
        return kOk;
    }

    // Two digits of length, then that many characters making a whole decimal number
    // that fits 32 bits; a sign only where `signed_ok`.
    int read_number(long& value, bool signed_ok, const char* what) {
        long at = consumed_;
        int n = 0;
        if (int rc = read_two_digits(n, "length of a number is not two digits"); rc != kOk)
            return rc;
        // One extra character is allowed for a sign.
        int max_len = kMaxDecimalDigits + (signed_ok ? 1 : 0);
        if (n == 0 || n > max_len)
            return bad(at, "number field has a bad length");
        const char* p = take(n);
        if (!p)
            return kShort;
        const char* digits = p;
        bool negative = false;
        // Both "-" and "+" are accepted, and only where a sign is allowed.
        if (signed_ok && (*p == '-' || *p == '+')) {
            negative = *p == '-';
            ++digits;
        }
        long long v = 0;
        // A sign with no digits after it is rejected.
        if (digits == p + n)
            return bad(at, what);
        for (const char* d = digits; d < p + n; ++d) {
            if (!is_digit(*d))
                return bad(at, what);
            v = v * 10 + (*d - '0');
        }
        if (negative)
            v = -v;
        // Example: "2147483648" is rejected, while "-2147483648" fits.
        if (v > INT_MAX || v < INT_MIN)
            return bad(at, "number does not fit 32 bits");
        value = static_cast<long>(v);
        return kOk;
    }

    int read_value(vc& target, int depth) {
        long at = consumed_;
        int tag = 0;
        if (int rc = read_two_digits(tag, "tag is not two digits"); rc != kOk)
            return rc;
        switch (tag) {
        case VC_NIL:
            target = vc();
            return kOk;
        case VC_INT: {
            long v = 0;
            int rc = read_number(v, true, "int is not a decimal number");
            if (rc != kOk)
                return rc;
            // Memory is charged after parsing but before the value is built.
            if (!charge(sizeof(vc_int) + kAllocationOverhead))
                return bad(at, kOverBudget);
            target = vc(static_cast<int>(v));
            return kOk;
        }
        case VC_STRING:
            return read_string(target);
        case VC_FLOAT:
            return read_float(target);
        case kTagBackReference:
            return read_back_reference(target, at);
        case VC_SET:
        case VC_MAP:
        case VC_VECTOR:
        case VC_LIST:
        case VC_BAG:
            if (depth >= kMaxValueDepth)
                return bad(at, "containers nested too deep");
            return read_container(target, tag, depth);
        default:
            return bad(at, "unknown tag");
        }
    }

    int read_string(vc& target) {
        long at = consumed_;
        long len = 0;
        if (int rc = read_number(len, false, "string length is not a number"); rc != kOk)
            return rc;
        // The length is checked against what the value may still use before taking bytes, so a
        // huge length is reported as bad, not as short input.
        if (len > kMaxValueBytes - consumed_)
            return bad(at, "string longer than the value limit");
        const char* p = take(len);
        if (!p)
            return kShort;
        // The charge covers the object, the bytes plus a terminator, and two allocations.
        if (!charge(static_cast<long>(sizeof(vc_string)) + len + 1 + 2 * kAllocationOverhead))
            return bad(at, kOverBudget);
        target = vc(std::string_view(p, static_cast<size_t>(len)));
        return kOk;
    }

    int read_float(vc& target) {
        long at = consumed_;
        long len = 0;
        if (int rc = read_number(len, false, "float length is not a number"); rc != kOk)
            return rc;
        if (len < 1 || len > kMaxFloatText)
            return bad(at, "float text has a bad length");
        const char* p = take(len);
        if (!p)
            return kShort;
        double d = 0;
        auto [end, ec] = std::from_chars(p, p + len, d);
        // The parse must consume the whole text. Example: "1.5x" is rejected.
        if (ec == std::errc::invalid_argument || end != p + len)
            return bad(at, "float is not a number");
        if (!charge(sizeof(vc_double) + kAllocationOverhead))
            return bad(at, kOverBudget);
        target = vc(d);
        return kOk;
    }

    int read_back_reference(vc& target, long at) {
        long index = 0;
        if (int rc = read_number(index, false, "back-reference is not a number"); rc != kOk)
            return rc;
        auto& table = in_.in_chits();
        // read_number allows no sign here, so only an index past the end of the table needs
        // checking.
        if (index >= static_cast<long>(table.size()))
            return bad(at, "back-reference to an unknown container");
        // An incomplete entry is a container still being read, which makes the reference a cycle;
        // that is accepted only with allow_cycles.
        if (!table[index].complete && !options_.allow_cycles)
            return bad(at, "back-reference to a container still being read");
        target = table[index].value;
        return kOk;
    }

    // The empty container and its entry in the back-reference table.
    static long container_cost(int tag, int buckets, long presize) {
        // The table entry is charged at twice its size.
        long table_entry = 2 * static_cast<long>(sizeof(vcxstream::InChit));
        switch (tag) {
        case VC_SET:
        case VC_BAG:
            return static_cast<long>(sizeof(vc_set)) +
                   buckets * static_cast<long>(sizeof(std::vector<vc>)) + 2 * kAllocationOverhead +
                   table_entry;
        case VC_MAP:
            return static_cast<long>(sizeof(vc_map)) +
                   buckets * static_cast<long>(sizeof(std::vector<VcPair>)) +
                   2 * kAllocationOverhead + table_entry;
        case VC_VECTOR:
            return static_cast<long>(sizeof(vc_vector)) + presize * static_cast<long>(sizeof(vc)) +
                   2 * kAllocationOverhead + table_entry;
        default:
            return static_cast<long>(sizeof(vc_list_set)) + kAllocationOverhead + table_entry;
        }
    }

    // One more element: its slot in the container, with room for growth, and for sets and
    // maps the key's place among those waiting to be added.
    static long element_cost(int tag) {
        // Covers a key's waiting copy, its value slot and the two index slots first_equal_keys
        // uses for each key, plus 64 bytes.
        constexpr long kWaitingKey = 2 * sizeof(vc) + 2 * sizeof(size_t) + 64;
        switch (tag) {
        case VC_MAP:
            return 2 * static_cast<long>(sizeof(VcPair)) + 2 * static_cast<long>(sizeof(vc)) +
                   kWaitingKey;
        case VC_SET:
            return 2 * static_cast<long>(sizeof(vc)) + kWaitingKey;
        case VC_LIST:
            return static_cast<long>(sizeof(vc)) + 2 * static_cast<long>(sizeof(void*)) +
                   kAllocationOverhead;
        default:
            return 2 * static_cast<long>(sizeof(vc));
        }
    }

    int read_container(vc& target, int tag, int depth) {
        long at = consumed_;
        long count = 0;
        if (int rc = read_number(count, false, "element count is not a number"); rc != kOk)
            return rc;
        long per_element = tag == VC_MAP ? 2 * kMinElementBytes : kMinElementBytes;
        // Each element needs at least 2 bytes, and each map pair needs 4. Example: with 100 bytes
        // left, a map may declare at most 25 pairs.
        if (count > kMaxValueElements || count > (kMaxValueBytes - consumed_) / per_element)
            return bad(at, "too many elements");
        int buckets = tag == VC_MAP ? 31 : bucket_count_for(count);
        // Presizing is capped. Example: a count of 5000 makes a vector of 1024 slots, and the rest
        // grow as elements arrive.
        int presize = static_cast<int>(std::min<long>(count, kMaxVectorPresize));
        if (!charge(container_cost(tag, buckets, presize)))
            return bad(at, kOverBudget);
        vc made;
        switch (tag) {
        case VC_SET:
            made = vc::make_set(buckets);
            break;
        case VC_BAG:
            made = vc::make_bag(buckets);
            break;
        case VC_MAP:
            made = vc::make_map(buckets);
            break;
        case VC_VECTOR:
            made = vc::make_vector(presize);
            break;
        default:
            made = vc::make_list();
            break;
        }
        auto& table = in_.in_chits();
        size_t chit = table.size();
        // The container is registered before its elements are read, so back-references inside them
        // can find it. Its entry stays incomplete until the last element is read.
        table.push_back({made, false});
        KeyKindGuard keys;
        bool hashed = tag == VC_SET || tag == VC_BAG || tag == VC_MAP;
        // Set and map entries wait until all have arrived, so equal keys are found without
        // searching a bucket per key.
        std::vector<vc> waiting_keys;
        std::vector<vc> waiting_values;
        for (long i = 0; i < count; ++i) {
            vc elem;
            long elem_at = consumed_;
            // A failed element returns at once. The container stays in the table incomplete, and
            // read empties it when cycles are allowed.
            if (int rc = read_value(elem, depth + 1); rc != kOk)
                return rc;
            // Only set and bag elements and map keys go through admit; map values do not. A
            // refusal ends the read with the mixed-keys error.
            if (hashed && !keys.admit(elem))
                return bad(elem_at, "keys mix containers and atomic values");
            if (!charge(element_cost(tag)))
                return bad(elem_at, kOverBudget);
            switch (tag) {
            case VC_MAP: {
                vc value;
                if (int rc = read_value(value, depth + 1); rc != kOk)
                    return rc;
                waiting_keys.push_back(elem);
                waiting_values.push_back(value);
                break;
            }
            case VC_SET:
                waiting_keys.push_back(elem);
                break;
            case VC_VECTOR:
                // Vector elements are written by index, in arrival order.
                made.put(static_cast<int>(i)) = elem;
                break;
            default:
                // Lists and bags are appended directly, so a bag keeps duplicate elements.
                made.append(elem);
                break;
            }
        }
        // Bags never use the waiting lists; only sets and maps are deduplicated here.
        if (tag == VC_MAP || tag == VC_SET)
            add_waiting(made, buckets, waiting_keys, waiting_values);
        // The table may have grown (and moved) while the elements were read.
        in_.in_chits()[chit].complete = true;
        target = made;
        return kOk;
    }

    // Adds what one by one adding would have kept: the first of equal keys, and for a map
    // the value that came last with it.
    void add_waiting(vc& made, int buckets, const std::vector<vc>& keys, std::vector<vc>& values) {
        // Comparisons are counted only when work is supplied.
        long* comparisons = options_.work ? &options_.work->key_comparisons : nullptr;
        std::vector<size_t> first = first_equal_keys(keys, buckets, comparisons);
        bool map = made.type() == VC_MAP;
        if (map)
            for (size_t i = 0; i < keys.size(); ++i)
                values[first[i]] = values[i];
        for (size_t i = 0; i < keys.size(); ++i) {
            // Later duplicates are skipped; the first occurrence carries the value.
            if (first[i] != i)
                continue;
            if (map)
                static_cast<vc_map*>(made.rep())->add_unsearched(keys[i], values[i]);
            else
                static_cast<vc_set*>(made.rep())->add_unsearched(keys[i]);
        }
    }

    vcxstream& in_;
    const ValueReadOptions& options_;
    long consumed_ = 0;
    long charged_ = 0;
    ValueReadError error_;
};

} // namespace

long vc_transfer_out(const vc& value, vcxstream& out) {
    ValueWriter writer(&out);
    // Returns -1 when the stream runs out of room or the value nests too deep.
    return writer.write(value) ? writer.written() : -1;
}

long vc_transfer_in(vc& target, vcxstream& in, const ValueReadOptions& options,
                    ValueReadError* error) {
    ValueReader reader(in, options);
    long rc = reader.read(target);
    // The error is copied only for kBad; short input leaves *error untouched.
    if (rc == kBad && error)
        *error = reader.error();
    return rc;
}

// Most values fit a small buffer on the stack. Larger ones are sized first and written
// once into the result: a growing buffer and a final copy would each touch freshly mapped
// memory.
std::string serialize_to_bytes(const vc& value) {
    constexpr long kSmallValue = 8192;
    char small[kSmallValue];
    {
        vcxstream out(small, kSmallValue, 0);
        out.open(vcxstream::kWrite, false);
        long n = vc_transfer_out(value, out);
        // A non-negative count means the value fitted in the stack buffer.
        if (n >= 0)
            return std::string(small, static_cast<size_t>(n));
    }
    // If the value cannot be written at all, for example because it nests too deep, the second
    // write fails too and the result is empty.
    ValueWriter sizer(nullptr);
    sizer.write(value);
    // The string is sized exactly to the count from the sizer.
    std::string bytes(static_cast<size_t>(sizer.written()), '\0');
    vcxstream out(bytes.data(), sizer.written(), 0);
    out.open(vcxstream::kWrite, false);
    // If the second write does not produce the measured count, an empty string is returned.
    if (vc_transfer_out(value, out) != sizer.written())
        bytes.clear();
    out.close(vcxstream::kCloseNormal);
    return bytes;
}

// Empties every container reachable from root, dropping the references among them so that cycles
// can be freed.
void release_cycles(const vc& root) {
    std::unordered_set<const void*> seen;
    for (vc& c : reachable_containers(root, seen))
        empty_container(c);
}

// Returns the bytes consumed, or kShort or kBad, and builds no value.
long deserialize_int(std::string_view bytes, long& value) {
    vcxstream in = vcxstream::read_only(bytes.data(), static_cast<long>(bytes.size()), 0);
    in.open(vcxstream::kRead, false);
    ValueReader reader(in, ValueReadOptions{});
    long rc = reader.read_int(value);
    in.close(vcxstream::kCloseNormal);
    return rc;
}

// result.code is the number of bytes consumed on success, or kShort or kBad; result.error is
// filled only for kBad.
DeserializeResult deserialize_from_bytes(std::string_view bytes, const ValueReadOptions& options) {
    DeserializeResult result;
    vcxstream in = vcxstream::read_only(bytes.data(), static_cast<long>(bytes.size()), 0);
    in.open(vcxstream::kRead, false);
    result.code = vc_transfer_in(result.value, in, options, &result.error);
    in.close(vcxstream::kCloseNormal);
    return result;
}

} // namespace kavox
