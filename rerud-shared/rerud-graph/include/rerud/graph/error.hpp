// The one error type of the graph library. Every graph operation that can fail returns it
// as the error value of an expected; nothing is thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include <rerud/base/expected.hpp>

namespace rerud::sqlite {
struct Error;
}

namespace rerud::graph {

class GraphError;

// A failure of the SQLite layer. `code` is SQLite's extended result code (0 when the error
// did not come from SQLite itself, e.g. a column conversion). When `cause` is set the error
// carries a graph error raised inside a transaction body and shows that error's text.
struct SqliteError {
    int code = 0;
    std::string message;
    std::shared_ptr<const GraphError> cause;

    // Primary result code (code & 0xff).
    int primary_code() const noexcept { return code & 0xff; }
    bool is_busy_or_locked() const noexcept;
    std::string to_string() const;
    std::string debug() const;
};

// An operating-system I/O failure.
struct IoError {
    std::error_code code{};
    // A custom text (an error made from a kind and a message); shown alone when not empty.
    std::string message{};
    std::string to_string() const;  // the message, else the system's own text ("File exists")
    std::string debug() const;
    static IoError from_errno(int err) { return IoError{std::error_code(err, std::generic_category()), {}}; }
    static IoError custom(int err, std::string text) {
        return IoError{std::error_code(err, std::generic_category()), std::move(text)};
    }
};

// A JSON reading or writing failure.
struct JsonError {
    std::string message;
};

class GraphError {
public:
    enum class Kind : std::uint8_t {
        ContainerUnavailable = 0,
        StoreUnavailable = 1,
        EventGap = 2,
        LockTimeout = 3,
        OrganizationNotFound = 4,
        OrganizationInUse = 5,
        EmptyProjectName = 6,
        Sqlite = 7,
        Io = 8,
        Json = 9,
    };

    GraphError() = default;  // ContainerUnavailable
    // A failure of the SQLite layer as the graph's Sqlite error (same code and message).
    // Implicit, so that the layer's errors pass through RERUD_TRY in the graph's functions.
    GraphError(const rerud::sqlite::Error& e);

    static GraphError container_unavailable();
    static GraphError store_unavailable(std::string text);
    static GraphError event_gap(std::int64_t min_seq);
    static GraphError lock_timeout(std::string lock_name);
    static GraphError organization_not_found(std::string id);
    static GraphError organization_in_use(std::string id);
    static GraphError empty_project_name();
    static GraphError sqlite(SqliteError e);
    static GraphError sqlite(int code, std::string message);
    static GraphError io(IoError e);
    static GraphError io_errno(int err);
    static GraphError io(std::error_code ec);
    static GraphError io_message(std::error_code ec, std::string message);
    static GraphError json(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The text payload of StoreUnavailable, LockTimeout, OrganizationNotFound, OrganizationInUse.
    const std::string& text() const noexcept { return text_; }
    std::int64_t min_seq() const noexcept { return min_seq_; }
    const SqliteError& sqlite_error() const noexcept { return sqlite_; }
    const IoError& io_error() const noexcept { return io_; }
    const JsonError& json_error() const noexcept { return json_; }

    bool is(Kind k) const noexcept { return kind_ == k; }
    // StoreUnavailable carrying exactly `text`.
    bool is_store_unavailable(const std::string& text) const { return kind_ == Kind::StoreUnavailable && text_ == text; }
    // A Sqlite error whose primary code is SQLITE_BUSY or SQLITE_LOCKED.
    bool is_busy_or_locked() const noexcept { return kind_ == Kind::Sqlite && sqlite_.is_busy_or_locked(); }

    // Display text, e.g. "lock timeout: core.oslock".
    std::string to_string() const;
    // Debug form, e.g. EventGap { min_seq: 100 } or LockTimeout("core.oslock").
    std::string debug() const;

    // Moves the error into a SQLite-layer error that carries it as its cause; the carrier
    // shows this error's display text. A transaction body of the app store returns it so
    // the store's write frame rolls back.
    SqliteError into_sqlite_error() &&;

private:
    Kind kind_ = Kind::ContainerUnavailable;
    std::string text_;
    std::int64_t min_seq_ = 0;
    SqliteError sqlite_;
    IoError io_;
    JsonError json_;
};

std::ostream& operator<<(std::ostream& os, const GraphError& e);
std::ostream& operator<<(std::ostream& os, const SqliteError& e);

template <class T>
using Result = rerud::base::expected<T, GraphError>;
using VoidResult = rerud::base::expected<void, GraphError>;

inline rerud::base::unexpected<GraphError> fail(GraphError e) { return rerud::base::unexpected<GraphError>(std::move(e)); }

// User-facing refusal texts of the graph library (carried by StoreUnavailable).
namespace texts {
inline constexpr const char* kDeletedSuiteWide =
    "Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die Ansicht aktualisieren.";
inline constexpr const char* kEntryNotFound = "Der Kunde oder das Projekt wurde nicht gefunden.";
inline constexpr const char* kInvalidCatalogState = "Ungültiger Katalogstatus.";
inline constexpr const char* kCatalogUnavailable = "Katalog nicht verfügbar.";
inline constexpr const char* kCatalogSourceUnavailable = "Katalog-Datenquelle nicht verfügbar.";
inline constexpr const char* kInvalidDataPath = "Ungültiger Datenpfad.";
inline constexpr const char* kNoWriterLock = "MigrationLock: no writer lock configured";
inline constexpr const char* kLogWithoutDatabase =
    "database file missing or empty beside a write-ahead log holding writes";
inline constexpr const char* kReadOnlyDatabase = "database file {} can only be read, not written";
inline constexpr const char* kDanglingDatabaseLink = "database file {} is a link to {}, which does not exist";
inline constexpr const char* kNotADatabaseFile = "database file {} is not a regular file";
inline constexpr const char* kCorePoisoned = "core connection poisoned";
inline constexpr const char* kProjectionPoisoned = "projection connection poisoned";
}  // namespace texts

}  // namespace rerud::graph
