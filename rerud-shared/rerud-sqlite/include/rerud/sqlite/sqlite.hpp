// The thin layer over the SQLite C interface that the suite's libraries share: owned
// connections and statements, parameters bound by position, column reads (plain, checked by
// index, checked by name) and a per-connection cache of prepared statements. Failures are
// `Error` values (extended result code and message), never exceptions. A connection is used
// by one thread at a time; its owner guards it.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <rerud/base/expected.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace rerud::sqlite {

// Result codes used by callers of this layer (same values as SQLite's own).
inline constexpr int kError = 1;
inline constexpr int kBusy = 5;
inline constexpr int kLocked = 6;
inline constexpr int kCorrupt = 11;
inline constexpr int kMismatch = 20;
inline constexpr int kMisuse = 21;
inline constexpr int kRange = 25;
inline constexpr int kNotADatabase = 26;
inline constexpr int kDone = 101;

// A failure of the SQLite layer. `code` is the extended result code; the primary code is its
// low byte. Failures that did not come from SQLite itself (a column that cannot be converted,
// a wrapped error of another library) carry SQLITE_ERROR unless they say otherwise.
struct Error {
    int code = kError;
    std::string message;

    int primary_code() const noexcept { return code & 0xff; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = rerud::base::expected<T, Error>;
using VoidResult = rerud::base::expected<void, Error>;

// The text SQLite gives for a primary or extended result code.
std::string error_string(int code);

// One SQL value: NULL, a 64-bit integer, a float, a text or a blob.
class Value {
public:
    using Blob = std::vector<unsigned char>;

    Value() = default;  // NULL
    Value(std::nullptr_t) {}
    Value(std::int64_t v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(Blob v) : v_(std::move(v)) {}
    template <class T>
    Value(const std::optional<T>& v) {
        if (v) *this = Value(*v);
    }

    bool is_null() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    const std::variant<std::monostate, std::int64_t, double, std::string, Blob>& get() const noexcept { return v_; }
    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> v_;
};

using Params = std::vector<Value>;

// Storage class of a column value, as SQLite reports it.
enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// The current result row of a statement, read by column index; valid until the statement
// steps again.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}

    int column_count() const noexcept;
    ColumnType type(int index) const noexcept;
    std::string column_name(int index) const;

    // Typed reads. Each refuses a storage class it does not accept with an Error that names
    // the column ("Invalid column type Text at index: 7, name: duration").
    Result<std::string> text(int index) const;                          // TEXT only
    Result<std::optional<std::string>> optional_text(int index) const;  // NULL or TEXT
    Result<std::int64_t> int64(int index) const;                        // INTEGER only
    Result<std::int32_t> int32(int index) const;                        // INTEGER within 32 bits
    Result<std::optional<std::int32_t>> optional_int32(int index) const;
    Result<bool> flag(int index) const;                                 // INTEGER, non-zero is true
    Result<double> real(int index) const;                               // REAL or INTEGER
    Result<std::optional<double>> optional_real(int index) const;
    Result<Value::Blob> blob(int index) const;                          // BLOB only
    // A TEXT column's bytes without copying (valid until the statement steps again);
    // nothing for any other storage class.
    std::optional<std::string_view> text_view(int index) const noexcept;

private:
    bool is(int index, ColumnType type) const noexcept;
    Error type_error(int index) const;
    sqlite3_stmt* stmt_;
};

struct StatementCache;

// A prepared statement. Statements taken from a connection's cache go back to it, reset and
// with their bindings cleared, when they are released.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // A statement on a connection owned elsewhere; finalized on destruction.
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
    VoidResult bind(int index, const Value::Blob& blob);
    VoidResult bind(int index, const Value& value);
    template <class T>
    VoidResult bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }

    // Binds value k to ?k after checking that the counts agree: a mismatch fails with
    // "Wrong number of parameters passed to query. Got {given}, needed {needed}".
    VoidResult bind_all(std::span<const Value> values);
    VoidResult bind_all(std::initializer_list<Value> values) {
        return bind_all(std::span<const Value>(values.begin(), values.size()));
    }
    // The same with the arguments themselves, in order.
    template <class... Args>
        requires(!(sizeof...(Args) == 1 && (std::convertible_to<const Args&, std::span<const Value>> && ...)))
    VoidResult bind_all(const Args&... args) {
        RERUD_TRY(check_count(sizeof...(Args)));
        int index = 0;
        VoidResult result;
        ((result ? (void)(result = bind(++index, args)) : (void)0), ...);
        (void)index;
        return result;
    }

