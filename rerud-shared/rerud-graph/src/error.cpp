#include <rerud/graph/error.hpp>

#include <rerud/base/error_of.hpp>
#include <rerud/base/os_error.hpp>
#include <rerud/sqlite/sqlite.hpp>

#include <sqlite3.h>

#include <cerrno>

#include <fmt/format.h>

namespace rerud::graph {

namespace {

std::string debug_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace

bool SqliteError::is_busy_or_locked() const noexcept {
    int primary = primary_code();
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string SqliteError::to_string() const {
    if (cause) return cause->to_string();
    if (!message.empty()) return message;
    if (code != 0) return sqlite3_errstr(code);
    return "unknown SQLite error";
}

std::string SqliteError::debug() const {
    if (cause) return fmt::format("ToSqlConversionFailure({})", cause->debug());
    return fmt::format("SqliteFailure(Error {{ code: {}, extended_code: {} }}, {})", primary_code(), code,
                       debug_string(message));
}

std::string IoError::to_string() const {
    if (!message.empty()) return message;
    if (!code) return "unknown I/O error";
    return rerud::base::os_error_text(code.value());
}

namespace {
const char* error_kind_name(const std::error_code& code) {
    switch (code.value()) {
        case ENOENT: return "NotFound";
        case EACCES: case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case EINVAL: return "InvalidInput";
        case EWOULDBLOCK: return "WouldBlock";
        default: return "Other";
    }
}
}  // namespace

std::string IoError::debug() const {
    if (!message.empty()) return fmt::format("Custom {{ kind: {}, error: {} }}", error_kind_name(code), debug_string(message));
    return fmt::format("Os {{ code: {}, message: {} }}", code.value(), debug_string(code.message()));
}

GraphError GraphError::container_unavailable() { return GraphError(); }

GraphError GraphError::store_unavailable(std::string text) {
    return base::error_of(&GraphError::kind_, Kind::StoreUnavailable, &GraphError::text_, std::move(text));
}

GraphError GraphError::event_gap(std::int64_t min_seq) {
    return base::error_of(&GraphError::kind_, Kind::EventGap, &GraphError::min_seq_, min_seq);
}

GraphError GraphError::lock_timeout(std::string lock_name) {
    return base::error_of(&GraphError::kind_, Kind::LockTimeout, &GraphError::text_, std::move(lock_name));
}

GraphError GraphError::organization_not_found(std::string id) {
    return base::error_of(&GraphError::kind_, Kind::OrganizationNotFound, &GraphError::text_, std::move(id));
}

GraphError GraphError::organization_in_use(std::string id) {
    return base::error_of(&GraphError::kind_, Kind::OrganizationInUse, &GraphError::text_, std::move(id));
}

GraphError GraphError::empty_project_name() { return base::error_of(&GraphError::kind_, Kind::EmptyProjectName); }

GraphError GraphError::sqlite(SqliteError err) {
    return base::error_of(&GraphError::kind_, Kind::Sqlite, &GraphError::sqlite_, std::move(err));
}

GraphError::GraphError(const rerud::sqlite::Error& e) : GraphError(sqlite(e.code, e.message)) {}

GraphError GraphError::sqlite(int code, std::string message) { return sqlite(SqliteError{code, std::move(message), nullptr}); }

GraphError GraphError::io(IoError err) {
    return base::error_of(&GraphError::kind_, Kind::Io, &GraphError::io_, std::move(err));
}

GraphError GraphError::io_errno(int err) { return io(IoError::from_errno(err)); }

GraphError GraphError::io(std::error_code ec) { return io(IoError{ec, {}}); }

GraphError GraphError::io_message(std::error_code ec, std::string message) { return io(IoError{ec, std::move(message)}); }

GraphError GraphError::json(std::string message) {
    GraphError e;
    e.kind_ = Kind::Json;
    e.json_.message = std::move(message);
    return e;
}

std::string GraphError::to_string() const {
    switch (kind_) {
        case Kind::ContainerUnavailable: return "rerud container unavailable";
        case Kind::StoreUnavailable: return "store unavailable: " + text_;
        case Kind::EventGap: return fmt::format("event log gap: requested sequence precedes minSeq {}", min_seq_);
        case Kind::LockTimeout: return "lock timeout: " + text_;
        case Kind::OrganizationNotFound: return "organization not found: " + text_;
        case Kind::OrganizationInUse: return "organization still in use: " + text_;
        case Kind::EmptyProjectName: return "Project name must not be empty";
        case Kind::Sqlite: return "database error: " + sqlite_.to_string();
        case Kind::Io: return "I/O error: " + io_.to_string();
        case Kind::Json: return "JSON error: " + json_.message;
    }
    return "unknown graph error";
}

std::string GraphError::debug() const {
    switch (kind_) {
        case Kind::ContainerUnavailable: return "ContainerUnavailable";
        case Kind::StoreUnavailable: return "StoreUnavailable(" + debug_string(text_) + ")";
        case Kind::EventGap: return fmt::format("EventGap {{ min_seq: {} }}", min_seq_);
        case Kind::LockTimeout: return "LockTimeout(" + debug_string(text_) + ")";
        case Kind::OrganizationNotFound: return "OrganizationNotFound(" + debug_string(text_) + ")";
        case Kind::OrganizationInUse: return "OrganizationInUse { id: " + debug_string(text_) + " }";
        case Kind::EmptyProjectName: return "EmptyProjectName";
        case Kind::Sqlite: return "Sqlite(" + sqlite_.debug() + ")";
        case Kind::Io: return "Io(" + io_.debug() + ")";
        case Kind::Json: return "Json(" + debug_string(json_.message) + ")";
    }
    return "Unknown";
}

SqliteError GraphError::into_sqlite_error() && {
    SqliteError carrier;
    carrier.code = SQLITE_ERROR;
    carrier.message = to_string();
    carrier.cause = std::make_shared<const GraphError>(std::move(*this));
    return carrier;
}

std::ostream& operator<<(std::ostream& os, const GraphError& e) { return os << e.to_string(); }
std::ostream& operator<<(std::ostream& os, const SqliteError& e) { return os << e.to_string(); }

}  // namespace rerud::graph
