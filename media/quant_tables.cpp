/*
 * Builds the quantisation tables from a text file of named 64-value tables plus built-in tables
 * scaled from the T.81 examples, and reads named policies from a second file. Each table is
 * created once in `storage_` and indexed by name and by id; `add` keeps the first entry on a
 * clash, and file tables are added before the built-ins, so a file table wins on a shared name or
 * id. Lookups return pointers into `storage_`, which stay usable until `clear`. `load_tables` must
 * run before any `find_table`, and `clear` before a reload so that file ids start again at 0.
 */
#include "media/quant_tables.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/kt_log.h"

namespace kavox {

// Indexed by zig-zag position; `builtin_values` and `create` use it to move between the zig-zag
// `values` and the natural-order derived arrays.
const std::array<int, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Indexed in natural order; `create` multiplies each table value by its entry before shifting.
const std::array<int, 64> kAanScales = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,  22725, 31521, 29692, 26722, 22725,
    17855, 12299, 6270,  21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,  19266, 26722,
    25172, 22654, 19266, 15137, 10426, 5315,  16384, 22725, 21407, 19266, 16384, 12873, 8867,
    4520,  12873, 17855, 16819, 15137, 12873, 10114, 7168,  3552,  8867,  12299, 11585, 10426,
    8867,  7168,  4927,  2446,  4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247};

