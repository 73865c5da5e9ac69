#pragma once

#include <array>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kavox {

// One quantisation table. Tables are found by name (coder policies) and by id (the 5-bit id
// every frame packet carries).
struct QTAB {
    std::string name = "unmapped";
    int id = 0;
    std::array<int, 64> values{};      // zig-zag order
    std::array<int, 64> divisors{};    // forward divisors, natural order
    std::array<int, 64> multipliers{}; // dequantisation multipliers, natural order
    std::array<int, 6> reserved{};
};

// A policy: table names; the coder reads entry 5 (luma) and entry 11 (chroma).
using QPolicy = std::vector<std::string>;

inline constexpr int kPolicyLumaEntry = 5;
inline constexpr int kPolicyChromaEntry = 11;
// The decoder finds the chroma table of a luma table id by this offset.
inline constexpr int kChromaIdOffset = 5;

// Zig-zag index -> natural index, and the AAN scale factors (x 2^14, natural order).
extern const std::array<int, 64> kZigzagToNatural;
extern const std::array<int, 64> kAanScales;

// The process's tables and policies, loaded once at start-up.
class QuantTables {
public:
    // Reads "qtabs" (when present), then adds the ten built-in tables with ids 3 to 12.
    void load_tables(const std::string& file_name = "qtabs");
    void load_policies(const std::string& file_name = "poli");

    const QTAB* find_table(const std::string& name) const;
    const QTAB* find_table(int id) const;
    const QPolicy* find_policy(const std::string& name) const;

    // Policy names in name order.
    std::vector<std::string> policy_names() const;

    void clear();

    // Values scaled from the T.81 example tables as for quality q (zig-zag order).
    static std::array<int, 64> builtin_values(bool chroma, int quality);

private:
    QTAB& create(const std::string& name, int id, const std::array<int, 64>& values,
                 bool derive_from_values);
    void add(QTAB& table);

    std::deque<QTAB> storage_;
    std::map<std::string, const QTAB*> by_name_;
    std::map<int, const QTAB*> by_id_;
    std::map<std::string, QPolicy> policies_;
    int next_file_id_ = 0;
};

} // namespace kavox
