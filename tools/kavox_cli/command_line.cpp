/*
 * Splits command lines into words and reads whole-int arguments; on bad input both answer nothing
 * rather than a partial result.
 */
#include "tools/kavox_cli/command_line.h"

#include <exception>

namespace kavox::cli {

std::optional<std::vector<std::string>> split_command_line(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                word += line[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // A quote starts a word even when the quoted part is empty, so "" alone gives one
            // empty word, and quotes inside a word join onto it: ab"c d"e gives abc de.
            quoted = in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word)
                words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

std::optional<int> whole_number(const std::string& word) {
    try {
        size_t used = 0;
        int n = std::stoi(word, &used);
        // stoi skips leading blanks and takes a sign, so " -5" gives -5, but "12x" stops after two
        // of its three characters and gives nothing.
        return used == word.size() ? std::optional<int>(n) : std::nullopt;
    } catch (const std::exception&) {
        // Catches invalid_argument when there are no digits and out_of_range for values beyond
        // int.
        return std::nullopt;
    }
}

} // namespace kavox::cli
