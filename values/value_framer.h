#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kavox {

// Finds where one serialized value ends in input that arrives in pieces, without building
// anything: it keeps its place between calls, so a value is examined once however it is
// split. It applies the reader's bounds (bytes, depth, counts) and refuses what the reader
// would refuse from the first bytes on; the reader still checks the whole value.
class ValueFramer {
public:
    enum class Scan { complete, incomplete, malformed };

    // `input` starts at the value's first byte and extends what the previous call saw.
    Scan scan(std::string_view input);
    // Bytes of the whole value, once complete.
    size_t size() const { return pos_; }
    // Bytes looked at since the last reset (a measure of work).
    long bytes_examined() const { return examined_; }
    void reset();

private:
    enum class Step { done, wait, bad };
    // Reads the counted decimal at `at`: its value and the bytes it takes.
    Step counted(std::string_view input, size_t at, long& value, size_t& length, int max_digits,
                 bool digits_only);
    Step header(std::string_view input, size_t& length, bool& opened);
    bool close_finished_containers();

    size_t pos_ = 0;
    // No header is looked at again before the input reaches this size.
    size_t wait_for_ = 0;
    std::vector<long> open_; // values still due in each open container
    bool complete_ = false;
    long examined_ = 0;
};

} // namespace kavox
