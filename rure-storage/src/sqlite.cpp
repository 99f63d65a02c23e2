#include "rure/storage/sqlite.hpp"

#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

namespace rure::storage::sql {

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

}  // namespace

std::string error_string(int code) { return sqlite3_errstr(code); }

// ---------------------------------------------------------------- Row

int Row::column_count() const noexcept { return sqlite3_column_count(stmt_); }

ColumnType Row::type(int index) const noexcept {
    return static_cast<ColumnType>(sqlite3_column_type(stmt_, index));
}

std::string Row::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

Error Row::type_error(int index) const {
    if (index < 0 || index >= column_count()) {
        return Error{SQLITE_RANGE, fmt::format("Invalid column index: {}", index)};
    }
    return Error{SQLITE_MISMATCH,
                 fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type(index)), index,
                             column_name(index))};
}

Result<std::string> Row::text(int index) const {
    if (index < 0 || index >= column_count() || type(index) != ColumnType::Text) return unexpected(type_error(index));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return std::string(p ? p : "", static_cast<std::size_t>(n));
}

std::optional<std::string_view> Row::text_view(int index) const noexcept {
    if (index < 0 || index >= column_count() || type(index) != ColumnType::Text) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return std::string_view(p ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Row::optional_text(int index) const {
    if (index >= 0 && index < column_count() && type(index) == ColumnType::Null) return std::optional<std::string>();
    auto t = text(index);
    if (!t) return unexpected(std::move(t).error());
    return std::optional<std::string>(std::move(t).value());
}

Result<std::int64_t> Row::int64(int index) const {
    if (index < 0 || index >= column_count() || type(index) != ColumnType::Integer) return unexpected(type_error(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::int32_t> Row::int32(int index) const {
    auto v = int64(index);
    if (!v) return unexpected(std::move(v).error());
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
        return unexpected(Error{SQLITE_MISMATCH,
                                fmt::format("Integral value out of range at index {}: {}", index, *v)});
    }
    return static_cast<std::int32_t>(*v);
}

Result<std::optional<std::int32_t>> Row::optional_int32(int index) const {
    if (index >= 0 && index < column_count() && type(index) == ColumnType::Null) return std::optional<std::int32_t>();
    auto v = int32(index);
    if (!v) return unexpected(std::move(v).error());
    return std::optional<std::int32_t>(*v);
}

Result<bool> Row::flag(int index) const {
    auto v = int64(index);
    if (!v) return unexpected(std::move(v).error());
    return *v != 0;
}

Result<double> Row::real(int index) const {
    if (index < 0 || index >= column_count()) return unexpected(type_error(index));
    switch (type(index)) {
        case ColumnType::Float: return sqlite3_column_double(stmt_, index);
        case ColumnType::Integer: return static_cast<double>(sqlite3_column_int64(stmt_, index));
        default: return unexpected(type_error(index));
    }
}

Result<std::optional<double>> Row::optional_real(int index) const {
    if (index >= 0 && index < column_count() && type(index) == ColumnType::Null) return std::optional<double>();
    auto v = real(index);
    if (!v) return unexpected(std::move(v).error());
    return std::optional<double>(*v);
}

Result<Value::Blob> Row::blob(int index) const {
    if (index < 0 || index >= column_count() || type(index) != ColumnType::Blob) return unexpected(type_error(index));
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return Value::Blob(p, p + n);
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), owner_(other.owner_), cache_key_(std::move(other.cache_key_)) {
    other.stmt_ = nullptr;
    other.owner_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = other.stmt_;
        owner_ = other.owner_;
        cache_key_ = std::move(other.cache_key_);
        other.stmt_ = nullptr;
        other.owner_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
    if (!stmt_) return;
    if (owner_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        owner_->give_back(cache_key_, stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    owner_ = nullptr;
}

int Statement::parameter_count() const noexcept { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

Result<void> Statement::bind(int index, const Value& value) {
    sqlite3* db = sqlite3_db_handle(stmt_);
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                rc = sqlite3_bind_null(stmt_, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                rc = sqlite3_bind_int64(stmt_, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite3_bind_double(stmt_, index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                rc = sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                rc = sqlite3_bind_blob64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT);
            }
        },
        value.get());
    if (rc != SQLITE_OK) return unexpected(Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
    return {};
}

Result<void> Statement::bind_all(std::span<const Value> values) {
    const int needed = parameter_count();
    if (static_cast<std::size_t>(needed) != values.size()) {
        return unexpected(Error{SQLITE_RANGE, fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                                          values.size(), needed)});
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto r = bind(static_cast<int>(i) + 1, values[i]);
        if (!r) return r;
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    sqlite3* db = sqlite3_db_handle(stmt_);
    return unexpected(Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
}

void Statement::reset() noexcept {
    if (stmt_) sqlite3_reset(stmt_);
}

// ---------------------------------------------------------------- Connection

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e{db ? sqlite3_extended_errcode(db) : rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close(db);
        return unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db, path));
}

Connection::~Connection() {
    for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
}

Error Connection::error_from(int rc) const {
    if (db_ && sqlite3_errcode(db_) != SQLITE_OK) return Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
    return Error{rc, sqlite3_errstr(rc)};
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return unexpected(error_from(rc));
    return {};
}

Result<void> Connection::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error e{sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(rc)};
        sqlite3_free(message);
        return unexpected(std::move(e));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return unexpected(Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
    }
    if (!stmt) return unexpected(Error{SQLITE_MISUSE, "empty statement"});
    return Statement(stmt, nullptr, {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) {
        sqlite3_stmt* stmt = it->second;
        cache_.erase(it);
        return Statement(stmt, this, std::move(key));
    }
    auto fresh = prepare(sql);
    if (!fresh) return fresh;
    sqlite3_stmt* stmt = fresh->stmt_;
    fresh->stmt_ = nullptr;
    return Statement(stmt, this, std::move(key));
}

void Connection::give_back(const std::string& key, sqlite3_stmt* stmt) noexcept {
    if (cache_.size() >= kCacheCapacity || cache_.count(key)) {
        sqlite3_finalize(stmt);
        return;
    }
    try {
        cache_.emplace(key, stmt);
    } catch (...) {
        sqlite3_finalize(stmt);
    }
}

Result<std::int64_t> Connection::execute(std::string_view sql, std::span<const Value> params) {
    auto stmt = prepare(sql);
    if (!stmt) return unexpected(std::move(stmt).error());
    auto bound = stmt->bind_all(params);
    if (!bound) return unexpected(std::move(bound).error());
    auto row = stmt->step();
    if (!row) return unexpected(std::move(row).error());
    if (*row) return unexpected(Error{SQLITE_MISUSE, "Execute returned results - did you mean to call query?"});
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

bool Connection::is_autocommit() const noexcept { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::total_changes() const noexcept { return sqlite3_total_changes64(db_); }

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

}  // namespace rure::storage::sql
