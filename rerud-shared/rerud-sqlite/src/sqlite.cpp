#include <rerud/sqlite/sqlite.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <list>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace rerud::sqlite {

using rerud::base::unexpected;

namespace {

constexpr std::size_t kCacheCapacity = 64;

const char* type_name(ColumnType t) {
    switch (t) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Float: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        case ColumnType::Null: return "Null";
    }
    return "Unknown";
}

// The error of a call on `db` that returned `rc`: SQLite's extended code and message, unless
// the connection's last error is another one than the call's.
Error error_of(sqlite3* db, int rc) {
    if (!db) return Error{rc, sqlite3_errstr(rc)};
    int code = sqlite3_extended_errcode(db);
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    return Error{code, sqlite3_errmsg(db)};
}

// SQLite counts every allocation of every connection in process-wide statistics behind one
// mutex, so reads on several threads queue there for each row they copy. Nothing here reads
// those statistics or sets a heap limit, which needs them: they are switched off before the
// library initializes, on the first open. When another part of the process initialized it
// first, the call is refused and they stay on; nothing else changes.
void configure_library_once() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}

}  // namespace

std::string error_string(int code) { return sqlite3_errstr(code); }

// Idle prepared statements of one connection, most recently used first.
struct StatementCache {
    using Entry = std::pair<std::string, sqlite3_stmt*>;
    std::list<Entry> idle;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text;

    ~StatementCache() { clear(); }
    void clear() noexcept {
        for (auto& entry : idle) sqlite3_finalize(entry.second);
        by_text.clear();
        idle.clear();
    }
    sqlite3_stmt* take(std::string_view sql) noexcept {
        auto it = by_text.find(sql);
        if (it == by_text.end()) return nullptr;
        sqlite3_stmt* stmt = it->second->second;
        idle.erase(it->second);
        by_text.erase(it);
        return stmt;
    }
    void put(std::string sql, sqlite3_stmt* stmt) noexcept {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // One hash of the text per release: the entry goes in first and comes out again when
        // the same text is already waiting (only one is kept) or the index cannot take it.
        bool listed = false;
        try {
            idle.emplace_front(std::move(sql), stmt);
            listed = true;
            if (!by_text.emplace(idle.front().first, idle.begin()).second) {
                idle.pop_front();
                sqlite3_finalize(stmt);
                return;
            }
        } catch (...) {
            if (listed) idle.pop_front();
            sqlite3_finalize(stmt);
            return;
        }
        while (idle.size() > kCacheCapacity) {
            by_text.erase(idle.back().first);
            sqlite3_finalize(idle.back().second);
            idle.pop_back();
        }
    }
};

// ---------------------------------------------------------------- Row

int Row::column_count() const noexcept { return sqlite3_column_count(stmt_); }

ColumnType Row::type(int index) const noexcept { return static_cast<ColumnType>(sqlite3_column_type(stmt_, index)); }

std::string Row::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

bool Row::is(int index, ColumnType wanted) const noexcept {
    return index >= 0 && index < column_count() && type(index) == wanted;
}

Error Row::type_error(int index) const {
    if (index < 0 || index >= column_count()) return Error{SQLITE_RANGE, fmt::format("Invalid column index: {}", index)};
    return Error{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type(index)),
                                              index, column_name(index))};
}

Result<std::string> Row::text(int index) const {
    const std::optional<std::string_view> view = text_view(index);
    if (!view) return unexpected(type_error(index));
    return std::string(*view);
}

