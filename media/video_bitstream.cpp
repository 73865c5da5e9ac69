/*
 * Packs and unpacks the bit-level parts of a frame packet: baseline JPEG Huffman coding of 8x8
 * coefficient blocks, run-length coded flag maps and motion vector components. BitWriter gathers
 * codes most significant bit first and appends them as 32-bit little-endian words. BitReader loads
 * those words into a 64-bit buffer and stays failed once a read would pass the section's end.
 * HuffmanTable builds canonical codes from JPEG count and value lists, and walk_block yields one
 * block's symbols in stream order, so encode_block and block_bits agree bit for bit. Each written
 * section must end with BitWriter::close.
 */
#include "media/video_bitstream.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavox {

void BitWriter::reset() {
    bytes_.clear();
    acc_ = 0;
    count_ = 0;
}

// Least significant byte first, so a reader rebuilds the word from bytes 0 to 3 in that order.
void BitWriter::store(std::uint32_t word) {
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

// New bits enter at the bottom of acc_, whose low count_ bits are pending. Once 32 or more are
// pending, the oldest 32 are stored and removed. count_ is below 32 between calls, so with n up to
// 32 the accumulator never needs more than 63 bits. Example: with 30 bits pending, putting 5 bits
// makes 35; the top 32 are stored and 3 remain.
void BitWriter::put(std::uint32_t value, int n) {
    std::uint64_t masked = value & ((std::uint64_t{1} << n) - 1);
    acc_ = (acc_ << n) | masked;
    count_ += n;
    if (count_ >= 32) {
        count_ -= 32;
        store(static_cast<std::uint32_t>(acc_ >> count_));
        acc_ &= (std::uint64_t{1} << count_) - 1;
    }
}

// Left-aligns the pending bits in a last word padded with zeros. With nothing pending, a whole
// zero word is still stored, so a closed section is never empty.
void BitWriter::close() {
    store(count_ ? static_cast<std::uint32_t>(acc_ << (32 - count_)) : 0u);
    acc_ = 0;
    count_ = 0;
}

// Appends whole words below the valid bits at the top of buf_ while at least 32 bits of room
// remain. Only complete 4-byte words are read, so a shorter tail at the section's end is never
// used. This matches BitWriter, which stores only whole words.
void BitReader::refill() {
    while (bits_ <= 32 && end_ - pos_ >= 4) {
        std::uint32_t word =
            static_cast<std::uint32_t>(pos_[0]) | static_cast<std::uint32_t>(pos_[1]) << 8 |
            static_cast<std::uint32_t>(pos_[2]) << 16 | static_cast<std::uint32_t>(pos_[3]) << 24;
        buf_ |= static_cast<std::uint64_t>(word) << (32 - bits_);
        bits_ += 32;
        pos_ += 4;
    }
}

// Bits beyond the valid ones read as zero because buf_ is only shifted left, so a lookahead near
// the end is padded rather than failing; only skip detects the shortage.
std::uint32_t BitReader::peek(int n) {
    if (bits_ < n)
        refill();
    return static_cast<std::uint32_t>(buf_ >> (64 - n));
}

// Once failed_ is set, every later skip fails too, so a caller can check failed() once after a
// series of reads.
bool BitReader::skip(int n) {
    if (bits_ < n)
        refill();
    if (failed_ || bits_ < n) {
        failed_ = true;
        return false;
    }
    buf_ <<= n;
    bits_ -= n;
    return true;
}

// value holds the peeked bits even when the skip fails, so callers must check the return.
bool BitReader::get(int n, std::uint32_t& value) {
    value = peek(n);
    return skip(n);
}

// Assigns canonical codes: codes of one length are consecutive and go to the values in list order,
// and each step to the next length appends a zero bit. Example: one code of length 2 and two of
// length 3 give 00, then 010 and 011. Decoding 011 finds code 3 at length 3, and val_offset_[3] =
// 1 - 2 = -1 maps it to value index 2.
HuffmanTable::HuffmanTable(const std::array<std::uint8_t, 16>& counts, const std::uint8_t* values,
                           std::size_t value_count) {
    std::copy_n(values, value_count, values_.begin());
    int code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        int n = counts[static_cast<std::size_t>(len - 1)];
        val_offset_[static_cast<std::size_t>(len)] = static_cast<int>(k) - code;
        for (int i = 0; i < n; ++i, ++k, ++code) {
            std::uint8_t sym = values_[k];
            code_[sym] = static_cast<std::uint16_t>(code);
            size_[sym] = static_cast<std::uint8_t>(len);
            // A code of up to 8 bits fills every 8-bit lookahead that starts with it, so decode
            // resolves it with one read; a 2-bit code fills 64 entries.
            if (len <= 8) {
                int first = code << (8 - len);
                for (int j = 0; j < (1 << (8 - len)); ++j) {
                    fast_len_[static_cast<std::size_t>(first + j)] = static_cast<std::uint8_t>(len);
                    fast_sym_[static_cast<std::size_t>(first + j)] = sym;
                }
            }
        }
        // -1 marks a length with no codes; no peeked value can be at or below it, so decode never
        // matches that length.
        max_code_[static_cast<std::size_t>(len)] = n ? code - 1 : -1;
        code <<= 1;
    }
    max_code_[17] = 0x7fffffff;
}

