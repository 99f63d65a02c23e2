// A thin owning wrapper around SQLite connections and statements for the graph databases.
// A connection is used by one thread at a time; its owner guards it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/graph/error.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace rerud::graph::sqlite {

// SQLite's fundamental value types as reported by column_type.
enum class ValueType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class Connection;
struct StatementCache;

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // A statement on a connection owned elsewhere (e.g. the app store's); finalized on destruction.
    static Result<Statement> prepare_on(sqlite3* db, std::string_view sql);

    bool valid() const noexcept { return stmt_ != nullptr; }
    sqlite3_stmt* handle() const noexcept { return stmt_; }
    int parameter_count() const noexcept;

    // Parameters are 1-based (?1..?n).
    VoidResult bind_null(int index);
    VoidResult bind(int index, std::nullptr_t) { return bind_null(index); }
    VoidResult bind(int index, std::int64_t value);
    VoidResult bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    VoidResult bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    VoidResult bind(int index, double value);
    VoidResult bind(int index, std::string_view text);
    VoidResult bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    VoidResult bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    VoidResult bind(int index, const std::optional<std::string>& text);
    VoidResult bind(int index, const std::optional<double>& value);
    VoidResult bind(int index, const std::optional<std::int64_t>& value);

    // Binds every argument to ?1, ?2, ... in order.
    template <class... Args>
    VoidResult bind_all(const Args&... args) {
        int index = 0;
        VoidResult result;
        ((result ? (void)(result = bind(++index, args)) : (void)0), ...);
        (void)index;
        return result;
    }

    // Steps once: true when a row is available, false when done.
    Result<bool> step();
    // Steps until done (for statements that yield no rows).
    VoidResult run();
    void reset() noexcept;

    int column_count() const noexcept;
    // Column index by name, or -1.
    int column_index(std::string_view name) const noexcept;
    std::string column_name(int index) const;
    ValueType column_type(int index) const noexcept;
    bool column_is_null(int index) const noexcept { return column_type(index) == ValueType::Null; }
    std::int64_t column_int64(int index) const noexcept;
    double column_double(int index) const noexcept;
    // Text of the column; none for NULL. BLOBs are returned as their bytes.
    std::optional<std::string> column_text(int index) const;
    std::string_view column_text_view(int index) const noexcept;

    // By-name readers that fail with GraphError::Sqlite when the column is missing.
    Result<std::string> required_text(std::string_view name) const;
    Result<std::optional<std::string>> optional_text(std::string_view name) const;
    Result<std::int64_t> required_int64(std::string_view name) const;
    Result<std::optional<double>> optional_double(std::string_view name) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) noexcept : stmt_(stmt), db_(db) {}
    GraphError error(int rc) const;
    void dispose() noexcept;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    // Set for statements taken from a connection's cache: they go back there when released.
    std::weak_ptr<StatementCache> home_;
    std::string key_;
};

class Connection {
public:
    // Opening flags (sqlite3_open_v2 flags are OR-ed from these).
    static constexpr int kReadOnly = 0x00000001;
    static constexpr int kReadWrite = 0x00000002;
    static constexpr int kCreate = 0x00000004;
    static constexpr int kUri = 0x00000040;
    static constexpr int kNoMutex = 0x00008000;

    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    static Result<Connection> open(const std::filesystem::path& path, int flags);
    // An in-memory database (tests, scratch work).
    static Result<Connection> open_memory();

    bool is_open() const noexcept { return db_ != nullptr; }
    sqlite3* handle() const noexcept { return db_; }
    void close() noexcept;

    VoidResult set_busy_timeout(int milliseconds);
    // Runs a batch of statements separated by ";".
    VoidResult exec(std::string_view sql);
    // A fresh statement, finalized on destruction.
    Result<Statement> prepare(std::string_view sql);
    // A statement from the connection's cache of prepared statements (16 entries); it is
    // reset and its bindings cleared when the returned handle goes away.
    Result<Statement> cached(std::string_view sql);

    std::int64_t last_insert_rowid() const noexcept;
    std::int64_t changes() const noexcept;
    GraphError error(int rc) const;

    // Convenience: prepare, bind, and run a statement that yields no rows; returns the number of changed rows.
    template <class... Args>
    Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
        auto stmt = RERUD_TRY(cached(sql));
        RERUD_TRY(stmt.bind_all(args...));
        RERUD_TRY(stmt.run());
        return changes();
    }
    // Convenience: first column of the first row as optional text (none for no row or NULL).
    template <class... Args>
    Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
        auto stmt = RERUD_TRY(cached(sql));
        RERUD_TRY(stmt.bind_all(args...));
        bool row = RERUD_TRY(stmt.step());
        if (!row) return std::optional<std::string>();
        return stmt.column_text(0);
    }
    // Convenience: first column of the first row as integer (none for no row or NULL).
    template <class... Args>
    Result<std::optional<std::int64_t>> query_int(std::string_view sql, const Args&... args) {
        auto stmt = RERUD_TRY(cached(sql));
        RERUD_TRY(stmt.bind_all(args...));
        bool row = RERUD_TRY(stmt.step());
        if (!row || stmt.column_is_null(0)) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(stmt.column_int64(0));
    }

private:
    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> cache_;
};

}  // namespace rerud::graph::sqlite
