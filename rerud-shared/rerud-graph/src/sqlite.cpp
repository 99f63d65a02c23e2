#include <rerud/graph/sqlite.hpp>

#include <sqlite3.h>

#include <list>
#include <utility>

#include <fmt/format.h>

namespace rerud::graph::sqlite {

namespace {
constexpr std::size_t kCacheCapacity = 16;
}

// Idle prepared statements of one connection, most recently used first.
struct StatementCache {
    std::list<std::pair<std::string, sqlite3_stmt*>> idle;

    ~StatementCache() { clear(); }
    void clear() noexcept {
        for (auto& entry : idle) sqlite3_finalize(entry.second);
        idle.clear();
    }
    sqlite3_stmt* take(std::string_view sql) noexcept {
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            if (it->first == sql) {
                sqlite3_stmt* stmt = it->second;
                idle.erase(it);
                return stmt;
            }
        }
        return nullptr;
    }
    void put(std::string sql, sqlite3_stmt* stmt) noexcept {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        idle.emplace_front(std::move(sql), stmt);
        while (idle.size() > kCacheCapacity) {
            sqlite3_finalize(idle.back().second);
            idle.pop_back();
        }
    }
};

// ---- Statement ----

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

GraphError Statement::error(int rc) const {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    return GraphError::sqlite(code, std::move(message));
}

Result<Statement> Statement::prepare_on(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        int code = sqlite3_extended_errcode(db);
        if ((code & 0xff) != (rc & 0xff)) code = rc;
        return fail(GraphError::sqlite(code, sqlite3_errmsg(db)));
    }
    if (!stmt) return fail(GraphError::sqlite(SQLITE_MISUSE, "empty statement"));
    return Statement(stmt, db);
}

int Statement::parameter_count() const noexcept { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

VoidResult Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return fail(error(rc));
    return {};
}

VoidResult Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return fail(error(rc));
    return {};
}

VoidResult Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return fail(error(rc));
    return {};
}

VoidResult Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return fail(error(rc));
    return {};
}

VoidResult Statement::bind(int index, const std::optional<std::string>& text) {
    if (!text) return bind_null(index);
    return bind(index, std::string_view(*text));
}

VoidResult Statement::bind(int index, const std::optional<double>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
}

VoidResult Statement::bind(int index, const std::optional<std::int64_t>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    GraphError e = error(rc);
    sqlite3_reset(stmt_);
    return fail(std::move(e));
}

VoidResult Statement::run() {
    for (;;) {
        bool row = RERUD_TRY(step());
        if (!row) break;
    }
    return {};
}

void Statement::reset() noexcept {
    if (stmt_) sqlite3_reset(stmt_);
}

int Statement::column_count() const noexcept { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

int Statement::column_index(std::string_view name) const noexcept {
    int count = column_count();
    for (int i = 0; i < count; ++i) {
        const char* n = sqlite3_column_name(stmt_, i);
        if (n && name == n) return i;
    }
    return -1;
}

std::string Statement::column_name(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? n : "";
}

ValueType Statement::column_type(int index) const noexcept {
    return static_cast<ValueType>(sqlite3_column_type(stmt_, index));
}

std::int64_t Statement::column_int64(int index) const noexcept { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const noexcept { return sqlite3_column_double(stmt_, index); }

std::optional<std::string> Statement::column_text(int index) const {
    if (column_type(index) == ValueType::Null) return std::nullopt;
    return std::string(column_text_view(index));
}

std::string_view Statement::column_text_view(int index) const noexcept {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    if (!data) return {};
    return std::string_view(data, static_cast<std::size_t>(size));
}

namespace {
GraphError missing_column(std::string_view name) {
    return GraphError::sqlite(SQLITE_RANGE, fmt::format("Invalid column name: {}", name));
}
GraphError invalid_type(std::string_view name, std::string_view want) {
    return GraphError::sqlite(SQLITE_MISMATCH, fmt::format("Invalid column type for column {}: expected {}", name, want));
}
}  // namespace

Result<std::string> Statement::required_text(std::string_view name) const {
    int i = column_index(name);
    if (i < 0) return fail(missing_column(name));
    auto type = column_type(i);
    if (type != ValueType::Text) return fail(invalid_type(name, "text"));
    return std::string(column_text_view(i));
}

Result<std::optional<std::string>> Statement::optional_text(std::string_view name) const {
    int i = column_index(name);
    if (i < 0) return fail(missing_column(name));
    auto type = column_type(i);
    if (type == ValueType::Null) return std::optional<std::string>();
    if (type != ValueType::Text) return fail(invalid_type(name, "text"));
    return std::optional<std::string>(std::string(column_text_view(i)));
}

Result<std::int64_t> Statement::required_int64(std::string_view name) const {
    int i = column_index(name);
    if (i < 0) return fail(missing_column(name));
    if (column_type(i) != ValueType::Integer) return fail(invalid_type(name, "integer"));
    return column_int64(i);
}

Result<std::optional<double>> Statement::optional_double(std::string_view name) const {
    int i = column_index(name);
    if (i < 0) return fail(missing_column(name));
    auto type = column_type(i);
    if (type == ValueType::Null) return std::optional<double>();
    if (type != ValueType::Integer && type != ValueType::Float) return fail(invalid_type(name, "real"));
    return std::optional<double>(column_double(i));
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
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
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db ? sqlite3_extended_errcode(db) : rc;
        if (db) sqlite3_close_v2(db);
        return fail(GraphError::sqlite(code, std::move(message)));
    }
    sqlite3_extended_result_codes(db, 1);
    Connection conn;
    conn.db_ = db;
    conn.cache_ = std::make_shared<StatementCache>();
    return conn;
}

Result<Connection> Connection::open_memory() {
    return open(":memory:", kReadWrite | kCreate | kNoMutex);
}

GraphError Connection::error(int rc) const {
    if (!db_) return GraphError::sqlite(rc, sqlite3_errstr(rc));
    int code = sqlite3_extended_errcode(db_);
    if ((code & 0xff) != (rc & 0xff)) code = rc;
    return GraphError::sqlite(code, sqlite3_errmsg(db_));
}

VoidResult Connection::set_busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return fail(error(rc));
    return {};
}

VoidResult Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* errmsg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &errmsg);
    if (rc != SQLITE_OK) {
        std::string message = errmsg ? errmsg : sqlite3_errstr(rc);
        sqlite3_free(errmsg);
        int code = sqlite3_extended_errcode(db_);
        if ((code & 0xff) != (rc & 0xff)) code = rc;
        return fail(GraphError::sqlite(code, std::move(message)));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(error(rc));
    if (!stmt) return fail(GraphError::sqlite(SQLITE_MISUSE, "empty statement"));
    return Statement(stmt, db_);
}

Result<Statement> Connection::cached(std::string_view sql) {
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

std::int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

}  // namespace rerud::graph::sqlite