namespace {

// ITU-T T.81 Tables K.1 and K.2, natural order.
constexpr std::array<int, 64> kLumaBase = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChromaBase = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// One quality level giving a luma and a chroma table; the chroma id is `luma_id +
// kChromaIdOffset`, so the luma ids run 3 to 7 and the chroma ids 8 to 12.
struct Builtin {
    int quality;
    const char* luma;
    const char* chroma;
    int luma_id;
};
constexpr Builtin kBuiltins[] = {{15, "lowest", "clowest", 3},
                                 {30, "typical", "ctypical", 4},
                                 {45, "better", "cbetter", 5},
                                 {60, "better-yet", "cbetter-yet", 6},
                                 {75, "best", "cbest", 7}};

// Local data files only; a larger one is not ours.
constexpr std::streamsize kMaxTableFileBytes = 1 << 20;

// Reads at most `kMaxTableFileBytes`; anything past that is ignored, so a cut-off last entry fails
// to parse. False only when the file can't be opened.
bool read_text_file(const std::string& file_name, std::string& text) {
    std::ifstream in(file_name);
    if (!in)
        return false;
    // The buffer is filled to the cap and then shrunk to what was actually read.
    text.assign(kMaxTableFileBytes, '\0');
    in.read(text.data(), kMaxTableFileBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

// Accepts only a whole base-10 token within -32768..32767; "", "12x" and out-of-range values give
// false and leave `value` unchanged.
bool parse_int(const std::string& token, int& value) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(token.c_str(), &end, 10);
    if (errno != 0 || end == token.c_str() || *end != '\0' || v < -32768 || v > 32767)
        return false;
    value = static_cast<int>(v);
    return true;
}

// The count is narrowed to int to match the `%d` in the caller's format.
void log_count(const char* format, std::size_t count) {
    char line[64];
    std::snprintf(line, sizeof line, format, static_cast<int>(count));
    core_log().write(line);
}

} // namespace

std::array<int, 64> QuantTables::builtin_values(bool chroma, int quality) {
    const std::array<int, 64>& base = chroma ? kChromaBase : kLumaBase;
    // Quality below 50 scales up, 50 and above scales down. Quality 30 gives scale 166, so a base
    // of 16 becomes (166*16+50)/100 = 27; quality 75 gives scale 50 and (50*16+50)/100 = 8.
    long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> values{};
    for (int z = 0; z < 64; ++z) {
        long v = (scale * base[kZigzagToNatural[z]] + 50) / 100;
        // Results are kept in 1..32767, so no divisor is zero and every value fits the range
        // `parse_int` allows.
        values[z] = static_cast<int>(std::clamp(v, 1L, 32767L));
    }
    return values;
}

QTAB& QuantTables::create(const std::string& name, int id, const std::array<int, 64>& values,
                          bool derive_from_values) {
    // A deque keeps earlier elements in place on `emplace_back`, so the pointers already held in
    // `by_name_` and `by_id_` stay valid.
    QTAB& t = storage_.emplace_back();
    t.name = name;
    t.id = id;
    t.values = values;
    for (int z = 0; z < 64; ++z) {
        int natural = kZigzagToNatural[z];
        long v = derive_from_values ? values[z] : 1;
        long scaled = v * kAanScales[natural];
        // With value 1 and a scale of 16384, `scaled` is 16384, giving divisor 16384>>11 = 8 and
        // multiplier 16384>>12 = 4; the divisor is at least 1.
        t.divisors[natural] = std::max(1L, scaled >> 11);
        t.multipliers[natural] = static_cast<int>(scaled >> 12);
    }
    return t;
}

// `try_emplace` keeps an existing entry, so a later table with a taken name or id is stored but
// unreachable by that key.
void QuantTables::add(QTAB& table) {
    by_name_.try_emplace(table.name, &table);
    by_id_.try_emplace(table.id, &table);
}

void QuantTables::load_tables(const std::string& file_name) {
    std::string text;
    if (!read_text_file(file_name, text)) {
        core_log().write("no quantization tables?\n");
    } else {
        std::istringstream in(text);
        std::string name;
        std::size_t count = 0;
        // Each entry is a name followed by exactly 64 integers; an entry with a bad or missing
        // integer ends reading, and the tables before it are kept.
        while (in >> name) {
            std::array<int, 64> values{};
            std::string token;
            int n = 0;
            while (n < 64 && in >> token && parse_int(token, values[n]))
                ++n;
            if (n < 64)
                break;
            // File values are kept, but the derived arrays are those of a table of ones.
            add(create(name, next_file_id_++, values, false));
            ++count;
        }
        log_count("%d quelm quantization tables\n", count);
    }
    // The built-ins are added even when the file is missing.
    for (const Builtin& b : kBuiltins) {
        add(create(b.luma, b.luma_id, builtin_values(false, b.quality), true));
        add(create(b.chroma, b.luma_id + kChromaIdOffset, builtin_values(true, b.quality), true));
    }
    log_count("%d jpeg-style quantization tables\n", std::size(kBuiltins));
}

// Tokens form blocks "name entries... end"; a token starting with ';' drops the rest of its line.
// An unterminated last block is not stored, a repeated name keeps its first block, and "end" where
// a name is expected stops reading. `names` counts every block started, stored or not.
void QuantTables::load_policies(const std::string& file_name) {
    std::string text;
    if (!read_text_file(file_name, text)) {
        core_log().write("no policies?\n");
        return;
    }
    std::istringstream in(text);
    std::string token, name;
    QPolicy policy;
    bool inside = false;
    std::size_t names = 0;
    while (in >> token) {
        if (token[0] == ';') {
            std::string rest;
            std::getline(in, rest);
            continue;
        }
        if (!inside) {
            if (token == "end") {
                core_log().write("expected policy name, got end\n");
                break;
            }
            name = token;
            policy.clear();
            inside = true;
            ++names;
        } else if (token == "end") {
            policies_.try_emplace(name, policy);
            inside = false;
        } else {
            policy.push_back(token);
        }
    }
    log_count("%d policies\n", names);
}

const QTAB* QuantTables::find_table(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

const QTAB* QuantTables::find_table(int id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

const QPolicy* QuantTables::find_policy(const std::string& name) const {
    auto it = policies_.find(name);
    return it == policies_.end() ? nullptr : &it->second;
}

std::vector<std::string> QuantTables::policy_names() const {
    std::vector<std::string> names;
    for (const auto& entry : policies_)
        names.push_back(entry.first);
    return names;
}

// The index maps are emptied along with `storage_`, so no pointer into freed tables is left
// behind.
void QuantTables::clear() {
    by_name_.clear();
    by_id_.clear();
    policies_.clear();
    storage_.clear();
    next_file_id_ = 0;
}

} // namespace kavox
