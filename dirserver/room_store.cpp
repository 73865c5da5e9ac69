/*
 * Room persistence behind one interface with two back ends: an in-memory map keyed by the
 * ASCII-lower-cased name, and an SQLite table whose NOCASE primary key does the same folding. In
 * both, add fails on a duplicate name, remove reports whether a room went away, and load returns
 * every stored room. Statement wraps one prepared statement so it is finalized on every return
 * path.
 */
#include "dirserver/room_store.h"

#include <sqlite3.h>

namespace kavox::dirserver {

namespace {

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS rooms ("
                                " name TEXT PRIMARY KEY COLLATE NOCASE,"
                                " owner BLOB NOT NULL,"
                                " salt BLOB NOT NULL,"
                                " digest BLOB NOT NULL,"
                                " iterations INTEGER NOT NULL)";

class Statement {
public:
    // A failed prepare leaves stmt_ null; callers check ok() before binding, and sqlite3_finalize
    // accepts null in the destructor.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    void bind_text(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void bind_blob(int i, const std::string& s) {
        sqlite3_bind_blob(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    void bind_int(int i, long v) { sqlite3_bind_int64(stmt_, i, v); }
    int step() { return sqlite3_step(stmt_); }
    // A NULL column or zero-length blob gives an empty string; the bytes are copied before the
    // next step invalidates them.
    std::string column(int i) {
        const void* p = sqlite3_column_blob(stmt_, i);
        int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }
    long column_int(int i) { return static_cast<long>(sqlite3_column_int64(stmt_, i)); }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

// Only A-Z change, matching SQLite's NOCASE folding, so bytes outside ASCII pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<StoredRoom> MemoryRoomStore::load() {
    std::vector<StoredRoom> out;
    for (auto& [key, room] : rooms_)
        out.push_back(room);
    return out;
}

bool MemoryRoomStore::add(const StoredRoom& room) {
    // emplace leaves an existing entry in place and returns false, so "Lobby" cannot be added
    // while "lobby" exists.
    return rooms_.emplace(ascii_lower(room.name), room).second;
}

bool MemoryRoomStore::remove(const std::string& name) {
    return rooms_.erase(ascii_lower(name)) != 0;
}

std::unique_ptr<SqliteRoomStore> SqliteRoomStore::open(const std::string& path,
                                                       std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // sqlite3_open_v2 may hand back a handle even on failure, so the message comes from it and
        // it is closed; a null handle means allocation failed.
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    char* message = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : "can't create the rooms table";
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    // The store takes over the handle and closes it in its destructor.
    return std::unique_ptr<SqliteRoomStore>(new SqliteRoomStore(db));
}

SqliteRoomStore::~SqliteRoomStore() {
    sqlite3_close(db_);
}

std::vector<StoredRoom> SqliteRoomStore::load() {
    std::vector<StoredRoom> out;
    Statement s(db_, "SELECT name, owner, salt, digest, iterations FROM rooms ORDER BY name");
    if (!s.ok())
        return out;
    while (s.step() == SQLITE_ROW) {
        StoredRoom r;
        r.name = s.column(0);
        r.owner = s.column(1);
        r.password.salt = s.column(2);
        r.password.digest = s.column(3);
        r.password.iterations = static_cast<unsigned>(s.column_int(4));
        out.push_back(std::move(r));
    }
    return out;
}

bool SqliteRoomStore::add(const StoredRoom& room) {
    Statement s(db_, "INSERT INTO rooms (name, owner, salt, digest, iterations)"
                     " VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!s.ok())
        return false;
    s.bind_text(1, room.name);
    s.bind_blob(2, room.owner);
    s.bind_blob(3, room.password.salt);
    s.bind_blob(4, room.password.digest);
    s.bind_int(5, room.password.iterations);
    // A name already present in any ASCII case breaks the primary key, so step does not return
    // SQLITE_DONE and add reports false.
    return s.step() == SQLITE_DONE;
}

bool SqliteRoomStore::remove(const std::string& name) {
    Statement s(db_, "DELETE FROM rooms WHERE name = ?1");
    if (!s.ok())
        return false;
    s.bind_text(1, name);
    // The name matches through the column's NOCASE collation; sqlite3_changes tells a deletion
    // apart from a name that matched no row.
    return s.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

} // namespace kavox::dirserver
