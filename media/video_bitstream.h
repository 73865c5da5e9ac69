#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/video_dct.h"

namespace kavox {

// Writes bits most significant first into 32-bit words stored little-endian.
class BitWriter {
public:
    void reset();
    // n is 1 to 32; only the low n bits of value are written.
    void put(std::uint32_t value, int n);
    // Stores the partial word (a zero word when empty); every section ends with it.
    void close();
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void store(std::uint32_t word);

    std::vector<std::uint8_t> bytes_;
    std::uint64_t acc_ = 0;
    int count_ = 0;
};

// Reads one section of a packet; never reads past its end. A read that would need bits the
// section lacks fails, and the reader stays failed.
class BitReader {
public:
    BitReader() = default;
    BitReader(const std::uint8_t* begin, const std::uint8_t* end) : pos_(begin), end_(end) {}

    bool get(int n, std::uint32_t& value);
    bool failed() const { return failed_; }

    // For the Huffman decoder: up to 16 bits, zeros past the end.
    std::uint32_t peek(int n);
    bool skip(int n);

private:
    void refill();

    const std::uint8_t* pos_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t buf_ = 0; // valid bits at the top
    int bits_ = 0;
    bool failed_ = false;
};

// One baseline JPEG Huffman table (T.81 Annex K), for coding and decoding.
class HuffmanTable {
public:
    HuffmanTable(const std::array<std::uint8_t, 16>& counts, const std::uint8_t* values,
                 std::size_t value_count);

    void encode(BitWriter& out, int symbol) const;
    // -1 for a bit sequence that is no code of the table or runs past the section.
    int decode(BitReader& in) const;

    int code_length(int symbol) const { return size_[static_cast<std::size_t>(symbol)]; }
    std::uint16_t code(int symbol) const { return code_[static_cast<std::size_t>(symbol)]; }

private:
    std::array<std::uint16_t, 256> code_{};
    std::array<std::uint8_t, 256> size_{};
    std::array<std::uint8_t, 256> values_{};
    std::array<std::int32_t, 18> max_code_{};
    std::array<std::int32_t, 17> val_offset_{};
    std::array<std::uint8_t, 256> fast_len_{}; // by the next 8 bits; 0 = longer code
    std::array<std::uint8_t, 256> fast_sym_{};
};

struct HuffmanSet {
    const HuffmanTable& dc;
    const HuffmanTable& ac;
};

// The T.81 example tables K.3/K.5 (luminance) and K.4/K.6 (chrominance).
HuffmanSet luma_huffman();
HuffmanSet chroma_huffman();
// Counts and values as printed in T.81, for comparing with other implementations.
const std::array<std::uint8_t, 16>& huffman_counts(bool chroma, bool ac);
const std::uint8_t* huffman_values(bool chroma, bool ac);

// One data unit: DC difference to `dc_pred` (updated), AC run/size symbols.
void encode_block(BitWriter& out, const HuffmanSet& tables, const BlockCoeffs& coeffs,
                  int& dc_pred);
// Bits encode_block would write for the block, without writing them.
int block_bits(const HuffmanSet& tables, const BlockCoeffs& coeffs, int dc_pred);
// false for an invalid code, a zero-length AC code other than EOB/ZRL, or an index past 63.
bool decode_block(BitReader& in, const HuffmanSet& tables, BlockCoeffs& coeffs, int& dc_pred);

// Run-length coded flag maps.
class RunWriter {
public:
    explicit RunWriter(BitWriter& out) : out_(out) {}
    void reset();
    void put(bool flag);
    void close();

private:
    void emit(int run);

    BitWriter& out_;
    bool started_ = false;
    bool flag_ = false;
    int run_ = 0;
};

class RunReader {
public:
    explicit RunReader(BitReader& in) : in_(in) {}
    // false when the map is exhausted or holds a zero run. The map is started by the first
    // read: maps that receive no flags are never read.
    bool get(bool& flag);

private:
    bool read_run();

    BitReader& in_;
    bool started_ = false;
    bool flag_ = false;
    int left_ = 0;
};

// Motion vector components with the H.261 code for -8..7.
void encode_vector_value(BitWriter& out, int value);
bool decode_vector_value(BitReader& in, int& value);
// Length of the code of a component difference (wrapped first).
int vector_value_bits(int value);
int wrap_vector_value(int value);

} // namespace kavox
