#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presence/update_description.h"
#include "values/serialize.h"

// The "check-update" answer's description as the client reads it: what survives names a
// plain file of a bounded size on a real port, and reads back the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    DeserializeResult read = deserialize_from_bytes(
        std::string_view(reinterpret_cast<const char*>(data), size), ValueReadOptions{});
    if (read.code <= 0)
        return 0;
    std::string why;
    std::optional<UpdateDescription> d = read_update_description(read.value, why);
    if (!d) {
        if (why.empty())
            std::abort();
        return 0;
    }
    if (d->file.empty() || d->file[0] == '.' ||
        d->file.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos || d->size <= 0 ||
        d->size > kMaxUpdateBytes || d->port < 1 || d->port > 65535 || d->host.empty() ||
        d->signature.empty())
        std::abort();
    std::string again;
    std::optional<UpdateDescription> back =
        read_update_description(update_description_value(*d), again);
    if (!back || back->file != d->file || back->size != d->size || back->port != d->port ||
        back->signature != d->signature || back->version != d->version)
        std::abort();
    return 0;
}
