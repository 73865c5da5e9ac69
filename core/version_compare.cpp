/*
 * Orders two version tags by walking both at once: equal non-digit characters are passed, the
 * first unequal one decides by its unsigned byte value, and each pair of digit runs is compared as
 * numbers.
 */
#include "core/version_compare.h"

#include <cctype>

namespace kavox {

namespace {

bool digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

int compare_versions(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = digit(a[i]);
        bool db = digit(b[j]);
        if (da && db) {
            // Leading zeros are skipped first, so "007" and "7" are the same number and consume
            // their whole runs.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            // A longer run is a larger number ("9" against "10" gives -1); runs of equal length
            // fall to a plain text compare.
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            if (int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // When one tag runs out first, the one with characters left is larger, so "2.1" < "2.1a".
    return (a.size() - i > 0) - (b.size() - j > 0);
}

} // namespace kavox
