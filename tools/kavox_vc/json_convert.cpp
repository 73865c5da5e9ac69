/*
 * Converts values to nlohmann ordered JSON and back, and keeps the kinds JSON lacks as one-key
 * tagged objects. ToJson walks a value recursively and counts every node it visits against
 * kMaxJsonNodes. It writes UTF-8 strings and maps with UTF-8 string keys plainly, other strings as
 * hex, and other containers under a tag. FromJson walks the JSON, turns tagged one-key objects
 * back into their kinds and any other object into a map, and bounds its depth by kMaxValueDepth.
 * Both converters keep the first failure reason for the public functions to copy out, while
 * json_nesting_fault counts brackets in raw text without parsing.
 */
#include "tools/kavox_vc/json_convert.h"

#include <climits>
#include <cmath>

#include "core/hex_digit.h"
#include "values/serialize.h"

namespace kavox {

namespace {

// Shared containers are written out once per reference, so a small value with much
// sharing could expand without end.
constexpr long kMaxJsonNodes = 4L * 1024 * 1024;

// Checks UTF-8 by decoding each sequence. The lead byte gives the number of continuation bytes (1
// to 3) and its payload bits, and each continuation byte must be 10xxxxxx. The decoded code point
// must not be overlong, a surrogate, or above U+10FFFF. Example: C3 A9 decodes to 0xE9, which is
// at least 0x80, so it passes.
bool is_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the string.
        if (i + static_cast<size_t>(extra) >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point each length may carry. C0 80 decodes to 0 with one extra byte
        // and is rejected as overlong.
        static constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Two lowercase digits per byte, high nibble first: byte 0xA7 gives "a7".
std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 15]);
    }
    return hex;
}

// Odd lengths and non-hex characters answer nothing; "4a" gives the single byte 4 * 16 + 10 = 74.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit_value(hex[i]), lo = hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

// One-key objects with these names carry the kinds JSON has no form for.
bool is_tag_name(const std::string& key) {
    return key == "set" || key == "bag" || key == "list" || key == "map" || key == "bytes";
}

class ToJson {
public:
    // Every call counts one node, and a shared container counts once per reference, so the walk
    // fails as soon as the count passes kMaxJsonNodes.
    std::optional<OrderedJson> convert(const vc& v) {
        if (++nodes_ > kMaxJsonNodes)
            return fail("value too large for JSON");
        switch (v.type()) {
        case VC_NIL:
            return OrderedJson(nullptr);
        case VC_INT:
            return OrderedJson(v.to_int());
        case VC_FLOAT: {
            double d = v.to_double();
            // NaN and the infinities have no JSON number form.
            if (!std::isfinite(d))
                return fail("float has no JSON form");
            return OrderedJson(d);
        }
        case VC_STRING: {
            std::string_view bytes = *checked_bytes(v);
            // Strings that fail is_utf8 are kept as hex under "bytes": the single byte FF becomes
            // {"bytes": "ff"}.
            if (is_utf8(bytes))
                return OrderedJson(std::string(bytes));
            return OrderedJson{{"bytes", to_hex(bytes)}};
        }
        // Vectors are the only containers written as bare arrays, and FromJson reads every bare
        // array back as a vector.
        case VC_VECTOR:
            return elements(v);
        case VC_SET:
            return tagged("set", elements(v));
        case VC_BAG:
            return tagged("bag", elements(v));
        case VC_LIST:
            return tagged("list", elements(v));
        case VC_MAP:
            return map(v);
        default:
            return fail("kind has no JSON form");
        }
    }

    std::string reason;

private:
    // Keeps only the first reason, so the deepest failure survives while enclosing containers
    // unwind without adding their own.
    std::nullopt_t fail(const char* why) {
        if (reason.empty())
            reason = why;
        return std::nullopt;
    }

    // A failed body stays a failure; otherwise it becomes the only member of an object named
    // `name`.
    static std::optional<OrderedJson> tagged(const char* name, std::optional<OrderedJson> body) {
        if (!body)
            return std::nullopt;
        OrderedJson object = OrderedJson::object();
        object[name] = std::move(*body);
        return object;
    }

