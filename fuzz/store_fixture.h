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
// what its unchanged folders hold). Putting back copies the store as it started instead of
// starting it again: the start read only the set-up's files, which stay as they are. The
// copy shares the ignore, accept, timing, noise and pal lists, which no input changes.
class StartedStore {
public:
    StartedStore() : files_(started_here()), started_(message_store()) {}

    // Whether a file or folder was made, removed or written since the last putting back.
    bool files_changed() const { return files_.changed(); }

    void put_back() const {
        MessageStore& store = message_store();
        if (!files_changed() && store.received().empty() && store.inbox_index().empty() &&
            store.new_messages().empty() && store.known_users().empty() &&
            store.user_list().empty())
            return;
        files_.restore();
        store = started_;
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
    const MessageStore started_;
};

} // namespace kavox::fuzzing