void HuffmanTable::encode(BitWriter& out, int symbol) const {
    out.put(code_[static_cast<std::size_t>(symbol)], size_[static_cast<std::size_t>(symbol)]);
}

// A zero fast_len_ entry means no code of 8 bits or fewer begins the lookahead, so longer lengths
// are tried. Because peek pads with zeros, a code that runs past the section can still match; the
// failing skip then turns it into -1.
int HuffmanTable::decode(BitReader& in) const {
    std::uint32_t look = in.peek(8);
    if (int len = fast_len_[look]) {
        return in.skip(len) ? fast_sym_[look] : -1;
    }
    // In canonical order, the first length whose peeked value is at most max_code_ is the right
    // one. val_offset_ then turns that code into an index into values_.
    for (int len = 9; len <= 16; ++len) {
        auto code = static_cast<std::int32_t>(in.peek(len));
        if (code <= max_code_[static_cast<std::size_t>(len)]) {
            if (!in.skip(len))
                return -1;
            return values_[static_cast<std::size_t>(code +
                                                    val_offset_[static_cast<std::size_t>(len)])];
        }
    }
    return -1;
}

namespace {

constexpr std::array<std::uint8_t, 16> kDcLumaCounts = {0, 1, 5, 1, 1, 1, 1, 1,
                                                        1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kDcChromaCounts = {0, 3, 1, 1, 1, 1, 1, 1,
                                                          1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

constexpr std::array<std::uint8_t, 16> kAcLumaCounts = {0, 2, 1, 3, 3, 2, 4, 3,
                                                        5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr std::array<std::uint8_t, 16> kAcChromaCounts = {0, 2, 1, 2, 4, 4, 3, 4,
                                                          7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct StandardTables {
    HuffmanTable dc_luma{kDcLumaCounts, kDcValues, 12};
    HuffmanTable ac_luma{kAcLumaCounts, kAcLumaValues, 162};
    HuffmanTable dc_chroma{kDcChromaCounts, kDcValues, 12};
    HuffmanTable ac_chroma{kAcChromaCounts, kAcChromaValues, 162};
};

// Built once, on first use. The HuffmanSet references handed out below point into this object and
// stay valid for the rest of the program.
const StandardTables& standard_tables() {
    static const StandardTables tables;
    return tables;
}

// Bit count of the absolute value, and 0 for 0: -5 gives 3, 1 gives 1, 255 gives 8.
int magnitude_size(int value) {
    int v = value < 0 ? -value : value;
    int size = 0;
    while (v) {
        ++size;
        v >>= 1;
    }
    return size;
}

// A negative value is written as value - 1 in the low size bits, so its leading bit is 0: -5 with
// size 3 becomes -6, whose low bits are 010.
void put_magnitude(BitWriter& out, int value, int size) {
    if (size)
        out.put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value), size);
}

bool get_magnitude(BitReader& in, int size, int& value) {
    if (size == 0) {
        value = 0;
        return true;
    }
    std::uint32_t bits = 0;
    if (!in.get(size, bits))
        return false;
    int v = static_cast<int>(bits);
    // A leading 0 bit marks a negative value. With size 3, bits 010 (2) are below 4, so 2 - 8 + 1
    // = -5; bits 101 stay 5.
    value = v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
    return true;
}

} // namespace

HuffmanSet luma_huffman() {
    return {standard_tables().dc_luma, standard_tables().ac_luma};
}
HuffmanSet chroma_huffman() {
    return {standard_tables().dc_chroma, standard_tables().ac_chroma};
}

const std::array<std::uint8_t, 16>& huffman_counts(bool chroma, bool ac) {
    if (ac)
        return chroma ? kAcChromaCounts : kAcLumaCounts;
    return chroma ? kDcChromaCounts : kDcLumaCounts;
}

// Both DC tables share one value list; only the AC lists differ.
const std::uint8_t* huffman_values(bool chroma, bool ac) {
    if (ac)
        return chroma ? kAcChromaValues : kAcLumaValues;
    return kDcValues;
}

namespace {

// Zig-zag positions 1..63 of the AC terms that are not zero, as bits. Most coded blocks have a
// few such terms, so walking the set bits is cheaper than walking all 63 positions.
std::uint64_t nonzero_ac(const BlockCoeffs& coeffs) {
    // Inverse of kZigzagToNatural, built once: the zig-zag position of each natural position.
    static const std::array<std::uint8_t, 64> natural_to_zigzag = [] {
        std::array<std::uint8_t, 64> inverse{};
        for (std::size_t k = 0; k < 64; ++k)
            inverse[static_cast<std::size_t>(kZigzagToNatural[k])] = static_cast<std::uint8_t>(k);
        return inverse;
    }();
    std::uint64_t natural = 0;
#if defined(__SSE2__)
    // Each pass compares 16 coefficients with zero and packs the 16-bit masks to bytes; signed
    // saturation keeps all ones as all ones. It then collects one bit per coefficient, set where
    // the coefficient is zero, and the complement gives the nonzero bits in natural order.
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t i = 0; i < 64; i += 16) {
        auto load = [&](std::size_t at) {
            return _mm_cmpeq_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs.data() + at)), zero);
        };
        auto zeros =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(load(i), load(i + 8))));
        natural |= std::uint64_t{~zeros & 0xffffu} << i;
    }
    // Drops the DC term, which walk_block codes separately.
    natural &= ~std::uint64_t{1};
