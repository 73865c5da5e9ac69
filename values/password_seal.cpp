/*
 * Seals and opens stored passwords with AES-GCM under a 32-byte key kept in a file. seal_password
 * reads the key, or creates it when reading fails. It then places a fresh random nonce, the
 * ciphertext and the 16-byte tag in one buffer, and returns the prefix plus that buffer in
 * lowercase hex. open_password reverses this: it checks the prefix, decodes the hex, splits out
 * the nonce, ciphertext and tag, and verifies them together with the context. open_password never
 * creates a key. Every failure, including a Crypto++ exception, comes back as an empty optional.
 */
#include "values/password_seal.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/fd_io.h"
#include "core/unique_fd.h"

namespace kavox {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

using PasswordKey = std::array<std::uint8_t, kKeyBytes>;

// A key file of any other size is wrong, not a key to be extended or replaced.
std::optional<PasswordKey> read_key() {
    // O_NOFOLLOW makes the open fail when the key path is a symbolic link.
    UniqueFd fd(::open(kPasswordKeyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    struct stat info {};
    // Only a regular file of exactly 32 bytes is accepted as a key.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != kKeyBytes)
        return std::nullopt;
    PasswordKey key{};
    if (!read_exactly(fd.get(), key.data(), key.size()))
        return std::nullopt;
    return key;
}

// Written under a temporary name and linked into place, so the key file is either absent or
// complete, and an existing key is never replaced.
std::optional<PasswordKey> create_key() {
    PasswordKey key{};
    try {
        // The random pool can throw; that case is reported as no key.
        CryptoPP::AutoSeededRandomPool random;
        random.GenerateBlock(key.data(), key.size());
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
    std::string temp = std::string(kPasswordKeyFile) + ".XXXXXX";
    // mkstemp replaces the XXXXXX suffix with a unique name and creates the file exclusively
    // beside the final key path.
    UniqueFd fd(::mkstemp(temp.data()));
    if (!fd.valid())
        return std::nullopt;
    // Mode 0600 is set before any key byte is written, and fsync runs before the link, so the
    // linked name never shows a partial key.
    bool written = ::fchmod(fd.get(), 0600) == 0 &&
                   write_exactly(fd.get(), key.data(), key.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    // link fails when the key file already exists, so an existing key is never overwritten. The
    // temporary name is unlinked afterwards either way.
    bool linked = written && ::link(temp.c_str(), kPasswordKeyFile) == 0;
    ::unlink(temp.c_str());
    if (linked)
        return key;
    return read_key(); // another writer won the race, or the file appeared meanwhile
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high nibble is written first. Example: byte 0x3c becomes "3c".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Only lowercase digits are accepted, which matches what to_hex writes.
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    // Odd-length text cannot be whole bytes, so it is rejected.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int high = hex_digit(text[2 * i]);
        int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

const CryptoPP::byte* bytes_of(std::string_view text) {
    return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

} // namespace

bool is_sealed(std::string_view stored) {
    return stored.substr(0, kSealedPrefix.size()) == kSealedPrefix;
}

std::optional<std::string> seal_password(std::string_view plain, std::string_view context) {
    std::optional<PasswordKey> key = read_key();
    if (!key)
        key = create_key();
    if (!key)
        return std::nullopt;
    // The buffer layout is nonce (12) | ciphertext (plain.size()) | tag (16). Example: a 5-byte
    // password gives 33 bytes, which is 66 hex characters after the prefix.
    std::vector<std::uint8_t> sealed(kNonceBytes + plain.size() + kTagBytes);
    try {
        CryptoPP::AutoSeededRandomPool random;
        random.GenerateBlock(sealed.data(), kNonceBytes);
        CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
        // The random nonce serves as the GCM IV and is stored at the front of the output.
        gcm.SetKeyWithIV(key->data(), key->size(), sealed.data(), kNonceBytes);
        std::uint8_t* cipher = sealed.data() + kNonceBytes;
        // The tag lands right after the ciphertext. The context is passed as additional
        // authenticated data, so it is checked but not stored.
        gcm.EncryptAndAuthenticate(cipher, cipher + plain.size(), kTagBytes, sealed.data(),
                                   kNonceBytes, bytes_of(context), context.size(), bytes_of(plain),
                                   plain.size());
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
    return std::string(kSealedPrefix) + to_hex(sealed);
}

std::optional<std::string> open_password(std::string_view stored, std::string_view context) {
    if (!is_sealed(stored))
        return std::nullopt;
    auto sealed = from_hex(stored.substr(kSealedPrefix.size()));
    // Fewer than 28 bytes cannot hold both the nonce and the tag.
    if (!sealed || sealed->size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    std::optional<PasswordKey> key = read_key();
    if (!key)
        return std::nullopt;
    // Whatever lies between the nonce and the tag is the ciphertext, and it has the same length as
    // the plaintext.
    std::size_t plain_size = sealed->size() - kNonceBytes - kTagBytes;
    std::string plain(plain_size, '\0');
    const std::uint8_t* cipher = sealed->data() + kNonceBytes;
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
        gcm.SetKeyWithIV(key->data(), key->size(), sealed->data(), kNonceBytes);
        bool ok = gcm.DecryptAndVerify(reinterpret_cast<CryptoPP::byte*>(plain.data()),
                                       cipher + plain_size, kTagBytes, sealed->data(), kNonceBytes,
                                       bytes_of(context), context.size(), cipher, plain_size);
        // Verification fails for a different key, altered bytes or a different context, and no
        // plaintext is returned.
        if (!ok)
            return std::nullopt;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
    return plain;
}

} // namespace kavox