    // Steps once: true when a row is available, false when done. A failed step resets the
    // statement.
    Result<bool> step();
    // Steps until done (for statements that yield no rows).
    VoidResult run();
    void reset() noexcept;
    Row row() const noexcept { return Row(stmt_); }

    // Plain reads of the current row: no check of the storage class.
    int column_count() const noexcept;
    // Column index by name, or -1.
    int column_index(std::string_view name) const noexcept;
    std::string column_name(int index) const;
    ColumnType column_type(int index) const noexcept;
    bool column_is_null(int index) const noexcept { return column_type(index) == ColumnType::Null; }
    std::int64_t column_int64(int index) const noexcept;
    double column_double(int index) const noexcept;
    // Text of the column; none for NULL. BLOBs are returned as their bytes.
    std::optional<std::string> column_text(int index) const;
    std::string_view column_text_view(int index) const noexcept;

    // Checked reads by column name, failing with "Invalid column name: {}" when the column is
    // missing and "Invalid column type for column {}: expected {}" for another storage class.
    Result<std::string> required_text(std::string_view name) const;
    Result<std::optional<std::string>> optional_text(std::string_view name) const;
    // The same reads at a column index found by name beforehand (-1: missing), for many rows
    // of one statement; `name` goes into the error texts.
    Result<std::string> required_text_at(int index, std::string_view name) const;
    Result<std::optional<std::string>> optional_text_at(int index, std::string_view name) const;
    Result<std::int64_t> required_int64(std::string_view name) const;
    Result<std::optional<double>> optional_double(std::string_view name) const;
    Result<std::optional<double>> optional_double_at(int index, std::string_view name) const;

    // Collects every row through `map` (Row -> Result<T>); the first failure ends the read.
    template <class T, class F>
    Result<std::vector<T>> collect(F&& map) {
        std::vector<T> out;
        for (;;) {
            const bool more = RERUD_TRY(step());
            if (!more) break;
            out.push_back(RERUD_TRY(map(row())));
        }
        return out;
    }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) noexcept : stmt_(stmt), db_(db) {}
    Error error(int rc) const;
    VoidResult check_count(std::size_t given) const;
    void dispose() noexcept;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    // Set for statements taken from a connection's cache: they go back there when released.
    std::weak_ptr<StatementCache> home_;
    std::string key_;
};

// One owned SQLite connection (movable; statements of its cache stay valid across a move).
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
    // A private in-memory database (tests, scratch work).
    static Result<Connection> open_memory();

    bool is_open() const noexcept { return db_ != nullptr; }
    sqlite3* handle() const noexcept { return db_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    void close() noexcept;

    VoidResult set_busy_timeout(int milliseconds);
    // Switches the database to write-ahead logging and returns the journal mode SQLite then
    // reports ("wal"; "memory" for an in-memory database). Leaving a rollback journal takes
    // the write lock by upgrading a read lock, and SQLite does that without the busy handler:
    // while another connection writes (another process creating the same new file, say), the
    // switch fails at once with "database is locked". It is tried again here until `wait` has
    // passed; only then is the busy error returned.
    Result<std::string> switch_to_wal(std::chrono::milliseconds wait);
    // Executes a text of one or more statements separated by ";"; rows they return are ignored.
    VoidResult execute_batch(std::string_view sql);
    // A fresh statement, finalized on destruction.
    Result<Statement> prepare(std::string_view sql);
    // A statement from the connection's cache of prepared statements (the 64 most recently
    // used); it goes back there, reset and with its bindings cleared, when released.
    Result<Statement> prepare_cached(std::string_view sql);

    // Prepares through the cache, binds value k to ?k (the counts must agree, as with
    // bind_all), executes once and returns the number of changed rows. A statement that
    // yields a row fails ("Execute returned results - did you mean to call query?").
    Result<std::int64_t> execute(std::string_view sql, std::span<const Value> params = {});
    Result<std::int64_t> execute(std::string_view sql, std::initializer_list<Value> params) {
        return execute(sql, std::span<const Value>(params.begin(), params.size()));
    }
    template <class... Args>
        requires(sizeof...(Args) > 0 &&
                 !(sizeof...(Args) == 1 && (std::convertible_to<const Args&, std::span<const Value>> && ...)))
    Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
        auto stmt = RERUD_TRY(prepare_cached(sql));
        RERUD_TRY(stmt.bind_all(args...));
        return finish_execute(stmt);
    }
    // First column of the first row as optional text (none for no row or NULL).
    template <class... Args>
    Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
        auto stmt = RERUD_TRY(prepare_cached(sql));
        RERUD_TRY(stmt.bind_all(args...));
        const bool row = RERUD_TRY(stmt.step());
        if (!row) return std::optional<std::string>();
        return stmt.column_text(0);
    }
    // First column of the first row as integer (none for no row or NULL).
    template <class... Args>
    Result<std::optional<std::int64_t>> query_int(std::string_view sql, const Args&... args) {
        auto stmt = RERUD_TRY(prepare_cached(sql));
        RERUD_TRY(stmt.bind_all(args...));
        const bool row = RERUD_TRY(stmt.step());
        if (!row || stmt.column_is_null(0)) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(stmt.column_int64(0));
    }

    bool is_autocommit() const noexcept;
    std::int64_t last_insert_rowid() const noexcept;
    std::int64_t changes() const noexcept;
    std::int64_t total_changes() const noexcept;
    // The error SQLite reports for the last failed call that returned `rc`.
    Error error_from(int rc) const;

