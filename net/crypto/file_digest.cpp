/*
 * Hashes a file with SHA-1 in one-megabyte reads and returns the raw digest; an empty file yields
 * the digest of empty input.
 */
#include "net/crypto/file_digest.h"

#include <cryptopp/sha.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kavox {

std::optional<std::string> sha1_of_file(const std::string& path) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    CryptoPP::SHA1 sha;
    std::vector<CryptoPP::byte> piece(1 << 20);
    size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0)
        sha.Update(piece.data(), got);
    // A zero-length read ends the loop both at end of file and on error, so ferror is needed to
    // tell the two apart.
    if (std::ferror(file.get()))
        return std::nullopt;
    std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
    sha.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
    return digest;
}

} // namespace kavox