#else
    for (std::size_t i = 1; i < 64; ++i)
        natural |= std::uint64_t{coeffs[i] != 0} << i;
#endif
    // Moves each set bit from its natural position to its zig-zag position, lowest bit first.
    std::uint64_t zigzag = 0;
    for (; natural; natural &= natural - 1)
        zigzag |= std::uint64_t{1}
                  << natural_to_zigzag[static_cast<std::size_t>(std::countr_zero(natural))];
    return zigzag;
}

// Calls symbol(is_ac, huffman symbol, value, magnitude size) for each symbol of one data unit,
// in the order they are written; updates dc_pred.
template <class Symbol> void walk_block(const BlockCoeffs& coeffs, int& dc_pred, Symbol&& symbol) {
    // The DC term is coded as the difference to the previous block's DC, and dc_pred takes this
    // block's value for the next block.
    int diff = coeffs[0] - dc_pred;
    dc_pred = coeffs[0];
    int size = magnitude_size(diff);
    symbol(false, size, diff, size);

    int last = 0;
    for (std::uint64_t rest = nonzero_ac(coeffs); rest; rest &= rest - 1) {
        int k = std::countr_zero(rest);
        int v = coeffs[static_cast<std::size_t>(kZigzagToNatural[static_cast<std::size_t>(k)])];
        // Zeros between this term and the previous one. Runs over 15 need ZRL symbols (0xf0) of 16
        // zeros each. Example: with terms at zig-zag 1 and 20, the first gives run 0; the second
        // has run 18, so one ZRL and then run 2.
        int run = k - last - 1;
        for (; run > 15; run -= 16)
            symbol(true, 0xf0, 0, 0);
        size = magnitude_size(v);
        symbol(true, (run << 4) | size, v, size);
        last = k;
    }
    // No end-of-block symbol when the last nonzero term sits at position 63, because decode_block
    // stops on its own once k passes 63.
    if (last < 63)
        symbol(true, 0x00, 0, 0);
}

} // namespace

void encode_block(BitWriter& out, const HuffmanSet& tables, const BlockCoeffs& coeffs,
                  int& dc_pred) {
    walk_block(coeffs, dc_pred, [&](bool ac, int symbol, int value, int size) {
        (ac ? tables.ac : tables.dc).encode(out, symbol);
        put_magnitude(out, value, size);
    });
}

// dc_pred is taken by value, so counting does not move the caller's prediction.
int block_bits(const HuffmanSet& tables, const BlockCoeffs& coeffs, int dc_pred) {
    int bits = 0;
    walk_block(coeffs, dc_pred, [&](bool ac, int symbol, int, int size) {
        bits += (ac ? tables.ac : tables.dc).code_length(symbol) + size;
    });
    return bits;
}

// Reverses walk_block: reads the DC category, then places run/size symbols by zig-zag index until
// EOB or position 63.
bool decode_block(BitReader& in, const HuffmanSet& tables, BlockCoeffs& coeffs, int& dc_pred) {
    coeffs.fill(0);
    int size = tables.dc.decode(in);
    int diff = 0;
    // DC categories above 11 are rejected.
    if (size < 0 || size > 11 || !get_magnitude(in, size, diff))
        return false;
    // The clamped sum becomes both the coefficient and the next prediction.
    dc_pred = std::clamp(dc_pred + diff, -kMaxCoeff, kMaxCoeff);
    coeffs[0] = static_cast<std::int16_t>(dc_pred);
    for (int k = 1; k < 64;) {
        int symbol = tables.ac.decode(in);
        if (symbol < 0)
            return false;
        int run = symbol >> 4;
        size = symbol & 15;
        if (size == 0) {
            if (run == 0)
                break;
            // A ZRL must leave room for a nonzero term after its 16 zeros, so one reaching past 63
            // is invalid, as is any other zero-size symbol except EOB.
            if (run != 15 || k + 16 > 63)
                return false;
            k += 16;
            continue;
        }
        k += run;
        int value = 0;
        if (k > 63 || !get_magnitude(in, size, value))
            return false;
        coeffs[static_cast<std::size_t>(kZigzagToNatural[static_cast<std::size_t>(k)])] =
            static_cast<std::int16_t>(std::clamp(value, -kMaxCoeff, kMaxCoeff));
        ++k;
    }
    return true;
}

