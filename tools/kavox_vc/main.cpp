/*
 * Command-line converter for serialized values that first reads the whole input from a file or
 * stdin. dump prints the value's text form, to-json prints one line of JSON, and from-json parses
 * JSON and writes the serialized bytes to stdout. Every failure about the value goes through
 * bad_value, which prints one line with a byte offset and exits with 2. Argument, open and read
 * errors exit with 1.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/kavox_vc/json_convert.h"
#include "values/serialize.h"

namespace {

using namespace kavox;

constexpr int kExitUsage = 1;
constexpr int kExitBadValue = 2;

// Exactly one line, whatever the reason text holds.
int bad_value(long offset, std::string reason) {
    // Control characters, newlines included, become spaces.
    for (char& c : reason)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    std::fprintf(stderr, "kavox-vc: bad value at byte %ld: %s\n", offset, reason.c_str());
    return kExitBadValue;
}

bool read_input(const char* name, std::string& bytes) {
    bool from_stdin = std::strcmp(name, "-") == 0;
    std::FILE* f = from_stdin ? stdin : std::fopen(name, "rb");
    if (!f) {
        std::fprintf(stderr, "kavox-vc: cannot open %s: %s\n", name, std::strerror(errno));
        return false;
    }
    // Reads in 64 KiB chunks and stops after the first chunk that takes the buffer past
    // kMaxValueBytes. Enforcing the limit is left to the deserializer.
    char chunk[65536];
    size_t got;
    // One byte past the limit is enough for the reader to say the value is too big.
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 &&
           bytes.size() <= static_cast<size_t>(kMaxValueBytes))
        bytes.append(chunk, got);
    // The error flag is read before closing, and stdin is never closed.
    bool failed = std::ferror(f);
    if (!from_stdin)
        std::fclose(f);
    if (failed)
        std::fprintf(stderr, "kavox-vc: cannot read %s\n", name);
    return !failed;
}

// Reads exactly one value filling the whole input.
int read_value(const std::string& bytes, bool allow_cycles, vc& value) {
    // r.code is -1 when the input ends inside the value, and -2 with an offset and reason when the
    // input is malformed. Otherwise it is the number of bytes consumed.
    DeserializeResult r = deserialize_from_bytes(bytes, {.allow_cycles = allow_cycles});
    if (r.code == -1)
        return bad_value(static_cast<long>(bytes.size()), "value is cut short");
    if (r.code == -2)
        return bad_value(r.error.offset, r.error.reason);
    // A whole value followed by more bytes is refused, with the offset where the extra bytes
    // begin.
    if (static_cast<size_t>(r.code) != bytes.size())
        return bad_value(r.code, "bytes follow the value");
    value = r.value;
    return 0;
}

int dump(const std::string& bytes) {
    vc value;
    // dump is the only command that reads with cycles allowed.
    if (int rc = read_value(bytes, true, value))
        return rc;
    std::string text = value.printon();
    // Makes sure the output ends with a newline, including an empty text.
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int to_json(const std::string& bytes) {
    vc value;
    if (int rc = read_value(bytes, false, value))
        return rc;
    std::string reason;
    auto json = value_to_json(value, reason);
    // Converter failures carry no position, so offset 0 is reported.
    if (!json)
        return bad_value(0, reason);
    std::string text = json->dump();
    std::printf("%s\n", text.c_str());
    return 0;
}

int from_json(const std::string& text) {
    // Containers may take up to three JSON levels each ({"map": [[k, v]]}).
    long deep = json_nesting_fault(text, 3 * kMaxValueDepth);
    // The bracket scan runs before parse, so input nested deeper than three levels per container
    // is refused before the parser recurses. The offset reported is that of the first bracket past
    // the limit.
    if (deep >= 0)
        return bad_value(deep, "nested too deep");
    OrderedJson json;
    try {
        json = OrderedJson::parse(text);
    } catch (const OrderedJson::parse_error& e) {
        // Keeps e.byte as the offset and drops the message's prefix up to the first ": ".
        std::string what = e.what();
        auto colon = what.find(": ");
        return bad_value(static_cast<long>(e.byte),
                         colon == std::string::npos ? what : what.substr(colon + 2));
    }
    std::string reason;
    auto value = json_to_value(json, reason);
    if (!value)
        return bad_value(0, reason);
    std::string bytes = serialize_to_bytes(*value);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
}

int usage() {
    std::fputs("usage: kavox-vc dump FILE|-\n"
               "       kavox-vc to-json FILE|-\n"
               "       kavox-vc from-json [FILE|-]\n",
               stderr);
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3)
        return usage();
    std::string command = argv[1];
    // Only from-json may leave out the input name; it then reads stdin.
    bool input_optional = command == "from-json";
    if (argc == 2 && !input_optional)
        return usage();
    std::string input;
    // Input is read before the command is checked, so an unknown command given a readable file
    // still ends in usage.
    if (!read_input(argc == 3 ? argv[2] : "-", input))
        return kExitUsage;
    try {
        if (command == "dump")
            return dump(input);
        if (command == "to-json")
            return to_json(input);
        if (command == "from-json")
            return from_json(input);
    } catch (const std::exception& e) {
        return bad_value(0, e.what());
    }
    return usage();
}
