/*
 * Reads and writes the update description vector. The reader takes each field with kind and length
 * checks, and any failure gives no description, with `why` left as a text for the user. The writer
 * puts the fields at the same indices the reader uses: the host and port nested at index 2, and
 * nil at index 5.
 */
#include "presence/update_description.h"

#include <cctype>

#include "values/vector_of.h"

namespace kavox {

namespace {

constexpr size_t kMaxTextBytes = 4096;
constexpr size_t kMaxVersionBytes = 64;
constexpr size_t kMaxFileBytes = 64;
constexpr size_t kMaxHostBytes = 253;
constexpr size_t kMaxSignatureBytes = 4096;

// Absent when the element is missing, is not bytes, is empty, or is longer than `max`. For
// example, a 65-byte version against kMaxVersionBytes of 64 gives nothing.
std::optional<std::string> string_at(const vc& v, int index, size_t max) {
    std::optional<vc> e = checked_elem(v, index);
    auto bytes = e ? checked_bytes(*e) : std::nullopt;
    if (!bytes || bytes->empty() || bytes->size() > max)
        return std::nullopt;
    return std::string(*bytes);
}

// Letters, digits, '.', '-' and '_', not starting with '.': nothing a path could use.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name[0] == '.')
        return false;
    // Each byte is taken as unsigned char so std::isalnum gets a value it accepts; in the default
    // C locale, bytes above 127 fail.
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

} // namespace

std::optional<UpdateDescription> read_update_description(const vc& value, std::string& why) {
    UpdateDescription d;
    // Set first so that every early return without its own text carries this one. Only the
    // file-name and size checks replace it.
    why = "the update description does not read";
    if (value.type() != VC_VECTOR)
        return std::nullopt;
    auto text = string_at(value, 0, kMaxTextBytes);
    auto version = string_at(value, 1, kMaxVersionBytes);
    std::optional<vc> source = checked_elem(value, 2);
    // The host and port sit in a nested vector at index 2; index 5 is never read.
    auto host = source ? string_at(*source, 0, kMaxHostBytes) : std::nullopt;
    std::optional<vc> port = source ? checked_elem(*source, 1) : std::nullopt;
    auto file = string_at(value, 3, kMaxFileBytes);
    std::optional<vc> size = checked_elem(value, 4);
    std::optional<int> bytes = size ? checked_int(*size) : std::nullopt;
    auto signature = string_at(value, 6, kMaxSignatureBytes);
    if (!text || !version || !host || !file || !bytes || !signature)
        return std::nullopt;
    // A missing or nil port keeps kDefaultUpdatePort; any other value must be an integer from 1 to
    // 65535.
    if (port && !port->is_nil()) {
        std::optional<int> p = checked_int(*port);
        if (!p || *p < 1 || *p > 65535)
            return std::nullopt;
        d.port = *p;
    }
    if (!plain_file_name(*file)) {
        why = "the update's file name is not a plain file name";
        return std::nullopt;
    }
    // `bytes` is known to be present here. A size of 0 or -5 is refused, 268435456 is accepted,
    // and 268435457 is refused.
    const int64_t package_size = bytes.value_or(0);
    if (package_size <= 0 || package_size > kMaxUpdateBytes) {
        why = "the update's size is outside 1 byte .. " + std::to_string(kMaxUpdateBytes);
        return std::nullopt;
    }
    d.text = *text;
    d.version = *version;
    d.host = *host;
    d.file = *file;
    d.size = package_size;
    d.signature = *signature;
    return d;
}

// Nil is written at index 5 so the signature stays at index 6, where the reader looks. Port and
// size are narrowed to int for vc.
vc update_description_value(const UpdateDescription& d) {
    auto text = [](const std::string& s) { return vc(std::string_view(s)); };
    return vector_of({text(d.text), text(d.version),
                      vector_of({text(d.host), vc(static_cast<int>(d.port))}), text(d.file),
                      vc(static_cast<int>(d.size)), vc(), text(d.signature)});
}

} // namespace kavox