private:
    Result<std::int64_t> finish_execute(Statement& stmt);

    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    std::shared_ptr<StatementCache> cache_;
};

// A second connection to the database `conn` reads, made by `open_beside`, whose read
// transaction holds the same snapshot as the one then begun on `conn`; none when that cannot be
// made sure of (or when `open_beside` gives none). `conn`'s read transaction is begun either way
// (the error is that of its BEGIN). Each of the two may then read on a thread of its own.
Result<std::optional<Connection>> begin_with_beside(Connection& conn,
                                                    const std::function<std::optional<Connection>()>& open_beside);

// The smallest and the largest rowid of a table, for reads that split it into two halves.
struct RowidRange {
    std::int64_t bottom = 0;
    std::int64_t top = 0;
    // How far top lies above bottom, worked out without a signed overflow (two rowids may lie
    // more than the largest signed integer apart).
    std::uint64_t distance() const noexcept {
        return static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(bottom);
    }
    // The last rowid of the lower half: halfway between bottom and top.
    std::int64_t middle() const noexcept { return bottom + static_cast<std::int64_t>(distance() / 2); }
};

// The rowid range of `table` (a table of the program's own schema, not outside input), each
// end read down the rowid tree once; none for an empty table.
Result<std::optional<RowidRange>> rowid_range(Connection& conn, std::string_view table);

// `count` such connections, each made by `open_beside`, all holding the snapshot then begun on
// `conn`; none when that cannot be made sure of for every one of them.
Result<std::vector<Connection>> begin_with_beside(Connection& conn, std::size_t count,
                                                  const std::function<std::optional<Connection>()>& open_beside);

// Whether a write-ahead log holding writes lies beside the database file `path` while that file
// is missing or empty. SQLite deletes such a log when it opens the file, and the log may hold
// every write since the last checkpoint (on a young database nearly all of them): it is looked
// at before anything opens or creates the file.
bool log_without_database(const std::filesystem::path& path);

// What keeps a database from being opened for writing as it stands, looked at before the open:
// the path is a link to a file no longer there (on a drive not mounted, in a folder moved away),
// at whose end SQLite would begin an empty database; or a write-ahead log or shared-memory file
// beside it that this user may not write (left by a start as root), through which SQLite would
// read the database alone and fail every write.
struct WriteObstacle {
    enum class Kind { DanglingLink, ReadOnlyFile };
    Kind kind = Kind::ReadOnlyFile;
    std::filesystem::path file;    // the link, or the file that cannot be written
    std::filesystem::path target;  // where a dangling link points
};
std::optional<WriteObstacle> write_obstacle(const std::filesystem::path& path);

// Whether SQLite opened the connection's main database for reading alone though asked to write
// (the file's mode or owner, a read-only disk): found before the first read, which would make
// journals beside the file.
bool opened_read_only(const Connection& conn);

}  // namespace rerud::sqlite
