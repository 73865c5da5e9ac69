#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kavox {

// Type codes answered by vc::type(); only int, string, float, nil and the five
// containers travel in files and on the wire.
enum VcType : int {
    VC_INT = 1,
    VC_STRING = 2,
    VC_FLOAT = 3,
    VC_NIL = 4,
    VC_CVAR = 5,
    VC_FUNC = 6,
    VC_SET = 7,
    VC_MAP = 8,
    VC_VECTOR = 9,
    VC_LIST = 10,
    VC_BAG = 11,
    VC_REGEX = 12,
    VC_FILE = 13,
    VC_SOCKET = 14,
    VC_TSOCKET = 15,
    VC_UDP_SOCKET = 16,
    VC_CHIT = 17,
    VC_BSTRING = 27, // construction code only: a string of explicit length
    VC_INT_DTOR = 30,
};

const char* vc_type_name(int type_code);

class vc_default;

// Reference-counted handle to a dynamically typed value. Atomic values are immutable
// and shared; containers are shared by reference and changed in place.
//
// Misuse (an operation undefined for the kind) is a runtime error that ends the
// process: code handling outside input must test kinds first or use the checked
// accessors at the end of this file.
class vc {
public:
    vc() noexcept;              // nil
    vc(int v);                  // int
    vc(long v);                 // int (32-bit, like int)
    vc(double d);               // float
    vc(const char* text);       // the text "nil" gives nil, anything else a string
    vc(std::string_view bytes); // string of exactly these bytes (NULs allowed)
    // Typed construction: 1 int parsed from text, 2 string, 3 float parsed, 7 set,
    // 8 map (extra = bucket count, 31 when 0), 9 vector of extra nils, 10 list, 11 bag,
    // 27 string of `extra` bytes at text. Other codes are fatal.
    vc(int type_code, const char* text, long extra = 0);

    vc(const vc& o) noexcept;
    vc(vc&& o) noexcept;
    vc& operator=(const vc& o) noexcept;
    vc& operator=(vc&& o) noexcept;
    ~vc();

    // Containers with an explicit bucket count, as the stream reader builds them.
    static vc make_map(int buckets = 31);
    static vc make_set(int buckets = 31);
    static vc make_bag(int buckets = 31);
    static vc make_vector(int size = 0);
    static vc make_list();
    // An int whose clean-up function is called with the value when its last handle goes.
    static vc make_int_dtor(int v, void (*cleanup)(int));

    // Kind.
    int type() const;
    bool is_nil() const;
    bool is_atomic() const;
    bool is_container() const;

    // Conversions (runtime error when undefined for the kind).
    int to_int() const;
    long to_long() const;
    double to_double() const;
    const char* to_text() const;   // string bytes, "nil" for nil
    std::string peek_text() const; // text form for keys and messages
    int len() const;               // byte count of a string, else length of peek text
    uint32_t hash() const;

    // Comparisons through double dispatch on both kinds.
    bool operator==(const vc& r) const;
    bool operator!=(const vc& r) const;
    bool operator<(const vc& r) const;
    bool operator<=(const vc& r) const;
    bool operator>(const vc& r) const;
    bool operator>=(const vc& r) const;

    // Arithmetic builds a new value; operands never change.
    vc operator+(const vc& r) const;
    vc operator-(const vc& r) const;
    vc operator*(const vc& r) const;
    vc operator/(const vc& r) const;
    vc operator%(const vc& r) const;

    // Container operations.
    bool is_empty() const;
    int num_elems() const;
    vc& put(int index); // writing access: a vector grows with nils
    vc& put(const vc& index);
    vc operator[](int index) const; // reading access: out of range is fatal
    vc operator[](const vc& index) const;
    bool contains(const vc& elem_or_key) const;
    bool find(const vc& elem_or_key, vc& out) const;
    void add(const vc& elem);
    void add_kv(const vc& key, const vc& value);
    void del(const vc& elem_or_key);
    void append(const vc& elem);
    void prepend(const vc& elem);
    vc remove_last();
    vc remove_first();
    void erase(int start, int count);
    void insert(int index, const vc& elem);
    vc copy() const; // shallow for containers

    // Visits elements in iteration order (maps: key, value per pair; others: value, nil).
    void for_each(const std::function<void(const vc& key_or_elem, const vc& value)>& f) const;

    // Printing for people, and the re-readable form.
    std::string printon() const;
    std::string stringrep() const;

    // Same representation: used for back-references and cycle detection.
    bool same_as(const vc& o) const noexcept { return rep_ == o.rep_; }
    const void* identity_key() const noexcept { return rep_; }

    vc_default* rep() const noexcept { return rep_; }
    explicit vc(vc_default* adopted) noexcept; // takes over one reference

private:
    vc_default* rep_;
};

// The one-letter string "t": the true answer of yes/no operations (nil is false).
const vc& vc_t();
const vc& vc_nil();

// Checked accessors for values that came from a peer or a file: they answer "absent"
// for a wrong kind or index instead of ending the process.
std::optional<int> checked_int(const vc& v);
std::optional<double> checked_number(const vc& v);
std::optional<std::string_view> checked_bytes(const vc& v);
std::optional<vc> checked_elem(const vc& vector, int index);
std::optional<vc> checked_lookup(const vc& map, const vc& key);

} // namespace kavox
