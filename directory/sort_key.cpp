#include "directory/sort_key.h"

namespace kavox {

std::string directory_sort_key(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c < 'a' || c > 'z')
            c = 'm';
    }
    // Doubles are found in the folded text as it was before this scan changed it.
    std::string key = folded;
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i] == folded[i - 1])
            key[i] = key[i - 1] = 'm';
    }
    return key;
}

} // namespace kavox
