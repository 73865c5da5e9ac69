#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "call/transfer_text.h"
#include "values/serialize.h"

// A peer's first value on a data channel, as the receiving side reads it: the request, the
// name it may be saved under, and the texts shown for it. A name that survives must never
// reach outside the working directory.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kavox;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DeserializeResult read = deserialize_from_bytes(bytes, ValueReadOptions{});
    if (read.code <= 0)
        return 0;
    std::optional<TransferRequest> request = read_transfer_request(read.value);
    if (!request)
        return 0;
    std::optional<std::string> name = offered_file_name(request->attachment, request->name);
    if (name) {
        if (name->empty() || *name == "." || *name == ".." ||
            name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            std::abort();
        if (request->attachment && !is_attachment_name(*name))
            std::abort();
        if (progress_start_text("Receive", *name, request->size).empty())
            std::abort();
    }
    if (progress_text(request->size, request->size).empty() ||
        progress_percent(request->size < 0 ? 0 : request->size, request->size) < 0)
        std::abort();
    return 0;
}
