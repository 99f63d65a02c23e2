// How graph failures reach the sync's callers: as a host failure (text and whether retrying
// unchanged can succeed) or as the failure of a graph event.
#pragma once

#include <optional>
#include <string>

#include <rerud/graph/error.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync {

// A writer lock that was not free in time, a busy database, or a failure of the machine
// (a file error, or a database failure of the kinds `sqlite_failure_is_transient` names):
// worth retrying as is. A graph error raised inside a write transaction is judged by itself.
inline bool is_transient(const ::rerud::graph::GraphError& e) {
    using Kind = ::rerud::graph::GraphError::Kind;
    if (e.is(Kind::LockTimeout) || e.is(Kind::Io)) return true;
    if (!e.is(Kind::Sqlite)) return false;
    const ::rerud::graph::SqliteError& sqlite = e.sqlite_error();
    if (sqlite.cause) return is_transient(*sqlite.cause);
    return sqlite_failure_is_transient(sqlite.code);
}

inline HostFailure graph_failure(const ::rerud::graph::GraphError& e) { return HostFailure{e.to_string(), is_transient(e)}; }

inline EventFailure event_failure(const ::rerud::graph::GraphError& e) { return EventFailure{e.to_string(), is_transient(e)}; }

inline bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace rure::rerud::sync
