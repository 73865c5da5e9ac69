#pragma once

#include <filesystem>

#include "fuzz/fuzz_workdir.h"
#include "messages/message_store.h"

namespace kavox::fuzzing {

// The message store started in the working directory as it stands (a fresh folder plus
// whatever the harness put there). An input that used the store puts it back before it
// returns: every input meets the same files and lists, a crash replays from its input
// alone, and the memory an input took is given back within it (libFuzzer reruns an input
// that keeps memory to look for a leak). An input that wrote no file and left no message,
// summary or user in the store changed nothing to put back (at most the store's cache of
// what its unchanged folders hold).
class StartedStore {
public:
    StartedStore() : files_(started_here()) {}

    void put_back() const {
        MessageStore& store = message_store();
        if (!files_.changed() && store.received().empty() && store.inbox_index().empty() &&
            store.new_messages().empty() && store.known_users().empty() &&
            store.user_list().empty())
            return;
        files_.restore();
        store.reset();
        start();
    }

private:
    static std::filesystem::path started_here() {
        start();
        return ".";
    }

    static void start() {
        OwnUser own;
        own.id = "aaaaaaaaaa";
        message_store().start(own, nullptr);
    }

    FolderFixture files_;
};

} // namespace kavox::fuzzing