    // Elements are taken in for_each order. After the first failure the remaining callbacks do
    // nothing.
    std::optional<OrderedJson> elements(const vc& v) {
        OrderedJson array = OrderedJson::array();
        bool ok = true;
        v.for_each([&](const vc& elem, const vc&) {
            if (!ok)
                return;
            auto j = convert(elem);
            ok = j.has_value();
            if (ok)
                array.push_back(std::move(*j));
        });
        return ok ? std::optional(std::move(array)) : std::nullopt;
    }

    std::optional<OrderedJson> map(const vc& v) {
        // A map is written as a plain object only when every key is a UTF-8 string. The empty map
        // counts as plain and becomes {}.
        bool plain = true;
        v.for_each([&](const vc& key, const vc&) {
            auto bytes = checked_bytes(key);
            plain = plain && bytes && is_utf8(*bytes);
        });
        // Any single-key map whose key is a tag name is tagged instead, because some bodies would
        // read back as that kind. A map from "set" to the vector [1] is written {"map": [["set",
        // [1]]]} rather than {"set": [1]}, which would become a set.
        if (plain && v.num_elems() == 1) {
            v.for_each([&](const vc& key, const vc&) {
                plain = !is_tag_name(std::string(*checked_bytes(key)));
            });
        }
        OrderedJson object = OrderedJson::object();
        OrderedJson pairs = OrderedJson::array();
        bool ok = true;
        // Each value is converted before its key. Plain maps use the key bytes directly as the
        // member name; other maps convert the key too and add a [key, value] pair.
        v.for_each([&](const vc& key, const vc& value) {
            if (!ok)
                return;
            auto jv = convert(value);
            ok = jv.has_value();
            if (!ok)
                return;
            if (plain) {
                object[std::string(*checked_bytes(key))] = std::move(*jv);
                return;
            }
            auto jk = convert(key);
            ok = jk.has_value();
            if (ok)
                pairs.push_back(OrderedJson::array({std::move(*jk), std::move(*jv)}));
        });
        if (!ok)
            return std::nullopt;
        if (plain)
            return object;
        return tagged("map", std::move(pairs));
    }

    // Counts the nodes visited so far in the whole walk; it is never reset within one converter.
    long nodes_ = 0;
};

class FromJson {
public:
    // depth counts enclosing containers. Only fill, object and pairs raise it, and they refuse to
    // build once it reaches kMaxValueDepth.
    std::optional<vc> convert(const OrderedJson& j, int depth) {
        switch (j.type()) {
        case OrderedJson::value_t::null:
            return vc();
        case OrderedJson::value_t::boolean:
            // true becomes vc_t() and false becomes nil, the same as null, so false comes back out
            // of value_to_json as null.
            return j.get<bool>() ? vc_t() : vc();
        case OrderedJson::value_t::number_integer: {
            auto n = j.get<int64_t>();
            // Integers inside int range stay int and larger ones become double: 3000000000 turns
            // into the double 3e9.
            if (n >= INT_MIN && n <= INT_MAX)
                return vc(static_cast<int>(n));
            return vc(static_cast<double>(n));
        }
        case OrderedJson::value_t::number_unsigned: {
            auto n = j.get<uint64_t>();
            if (n <= static_cast<uint64_t>(INT_MAX))
                return vc(static_cast<int>(n));
            return vc(static_cast<double>(n));
        }
        case OrderedJson::value_t::number_float:
            return vc(j.get<double>());
        case OrderedJson::value_t::string:
            return vc(std::string_view(j.get_ref<const std::string&>()));
        case OrderedJson::value_t::array:
            return fill(vc::make_vector(), j, depth);
        case OrderedJson::value_t::object:
            return object(j, depth);
        default:
            return fail("JSON kind has no value form");
        }
    }

