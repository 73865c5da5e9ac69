// kavox-sign: ElGamal signing keys and signatures of files, as the update check verifies
// them. The message signed for a file is its SHA-1 digest.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "net/crypto/crypto_service_set.h"
#include "net/crypto/crypto_services.h"

using namespace kavox;

namespace {

// Exit statuses: 0 for success and a good signature, 1 only when verify finds the signature does
// not match, 2 for bad arguments and every other failure, so a script can tell a rejected file
// from an unreadable one.
constexpr int kGood = 0;
constexpr int kBadSignature = 1;
constexpr int kBadInput = 2;
constexpr int kDefaultKeyBits = 2048;
// Files are read whole; a signed file larger than this is not an update package.
constexpr std::streamoff kMaxFileBytes = 1L << 30;

// Prints the three command forms to stderr and returns kBadInput, so each subcommand can return it
// directly.
int usage() {
    std::fprintf(stderr, "usage: kavox-sign keygen PRIV PUB [--bits N]\n"
                         "       kavox-sign sign PRIV FILE -o SIG\n"
                         "       kavox-sign verify PUB FILE SIG\n");
    return kBadInput;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "kavox-sign: %s\n", text.c_str());
    return kBadInput;
}

// Opening at the end lets tellg give the size before anything is read. A failed open answers
// nothing, and so does a file over kMaxFileBytes; otherwise the stream is rewound and the whole
// content is copied.
std::optional<std::string> read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() > kMaxFileBytes)
        return std::nullopt;
    in.seekg(0);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message signed for a file: its SHA-1 digest.
std::optional<vc> file_message(const std::string& name) {
    auto bytes = read_file(name);
    if (!bytes)
        return std::nullopt;
    return crypto_services().digest(vc(std::string_view(*bytes)));
}

// argv here starts after the subcommand, so argv[0] is PRIV and argv[1] is PUB. Only two arguments
// are accepted, or four with "--bits N" last, and N is taken by atoi.
int keygen(int argc, char** argv) {
    int bits = kDefaultKeyBits;
    if (argc == 4 && std::strcmp(argv[2], "--bits") == 0)
        bits = std::atoi(argv[3]);
    else if (argc != 2)
        return usage();
    EgService& eg = crypto_services().eg();
    // Both steps signal failure by a nil result, and the text shown is the last entry of the
    // crypto log. initialise gets an empty first argument and the bit count, then save writes the
    // private and public key files.
    if (eg.initialise(vc(), vc(bits)).is_nil() || eg.save(vc(argv[0]), vc(argv[1])).is_nil())
        return fail(crypto_services().log().last());
    return kGood;
}

// Expects PRIV FILE -o SIG. The key is loaded from PRIV before the file is digested, so a bad key
// fails before FILE is read.
int sign(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[2], "-o") != 0)
        return usage();
    EgService& eg = crypto_services().eg();
    if (eg.initialise(vc(argv[0]), vc()).is_nil())
        return fail(crypto_services().log().last());
    auto message = file_message(argv[1]);
    if (!message)
        return fail(std::string("can't read ") + argv[1]);
    vc signature = eg.sign(*message);
    if (signature.is_nil())
        return fail(crypto_services().log().last());
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    // The signature's bytes are written as they are, and verify reads the same file back whole.
    out.write(signature.to_text(), signature.len());
    out.close();
    // Checking after close also catches errors raised while the buffered write is flushed.
    if (!out)
        return fail(std::string("can't write ") + argv[3]);
    return kGood;
}

int verify(int argc, char** argv) {
    if (argc != 3)
        return usage();
    EgService& eg = crypto_services().eg();
    if (eg.load_public_key(vc(argv[0])).is_nil())
        return fail(crypto_services().log().last());
    auto message = file_message(argv[1]);
    auto signature = read_file(argv[2]);
    if (!message || !signature)
        return fail(std::string("can't read ") + (message ? argv[2] : argv[1]));
    if (eg.verify(*message, vc(std::string_view(*signature))).is_nil()) {
        std::printf("bad signature\n");
        return kBadSignature;
    }
    std::printf("good signature\n");
    return kGood;
}

} // namespace

int main(int argc, char** argv) {
    // Stays alive for the whole run, so it spans every subcommand's crypto_services() calls.
    CryptoServiceSet services;
    if (argc < 2)
        return usage();
    if (std::strcmp(argv[1], "keygen") == 0)
        return keygen(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "sign") == 0)
        return sign(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "verify") == 0)
        return verify(argc - 2, argv + 2);
    return usage();
}
