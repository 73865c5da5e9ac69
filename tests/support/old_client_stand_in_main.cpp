// The older-client stand-in as a program, for trying the dialogue by hand:
//   old-client-stand-in send HOST OLD_ID NAME TEXT [PICTURE]   deliver to HOST:2002
//   old-client-stand-in receive HOST [PORT]                      take one message on HOST:PORT
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/old_client_stand_in.h"

using namespace kavox::testing_support;

namespace {

// Bounds both the connect attempts and the wait for each answer.
constexpr auto kWait = std::chrono::seconds(60);

int usage() {
    std::cerr << "usage: old-client-stand-in send HOST OLD_ID NAME TEXT [PICTURE]\n"
                 "       old-client-stand-in receive HOST [PORT]\n";
    // Exit code 2 marks bad arguments, apart from 1 for failures at run time.
    return 2;
}

int send(int argc, char** argv) {
    if (argc < 6 || argc > 7)
        return usage();
    // Fields go in the order old_id, name, email, location, text, picture, so email and location
    // go out empty.
    OldClientMessage m{argv[3], argv[4], "", "", argv[5], ""};
    if (argc == 7) {
        std::ifstream in(argv[6], std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        m.picture = bytes.str();
        // A file that fails to open or is empty stops here, instead of sending a text-only
        // message.
        if (!in || m.picture.empty()) {
            std::cerr << "can't read " << argv[6] << "\n";
            return 1;
        }
    }
    auto line = OldClientLine::connect(argv[2], 2002, kWait);
    if (!line) {
        std::cerr << "can't connect to " << argv[2] << ":2002\n";
        return 1;
    }
    for (const std::string& answer : deliver_old_message(*line, m, kWait))
        std::cout << "answer " << answer << "\n";
    return 0;
}

int receive(int argc, char** argv) {
    if (argc < 3 || argc > 4)
        return usage();
    // atoi gives 0 for a non-numeric port, and binding port 0 takes a port the system chooses.
    OldClientListener listener(argv[2], argc == 4 ? std::atoi(argv[3]) : 2002);
    if (!listener.listening()) {
        std::cerr << "can't listen on " << argv[2] << "\n";
        return 1;
    }
    // endl flushes, so the line shows before accept blocks.
    std::cout << "listening" << std::endl;
    auto line = listener.accept(std::chrono::minutes(10));
    if (!line)
        return 1;
    OldClientReceipt r = receive_old_message(*line, false, kWait);
    for (const std::string& record : r.records)
        std::cout << "record " << record.substr(0, 3) << " " << record.size()
                  << " bytes: " << (record.starts_with("MDI") ? record.substr(0, 16) : record)
                  << "\n";
    std::cout << (r.ended ? "ended" : "cut off") << "\n";
    // Nonzero unless "MSE" arrived.
    return r.ended ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    std::string mode = argv[1];
    return mode == "send" ? send(argc, argv) : mode == "receive" ? receive(argc, argv) : usage();
}
