#include "server/identity.h"

#include "core/kt_log.h"
#include "core/service_slot.h"
#include "net/crypto/crypto_services.h"
#include "net/crypto/key_file.h"
#include "server/id_forms.h"
#include "values/value_file.h"

namespace kavox {

namespace {

constexpr int kAuthBuckets = 8;

// The field's stored value when it is a string of exactly `size` bytes.
std::optional<vc> field_of(const vc& auth, const char* key, size_t size) {
    auto value = checked_lookup(auth, vc(key));
    if (!value)
        return std::nullopt;
    auto bytes = checked_bytes(*value);
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return value;
}

} // namespace

Identity& identity() {
    return ServiceSlot<Identity>::get("identity");
}

void Identity::reset() {
    missing_ = true;
    id_ = pw_ = salt_ = local_pw_ = local_salt_ = vc();
}

std::string Identity::id_text() const {
    auto bytes = checked_bytes(id_);
    return bytes ? to_hex(*bytes) : std::string();
}

bool Identity::load() {
    reset();
    vc auth;
    if (!load_value_file(auth, kAuthFile, {.allow_cycles = false}) || auth.type() != VC_MAP)
        return false;
    auto id = field_of(auth, "id", kUserIdBytes);
    auto pw = field_of(auth, "pw", kPasswordDigestBytes);
    auto salt = field_of(auth, "salt", kSaltBytes);
    auto local_pw = field_of(auth, "local_pw", kPasswordDigestBytes);
    auto local_salt = field_of(auth, "local_salt", kSaltBytes);
    if (!id || !pw || !salt || !local_pw || !local_salt)
        return false;
    id_ = *id;
    pw_ = *pw;
    salt_ = *salt;
    local_pw_ = *local_pw;
    local_salt_ = *local_salt;
    missing_ = false;
    load_signing_key();
    return true;
}

// "eg.prv" is the user's key only when "eg.pub" matches it: both are written together once
// the key has its fresh exponent, while the group file shipped as "eg.prv" has no "eg.pub".
void Identity::load_signing_key() {
    EgService& eg = crypto_services().eg();
    if (eg.initialise(vc(kPrivateKeyFile), vc()).is_nil())
        return;
    auto stored_public = read_hex_file(kPublicKeyFile);
    if (!stored_public || *stored_public != eg.public_key_der()) {
        eg.reset();
        core_log().write("eg.prv is not this identity's key\n");
    }
}

void Identity::create() {
    salt_ = vc();
    local_salt_ = vc();
    pw_ = digest_with_salt(kInitialPassword, salt_);
    local_pw_ = digest_with_salt(kInitialPassword, local_salt_);
    id_ = vc(std::string_view(random_bytes(kUserIdBytes)));
    missing_ = false;
    make_key_pair();
    if (!save())
        core_log().write("can't save auth\n");
}

// Each step reports its own failure; the rest of the identity goes on without a key.
void Identity::make_key_pair() {
    EgService& eg = crypto_services().eg();
    if (eg.initialise(vc(kPrivateKeyFile), vc()).is_nil() || eg.new_key().is_nil())
        return;
    eg.save(vc(kPrivateKeyFile), vc(kPublicKeyFile));
}

bool Identity::save() const {
    vc auth = vc::make_map(kAuthBuckets);
    auth.add_kv(vc("pw"), pw_);
    auth.add_kv(vc("salt"), salt_);
    auth.add_kv(vc("id"), id_);
    auth.add_kv(vc("local_pw"), local_pw_);
    auth.add_kv(vc("local_salt"), local_salt_);
    return save_value_file(auth, kAuthFile, true) == 1;
}

} // namespace kavox
