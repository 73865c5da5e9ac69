#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dirserver/room_password.h"

struct sqlite3;

namespace kavox::dirserver {

struct StoredRoom {
    std::string name;
    std::string owner; // the creator's user id (10 bytes)
    PasswordDigest password;
};

// Where rooms live between runs. Small on purpose: a shared store behind the same
// operations can back several server processes.
class RoomStore {
public:
    virtual ~RoomStore() = default;
    virtual std::vector<StoredRoom> load() = 0;
    // False when the store failed or a room of that name (ASCII case ignored) exists.
    virtual bool add(const StoredRoom& room) = 0;
    virtual bool remove(const std::string& name) = 0;
};

class MemoryRoomStore : public RoomStore {
public:
    std::vector<StoredRoom> load() override;
    bool add(const StoredRoom& room) override;
    bool remove(const std::string& name) override;

private:
    std::map<std::string, StoredRoom> rooms_; // by lower-cased name
};

// One SQLite file; every statement has bound parameters.
class SqliteRoomStore : public RoomStore {
public:
    // Null with `error` set when the file cannot be opened or prepared.
    static std::unique_ptr<SqliteRoomStore> open(const std::string& path, std::string& error);
    ~SqliteRoomStore() override;

    std::vector<StoredRoom> load() override;
    bool add(const StoredRoom& room) override;
    bool remove(const std::string& name) override;

private:
    explicit SqliteRoomStore(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

std::string ascii_lower(std::string_view text);

} // namespace kavox::dirserver
