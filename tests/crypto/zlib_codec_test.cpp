/*
 * Checks the zlib-based compression service against zlib's own one-shot routines and against a
 * deflater that flushes after each piece. Compressed values must inflate back to the same
 * serialized bytes, and bad input must log "bad uncompress" and leave the output nil. Inflated
 * size is capped at kMaxInflatedBytes. One InflateStream keeps its history across pieces, so later
 * pieces can refer back to earlier ones.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "net/crypto/crypto_services.h"
#include "values/serialize.h"

using namespace kavox;

namespace {

// zlib's own one-shot compressor: an independent writer of whole streams.
std::string zlib_compress(std::string_view bytes) {
    // compressBound gives the largest output compress2 can produce for this input, so one call
    // fits, and size is then cut to what was written.
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A sender that keeps one deflate stream and flushes after each piece.
class FlushingSender {
public:
    FlushingSender() { deflateInit(&stream_, Z_DEFAULT_COMPRESSION); }
    ~FlushingSender() { deflateEnd(&stream_); }
    std::string piece(std::string_view bytes) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        std::string out;
        char step[256];
        // Deflate is called until it leaves room in the 256-byte buffer, since a full buffer means
        // more output may be waiting.
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(step);
            stream_.avail_out = sizeof step;
            // A sync flush pushes out all input given so far, so the receiver can inflate this
            // piece without waiting for the next one.
            deflate(&stream_, Z_SYNC_FLUSH);
            out.append(step, sizeof step - stream_.avail_out);
        } while (stream_.avail_out == 0);
        return out;
    }

private:
    // Zero-initialised so that zalloc, zfree and opaque are null, which deflateInit takes to mean
    // zlib's default allocators.
    z_stream stream_{};
};

// A directory-list-like value, as its serialized bytes.
vc sample_value() {
    // Two hundred near-identical maps, repetitive enough that compression shrinks them to below a
    // quarter of their size.
    vc list = vc::make_vector();
    for (int i = 0; i < 200; ++i) {
        vc entry = vc::make_map();
        entry.add_kv(vc("name"), vc(std::string_view("user" + std::to_string(i))));
        entry.add_kv(vc("port"), vc(2000 + i));
        list.append(entry);
    }
    return list;
}

} // namespace

TEST(Compression, CompressedValueInflatesBackAndZlibReadsIt) {
    vc value = sample_value();
    std::string serialized = serialize_to_bytes(value);
    vc compressed = crypto_services().compress(vc(std::string_view(serialized)));
    ASSERT_EQ(compressed.type(), VC_STRING);
    EXPECT_LT(compressed.len(), static_cast<int>(serialized.size()) / 4);

    // zlib's own uncompress reads our stream.
    std::string plain(serialized.size(), '\0');
    uLongf size = plain.size();
    std::string_view bytes = *checked_bytes(compressed);
    // uncompress reads the whole stream in one call, into a buffer exactly as big as the original.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &size,
                         reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()),
              Z_OK);
    EXPECT_EQ(plain, serialized);

    InflateStream stream;
    vc out;
    ASSERT_FALSE(crypto_services().decompress_value(stream, compressed, out).is_nil());
    EXPECT_EQ(serialize_to_bytes(out), serialized);

    // A stream made by zlib itself, and the empty string, on the same inflate stream.
    vc from_zlib(std::string_view(zlib_compress(serialized)));
    // The same InflateStream reads a second whole stream after the first one has ended.
    ASSERT_FALSE(crypto_services().decompress_value(stream, from_zlib, out).is_nil());
    EXPECT_EQ(serialize_to_bytes(out), serialized);
    // Even empty input compresses to a string.
    EXPECT_EQ(crypto_services().compress(vc(std::string_view())).type(), VC_STRING);
}

TEST(Compression, BadInputIsBadUncompress) {
    std::string good = zlib_compress(serialize_to_bytes(sample_value()));
    std::string flipped = good;
    // XOR with 0x55 changes four bits of a middle byte.
    flipped[good.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        vc input;
        bool stream_ready_after; // a piece that inflates leaves the stream where it ended
    };
    // A stream cut in half leaves inflation waiting for the rest, so the next whole stream is read
    // as its continuation and fails; in the other cases the stream can read the good one afresh.
    const Case cases[] = {
        {"not a zlib stream", vc("plain text, never deflated"), true},
        {"flipped byte", vc(std::string_view(flipped)), true},
        {"cut in half", vc(std::string_view(good).substr(0, good.size() / 2)), false},
        {"inflates to no value", vc(std::string_view(zlib_compress("\x7f\x7f"))), true},
        {"not a string", vc(42), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InflateStream stream;
        crypto_services().log().clear();
        // out starts non-nil to show that a failed call resets it to nil.
        vc out("left over");
        EXPECT_TRUE(crypto_services().decompress_value(stream, c.input, out).is_nil());
        EXPECT_TRUE(out.is_nil());
        EXPECT_EQ(crypto_services().log().last(), "bad uncompress");

        // After a corrupt piece the stream starts afresh and reads the next whole stream.
        EXPECT_EQ(
            crypto_services().decompress_value(stream, vc(std::string_view(good)), out).is_nil(),
            !c.stream_ready_after);
    }
    // Compressing a non-string is refused with its own text.
    EXPECT_TRUE(crypto_services().compress(vc(3)).is_nil());
    EXPECT_EQ(crypto_services().log().last(), "compression failed");
}

TEST(Compression, InflatedSizeIsBoundedWhateverTheInputSize) {
    // 16 MiB of zeros compress to about 16 KiB.
    std::string at_limit = zlib_compress(std::string(kMaxInflatedBytes, '\0'));
    std::string over_limit = zlib_compress(std::string(kMaxInflatedBytes + 1, '\0'));
    // The over-limit input is small, so the cap applies to inflated output rather than to input
    // size.
    EXPECT_LT(over_limit.size(), 64u * 1024);
    {
        InflateStream stream;
        // Exactly kMaxInflatedBytes is still accepted.
        auto inflated = stream.inflate(at_limit);
        ASSERT_TRUE(inflated);
        EXPECT_EQ(inflated->size(), kMaxInflatedBytes);
    }
    InflateStream stream;
    // One byte more is refused, and decompress_value reports it like any other bad input.
    EXPECT_FALSE(stream.inflate(over_limit));
    vc out;
    EXPECT_TRUE(
        crypto_services().decompress_value(stream, vc(std::string_view(over_limit)), out).is_nil());
    EXPECT_EQ(crypto_services().log().last(), "bad uncompress");
}

TEST(Compression, InflateStreamKeepsItsStateAcrossPieces) {
    FlushingSender sender;
    std::string first = serialize_to_bytes(sample_value());
    std::string second = first; // the same bytes again: coded as references into the first
    std::string piece1 = sender.piece(first);
    std::string piece2 = sender.piece(second);
    // The second piece is coded as back-references into the first, so it is under a quarter of the
    // first piece's size.
    ASSERT_LT(piece2.size(), piece1.size() / 4);

    InflateStream stream;
    vc out;
    ASSERT_FALSE(
        crypto_services().decompress_value(stream, vc(std::string_view(piece1)), out).is_nil());
    ASSERT_FALSE(
        crypto_services().decompress_value(stream, vc(std::string_view(piece2)), out).is_nil());
    EXPECT_EQ(serialize_to_bytes(out), second);

    // Without the first piece the second means nothing.
    InflateStream fresh;
    EXPECT_TRUE(
        crypto_services().decompress_value(fresh, vc(std::string_view(piece2)), out).is_nil());

    // Input arriving one byte at a time inflates to the same bytes.
    FlushingSender trickle_sender;
    std::string whole = trickle_sender.piece(first);
    InflateStream trickle;
    std::string inflated;
    // Each single byte must inflate without error, even when it yields no output yet, and the
    // parts must join to the original.
    for (char c : whole) {
        auto part = trickle.inflate(std::string_view(&c, 1));
        ASSERT_TRUE(part);
        inflated += *part;
    }
    EXPECT_EQ(inflated, first);
}