std::optional<std::string_view> Row::text_view(int index) const noexcept {
    if (!is(index, ColumnType::Text)) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return std::string_view(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Row::optional_text(int index) const {
    if (is(index, ColumnType::Null)) return std::optional<std::string>();
    return std::optional<std::string>(RERUD_TRY(text(index)));
}

Result<std::int64_t> Row::int64(int index) const {
    if (!is(index, ColumnType::Integer)) return unexpected(type_error(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::int32_t> Row::int32(int index) const {
    const std::int64_t v = RERUD_TRY(int64(index));
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return unexpected(Error{SQLITE_MISMATCH, fmt::format("Integral value out of range at index {}: {}", index, v)});
    }
    return static_cast<std::int32_t>(v);
}

Result<std::optional<std::int32_t>> Row::optional_int32(int index) const {
    if (is(index, ColumnType::Null)) return std::optional<std::int32_t>();
    return std::optional<std::int32_t>(RERUD_TRY(int32(index)));
}

Result<bool> Row::flag(int index) const { return RERUD_TRY(int64(index)) != 0; }

Result<double> Row::real(int index) const {
    if (is(index, ColumnType::Float)) return sqlite3_column_double(stmt_, index);
    if (is(index, ColumnType::Integer)) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    return unexpected(type_error(index));
}

Result<std::optional<double>> Row::optional_real(int index) const {
    if (is(index, ColumnType::Null)) return std::optional<double>();
    return std::optional<double>(RERUD_TRY(real(index)));
}

Result<Value::Blob> Row::blob(int index) const {
    if (!is(index, ColumnType::Blob)) return unexpected(type_error(index));
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return Value::Blob(p, p + n);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      home_(std::move(other.home_)),
      key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        dispose();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
        home_ = std::move(other.home_);
        key_ = std::move(other.key_);
    }
    return *this;
}

Statement::~Statement() { dispose(); }

void Statement::dispose() noexcept {
    if (!stmt_) return;
    if (auto home = home_.lock()) {
        home->put(std::move(key_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    home_.reset();
}

Error Statement::error(int rc) const { return error_of(db_, rc); }

Result<Statement> Statement::prepare_on(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return unexpected(error_of(db, rc));
    }
    if (!stmt) return unexpected(Error{SQLITE_MISUSE, "empty statement"});
    return Statement(stmt, db);
}

int Statement::parameter_count() const noexcept { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

VoidResult Statement::check_count(std::size_t given) const {
    const int needed = parameter_count();
    if (static_cast<std::size_t>(needed) == given) return {};
    return unexpected(Error{SQLITE_RANGE,
                            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed)});
}

VoidResult Statement::bind_null(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return unexpected(error(rc));
    return {};
}

VoidResult Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return unexpected(error(rc));
    return {};
}

VoidResult Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return unexpected(error(rc));
    return {};
}

VoidResult Statement::bind(int index, std::string_view text) {
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return unexpected(error(rc));
    return {};
}

VoidResult Statement::bind(int index, const Value::Blob& blob) {
    const int rc = sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return unexpected(error(rc));
    return {};
}

VoidResult Statement::bind(int index, const Value& value) {
    return std::visit(
        [&](const auto& v) -> VoidResult {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return bind_null(index);
            } else {
                return bind(index, v);
            }
        },
        value.get());
}

VoidResult Statement::bind_all(std::span<const Value> values) {
    RERUD_TRY(check_count(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) RERUD_TRY(bind(static_cast<int>(i) + 1, values[i]));
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Error e = error(rc);
    sqlite3_reset(stmt_);
    return unexpected(std::move(e));
}

VoidResult Statement::run() {
    for (;;) {
        const bool row = RERUD_TRY(step());
        if (!row) break;
    }
    return {};
}

void Statement::reset() noexcept {
    if (stmt_) sqlite3_reset(stmt_);
}

int Statement::column_count() const noexcept { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

int Statement::column_index(std::string_view name) const noexcept {
    const int count = column_count();
    for (int i = 0; i < count; ++i) {
        const char* n = sqlite3_column_name(stmt_, i);
        if (n && name == n) return i;
    }
    return -1;
}

std::string Statement::column_name(int index) const { return row().column_name(index); }

ColumnType Statement::column_type(int index) const noexcept { return row().type(index); }

std::int64_t Statement::column_int64(int index) const noexcept { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const noexcept { return sqlite3_column_double(stmt_, index); }

std::optional<std::string> Statement::column_text(int index) const {
    if (column_type(index) == ColumnType::Null) return std::nullopt;
    return std::string(column_text_view(index));
}

std::string_view Statement::column_text_view(int index) const noexcept {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    if (!data) return {};
    return std::string_view(data, static_cast<std::size_t>(size));
}

namespace {

Error missing_column(std::string_view name) { return Error{SQLITE_RANGE, fmt::format("Invalid column name: {}", name)}; }

Error invalid_type(std::string_view name, std::string_view want) {
    return Error{SQLITE_MISMATCH, fmt::format("Invalid column type for column {}: expected {}", name, want)};
}

}  // namespace

Result<std::string> Statement::required_text(std::string_view name) const { return required_text_at(column_index(name), name); }

Result<std::optional<std::string>> Statement::optional_text(std::string_view name) const {
    return optional_text_at(column_index(name), name);
}

Result<std::string> Statement::required_text_at(int i, std::string_view name) const {
    if (i < 0) return unexpected(missing_column(name));
    if (column_type(i) != ColumnType::Text) return unexpected(invalid_type(name, "text"));
    return std::string(column_text_view(i));
}

Result<std::optional<std::string>> Statement::optional_text_at(int i, std::string_view name) const {
    if (i < 0) return unexpected(missing_column(name));
    const ColumnType type = column_type(i);
    if (type == ColumnType::Null) return std::optional<std::string>();
    if (type != ColumnType::Text) return unexpected(invalid_type(name, "text"));
    return std::optional<std::string>(std::string(column_text_view(i)));
}

Result<std::int64_t> Statement::required_int64(std::string_view name) const {
    const int i = column_index(name);
    if (i < 0) return unexpected(missing_column(name));
    if (column_type(i) != ColumnType::Integer) return unexpected(invalid_type(name, "integer"));
    return column_int64(i);
}

Result<std::optional<double>> Statement::optional_double(std::string_view name) const {
    return optional_double_at(column_index(name), name);
}

Result<std::optional<double>> Statement::optional_double_at(int i, std::string_view name) const {
    if (i < 0) return unexpected(missing_column(name));
    const ColumnType type = column_type(i);
    if (type == ColumnType::Null) return std::optional<double>();
    if (type != ColumnType::Integer && type != ColumnType::Float) return unexpected(invalid_type(name, "real"));
    return std::optional<double>(column_double(i));
}

// ---------------------------------------------------------------- Connection

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
    if (cache_) {
        cache_->clear();
        cache_.reset();
    }
    if (db_) {
        // Statements still handed out keep the connection alive until they are finalized.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    configure_library_once();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e{db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        if (db) sqlite3_close_v2(db);
        return unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    Connection conn;
    conn.db_ = db;
    conn.path_ = path;
    conn.cache_ = std::make_shared<StatementCache>();
    return conn;
}

Result<Connection> Connection::open_memory() { return open(":memory:", kReadWrite | kCreate | kNoMutex); }

Error Connection::error_from(int rc) const { return error_of(db_, rc); }

VoidResult Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return unexpected(error_from(rc));
    return {};
}

Result<std::string> Connection::switch_to_wal(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto mode = [&]() -> Result<std::string> {
            auto stmt = RERUD_TRY(prepare("PRAGMA journal_mode = WAL"));
            if (!RERUD_TRY(stmt.step())) return unexpected(Error{SQLITE_DONE, "Query returned no rows"});
            return stmt.column_text(0).value_or("");
        }();
        if (mode || mode.error().primary_code() != SQLITE_BUSY) return mode;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return mode;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

VoidResult Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error e = error_from(rc);
        if (message) e.message = message;
        sqlite3_free(message);
        return unexpected(std::move(e));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) { return Statement::prepare_on(db_, sql); }

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    if (cache_) {
        if (sqlite3_stmt* stmt = cache_->take(sql)) {
            Statement s(stmt, db_);
            s.home_ = cache_;
            s.key_ = std::string(sql);
            return s;
        }
    }
    auto s = RERUD_TRY(prepare(sql));
    if (cache_) {
        s.home_ = cache_;
        s.key_ = std::string(sql);
    }
    return s;
}

Result<std::int64_t> Connection::finish_execute(Statement& stmt) {
    const bool row = RERUD_TRY(stmt.step());
    if (row) return unexpected(Error{SQLITE_MISUSE, "Execute returned results - did you mean to call query?"});
    return changes();
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::span<const Value> params) {
    auto stmt = RERUD_TRY(prepare_cached(sql));
    RERUD_TRY(stmt.bind_all(params));
    return finish_execute(stmt);
}

bool Connection::is_autocommit() const noexcept { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const noexcept { return sqlite3_total_changes64(db_); }

namespace {

// Whether the path a connection opened still names the file it reads (a file renamed over it,
// or deleted and made anew, is another one).
bool still_at_its_path(Connection& conn) {
    int moved = 0;
    return sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved == 0;
}

}  // namespace

// A connection's data_version changes when one of its read transactions finds a commit that
// another connection made since its last. The same value before the other connections'
// snapshots were taken and after `conn`'s began means that nothing was committed in between,
// so all read the same snapshot. The same page count on all, and the path naming the file each
// reads once all have begun, tell that all read the same file: the others are opened on the
// path, `conn` perhaps long before it was replaced.
Result<std::vector<Connection>> begin_with_beside(Connection& conn, std::size_t count,
                                                  const std::function<std::optional<Connection>()>& open_beside) {
    const auto before = conn.query_int("PRAGMA data_version");
    std::vector<Connection> beside;
    std::optional<std::int64_t> pages;
    const auto abandon = [&] {
        for (Connection& other : beside) (void)other.execute_batch("ROLLBACK");
        beside.clear();
    };
    if (before && *before) {
        while (beside.size() < count) {
            auto opened = open_beside();
            if (!opened || !opened->execute_batch("BEGIN")) break;
            const auto counted = opened->query_int("PRAGMA page_count");
            if (!counted || !*counted || (pages && **counted != *pages)) {
                (void)opened->execute_batch("ROLLBACK");
                break;
            }
            pages = **counted;
            beside.push_back(std::move(*opened));
        }
        // All of them or none.
        if (beside.size() < count || !pages) abandon();
    }
    RERUD_TRY(conn.execute_batch("BEGIN"));
    if (!beside.empty()) {
        const auto after = conn.query_int("PRAGMA data_version");
        const auto counted = conn.query_int("PRAGMA page_count");
        const bool same = after && *after && **after == **before && counted && *counted && **counted == *pages &&
                          still_at_its_path(conn) && std::all_of(beside.begin(), beside.end(), still_at_its_path);
        if (!same) abandon();
    }
    return beside;
}

Result<std::optional<RowidRange>> rowid_range(Connection& conn, std::string_view table) {
    // Two statements: SQLite reads min() or max() alone from the end of the tree, both together
    // only by a scan.
    const auto bottom = RERUD_TRY(conn.query_int(fmt::format("SELECT min(rowid) FROM {}", table)));
    const auto top = RERUD_TRY(conn.query_int(fmt::format("SELECT max(rowid) FROM {}", table)));
    if (!bottom || !top) return std::optional<RowidRange>();
    return std::optional<RowidRange>(RowidRange{*bottom, *top});
}

bool log_without_database(const std::filesystem::path& path) {
    // A log is a 32-byte header and its frames. It is looked at before the database file: a
    // database being created has its first page before its log holds a write, so a log found
    // holding writes means the file had its page by then.
    constexpr std::uintmax_t kLogHeaderBytes = 32;
    std::filesystem::path log = path;
    log += "-wal";
    std::error_code ec;
    const std::uintmax_t log_bytes = std::filesystem::file_size(log, ec);
    if (ec || log_bytes <= kLogHeaderBytes) return false;
    const std::uintmax_t database_bytes = std::filesystem::file_size(path, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory;
    return database_bytes == 0;
}

std::optional<WriteObstacle> write_obstacle(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) && !std::filesystem::exists(path, ec) &&
        !ec) {
        return WriteObstacle{WriteObstacle::Kind::DanglingLink, path, std::filesystem::read_symlink(path, ec)};
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path journal = path;
        journal += suffix;
        if (::faccessat(AT_FDCWD, journal.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
            return WriteObstacle{WriteObstacle::Kind::ReadOnlyFile, journal, {}};
        }
    }
    return std::nullopt;
}

bool opened_read_only(const Connection& conn) { return sqlite3_db_readonly(conn.handle(), "main") == 1; }

Result<std::optional<Connection>> begin_with_beside(Connection& conn,
                                                    const std::function<std::optional<Connection>()>& open_beside) {
    auto beside = RERUD_TRY(begin_with_beside(conn, 1, open_beside));
    if (beside.empty()) return std::optional<Connection>();
    return std::optional<Connection>(std::move(beside.front()));
}

}  // namespace rerud::sqlite
