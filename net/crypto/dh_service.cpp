/*
 * Holds one Diffie-Hellman domain and the private key of the latest key pair. initialise must
 * succeed first. public_value then makes a new pair and replaces the stored private key, and agree
 * combines that key with the other side's public value. Each failure is reported to the log and
 * returns nil.
 */
#include "net/crypto/dh_service.h"

#include <cryptopp/filters.h>

#include "net/crypto/key_file.h"

namespace kavox {

namespace {

std::string_view bytes_view(const CryptoPP::SecByteBlock& block) {
    return {reinterpret_cast<const char*>(block.data()), block.size()};
}

} // namespace

std::optional<std::string> make_dh_domain(CryptoPP::RandomNumberGenerator& rng, int bits) {
    // Crypto++ signals failure by throwing, and any such exception becomes an empty result.
    try {
        CryptoPP::DH dh;
        dh.AccessGroupParameters().GenerateRandomWithKeySize(rng, static_cast<unsigned>(bits));
        std::string der;
        CryptoPP::StringSink sink(der);
        dh.GetGroupParameters().DEREncode(sink);
        return der;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

void DhService::reset() {
    domain_.reset();
    // The private key block is emptied, so agree treats the service as uninitialised until
    // public_value runs again.
    private_key_.CleanNew(0);
    last_public_ = vc();
}

vc DhService::initialise(const vc& file, const vc& bits) {
    auto start = start_initialise(file, bits, random_, log_);
    if (!start)
        return vc();
    // Clearing before loading means a failed load leaves no domain, no private key and no last
    // public value.
    reset();
    std::optional<std::string> der;
    std::string name = file.is_nil() ? std::string() : file.to_text();
    if (file.is_nil())
        der = make_dh_domain(start->rng, start->bits);
    else
        der = read_hex_file(name);
    if (!der) {
        log_.report(file.is_nil() ? "can't generate DH parameters"
                                  : "can't read DH parameters from " + name);
        return vc();
    }
    try {
        auto domain = std::make_unique<CryptoPP::DH>();
        CryptoPP::StringSource source(*der, true);
        domain->AccessGroupParameters().BERDecode(source);
        // Level-1 validation checks the decoded group. A group that fails is handled like one that
        // cannot be decoded.
        if (!domain->GetGroupParameters().Validate(start->rng, 1))
            throw CryptoPP::InvalidArgument("invalid group");
        domain_ = std::move(domain);
    } catch (const CryptoPP::Exception&) {
        log_.report("bad DH parameters" + (name.empty() ? std::string() : " in " + name));
        return vc();
    }
    return vc_t();
}

vc DhService::public_value() {
    auto rng = random_.generator();
    if (!domain_ || !rng) {
        log_.report("DH not initialized");
        return vc();
    }
    // Both blocks are sized from the domain, so the generated pair fits exactly.
    CryptoPP::SecByteBlock private_key(domain_->PrivateKeyLength());
    CryptoPP::SecByteBlock public_key(domain_->PublicKeyLength());
    try {
        domain_->GenerateKeyPair(*rng, private_key, public_key);
    } catch (const CryptoPP::Exception&) {
        log_.report("can't make a DH key pair");
        return vc();
    }
    // The stored private key changes only after generation succeeded. The old key moves into the
    // local block and is discarded on return.
    private_key_.swap(private_key);
    last_public_ = vc(bytes_view(public_key));
    return last_public_;
}

vc DhService::agree(const vc& other_public) {
    if (other_public.type() != VC_STRING) {
        log_.report("first arg to dh_agree must be string (other public value)");
        return vc();
    }
    if (!domain_ || private_key_.empty()) {
        log_.report("DH not initialized");
        return vc();
    }
    std::string_view other = *checked_bytes(other_public);
    // The length is checked first because Agree reads PublicKeyLength bytes from this pointer.
    if (other.size() != domain_->PublicKeyLength()) {
        log_.report("bad DH public value");
        return vc();
    }
    CryptoPP::SecByteBlock agreed(domain_->AgreedValueLength());
    bool ok = false;
    try {
        // The final true asks Crypto++ to validate the other public value. Agree then returns
        // false for a value outside the group, which becomes nil here.
        ok = domain_->Agree(agreed, private_key_,
                            reinterpret_cast<const CryptoPP::byte*>(other.data()), true);
    } catch (const CryptoPP::Exception&) {
        ok = false;
    }
    if (!ok) {
        log_.report("bad DH public value");
        return vc();
    }
    return vc(bytes_view(agreed));
}

} // namespace kavox