    std::string reason;

private:
    std::nullopt_t fail(const char* why) {
        if (reason.empty())
            reason = why;
        return std::nullopt;
    }

    // One loop fills vectors, sets, bags and lists. Vectors append in order. The other kinds add
    // each element only after KeyKindGuard admits it, and fail when it refuses one.
    std::optional<vc> fill(vc container, const OrderedJson& array, int depth) {
        if (depth >= kMaxValueDepth)
            return fail("containers nested too deep");
        bool is_vector = container.type() == VC_VECTOR;
        KeyKindGuard keys;
        for (const auto& elem : array) {
            auto v = convert(elem, depth + 1);
            if (!v)
                return std::nullopt;
            if (!is_vector && !keys.admit(*v))
                return fail("keys mix containers and atomic values");
            if (is_vector)
                container.append(*v);
            else
                container.add(*v);
        }
        return container;
    }

    std::optional<vc> object(const OrderedJson& j, int depth) {
        // A one-key object is a tag only when its body has the matching shape: "bytes" needs a
        // string and the container names need an array. Anything else, such as {"set": 5}, falls
        // through and becomes an ordinary map.
        if (j.size() == 1) {
            const std::string& key = j.begin().key();
            const OrderedJson& body = j.begin().value();
            if (key == "bytes" && body.is_string()) {
                auto bytes = from_hex(body.get_ref<const std::string&>());
                // A "bytes" body that is not even-length hex fails instead of becoming a map.
                if (!bytes)
                    return fail("\"bytes\" is not hexadecimal");
                return vc(std::string_view(*bytes));
            }
            if (body.is_array()) {
                if (key == "set")
                    return fill(vc::make_set(), body, depth);
                if (key == "bag")
                    return fill(vc::make_bag(), body, depth);
                if (key == "list")
                    return fill(vc::make_list(), body, depth);
                if (key == "map")
                    return pairs(body, depth);
            }
        }
        if (depth >= kMaxValueDepth)
            return fail("containers nested too deep");
        vc map = vc::make_map();
        // Member names become string keys, added in the object's order.
        for (const auto& [key, body] : j.items()) {
            auto v = convert(body, depth + 1);
            if (!v)
                return std::nullopt;
            map.add_kv(vc(std::string_view(key)), *v);
        }
        return map;
    }

    // Reads the body of {"map": [[k, v], ...]}. Each entry must be a two-element array, and its
    // value is converted only if its key converted. Keys pass the same KeyKindGuard check as set
    // members.
    std::optional<vc> pairs(const OrderedJson& array, int depth) {
        if (depth >= kMaxValueDepth)
            return fail("containers nested too deep");
        vc map = vc::make_map();
        KeyKindGuard keys;
        for (const auto& pair : array) {
            if (!pair.is_array() || pair.size() != 2)
                return fail("map entries must be [key, value] pairs");
            auto k = convert(pair[0], depth + 1);
            auto v = k ? convert(pair[1], depth + 1) : std::nullopt;
            if (!v)
                return std::nullopt;
            if (!keys.admit(*k))
                return fail("keys mix containers and atomic values");
            map.add_kv(*k, *v);
        }
        return map;
    }
};

} // namespace

// A fresh converter per call starts the node count at zero and the reason empty. The reason is
// copied out even on success, when it is still empty.
std::optional<OrderedJson> value_to_json(const vc& value, std::string& reason) {
    ToJson converter;
    auto json = converter.convert(value);
    reason = converter.reason;
    return json;
}

std::optional<vc> json_to_value(const OrderedJson& json, std::string& reason) {
    FromJson converter;
    auto value = converter.convert(json, 0);
    reason = converter.reason;
    return value;
}

// Counts open brackets outside string literals and answers the byte offset of the first one that
// takes the depth past max_depth. Inside a string a backslash skips the next character, so an
// escaped quote does not end the string. Example: "[[1]]" with max_depth 1 answers 1.
long json_nesting_fault(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return static_cast<long>(i);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return -1;
}

} // namespace kavox
