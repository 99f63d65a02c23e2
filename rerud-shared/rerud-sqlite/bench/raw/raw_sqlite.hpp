// The raw side of a benchmark's baseline (<Name>_Baseline beside <Name>): the sqlite3 API alone
// on a database file, one connection and statements prepared once, with nothing of our SQLite
// layer in between. A failure to set it up aborts: a baseline that cannot run measures nothing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sqlite3.h>

namespace rerud::sqlite::bench {

class RawConnection {
public:
    // Opens the file for reading and writing and runs `pragmas`, the settings of the code
    // measured beside the baseline (the store's synchronous NORMAL and foreign keys, say).
    RawConnection(const std::filesystem::path& file, const char* pragmas) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
        if (sqlite3_exec(db_, pragmas, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() {
        for (sqlite3_stmt* stmt : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }

    sqlite3* db() const noexcept { return db_; }

    // A statement prepared once; it lives as long as the connection.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) std::abort();
        statements_.push_back(stmt);
        return stmt;
    }

    // Steps a statement that yields no row and resets it: true when it ran to its end.
    static bool run(sqlite3_stmt* stmt) {
        const bool done = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
        return done;
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

}  // namespace rerud::sqlite::bench