void RunWriter::reset() {
    started_ = false;
    run_ = 0;
}

// The first flag goes out as a single bit; after that only run lengths are written, and each new
// run implies a switch of flag. A run is emitted when the flag changes, and the last run by close.
void RunWriter::put(bool flag) {
    if (!started_) {
        out_.put(flag ? 1 : 0, 1);
        started_ = true;
        flag_ = flag;
        run_ = 1;
    } else if (flag == flag_) {
        ++run_;
    } else {
        emit(run_);
        flag_ = flag;
        run_ = 1;
    }
}

// RunReader reads this prefix code with widths 2, 4, 6 and 13, and each wider class begins with
// the zero bits of the narrower ones. Example: run 10 is written in 6 bits as 00 1010; the reader
// gets 00, then 1010.
void RunWriter::emit(int run) {
    // Maps hold at most 80 x 60 flags, well inside the 13-bit run code.
    if (run < 4) {
        out_.put(static_cast<std::uint32_t>(run), 2);
    } else if (run < 16) {
        out_.put(static_cast<std::uint32_t>(run), 6);
    } else if (run < 64) {
        out_.put(static_cast<std::uint32_t>(run), 12);
    } else {
        out_.put(static_cast<std::uint32_t>(run), 25);
    }
}

// Runs even when no flag was put, so the BitWriter still stores its closing word.
void RunWriter::close() {
    if (started_)
        emit(run_);
    out_.close();
    reset();
}

// Reads 2 bits, and while they are zero, 4, 6 and then 13 more; the first nonzero group is the
// run. All four groups zero (25 bits) is a run of 0, which fails just like running out of bits.
bool RunReader::read_run() {
    static constexpr int kWidths[] = {2, 4, 6, 13};
    for (int width : kWidths) {
        std::uint32_t v = 0;
        if (!in_.get(width, v))
            return false;
        if (v) {
            left_ = static_cast<int>(v);
            return true;
        }
    }
    return false; // a run of 0
}

// The first read takes the starting flag bit and the first run; each used-up run then loads the
// next one and inverts the flag.
bool RunReader::get(bool& flag) {
    if (!started_) {
        started_ = true;
        std::uint32_t first = 0;
        if (!in_.get(1, first) || !read_run())
            return false;
        flag_ = first != 0;
    } else if (left_ == 0) {
        if (!read_run())
            return false;
        flag_ = !flag_;
    }
    --left_;
    flag = flag_;
    return true;
}

namespace {

struct VectorCode {
    std::uint16_t bits;
    std::uint8_t length;
};

// Index value + 8.
constexpr VectorCode kVectorCodes[16] = {
    {0b0000010111, 10}, {0b00000111, 8}, {0b00001001, 8}, {0b00001011, 8},
    {0b0000111, 7},     {0b00011, 5},    {0b0011, 4},     {0b011, 3},
    {0b1, 1},           {0b010, 3},      {0b0010, 4},     {0b00010, 5},
    {0b0000110, 7},     {0b00001010, 8}, {0b00001000, 8}, {0b00000110, 8},
};

} // namespace

// Folds a difference into -8..7 by adding or subtracting 16: 12 becomes -4 and -10 becomes 6.
int wrap_vector_value(int value) {
    if (value < -8)
        return value + 16;
    if (value > 7)
        return value - 16;
    return value;
}

void encode_vector_value(BitWriter& out, int value) {
    const VectorCode& code = kVectorCodes[wrap_vector_value(value) + 8];
    out.put(code.bits, code.length);
}

int vector_value_bits(int value) {
    return kVectorCodes[wrap_vector_value(value) + 8].length;
}

bool decode_vector_value(BitReader& in, int& value) {
    // Ten bits cover the longest code, and zeros past the end keep the lookahead defined.
    std::uint32_t look = in.peek(10);
    for (int i = 0; i < 16; ++i) {
        const VectorCode& code = kVectorCodes[i];
        // Compares the top length bits of the lookahead with each code in table order; the first
        // match wins, and its index minus 8 is the value.
        if ((look >> (10 - code.length)) == code.bits) {
            value = i - 8;
            // value is already set even when the skip fails.
            return in.skip(code.length);
        }
    }
    return false;
}

} // namespace kavox
