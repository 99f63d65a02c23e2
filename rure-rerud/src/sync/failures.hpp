// How graph failures reach the sync's callers: as a host failure (text and whether retrying
// unchanged can succeed) or as the failure of a graph event.
#pragma once

#include <optional>
#include <string>

#include <rerud/graph/error.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync {

// A writer lock that was not free in time, or a busy database: worth retrying as is.
inline bool is_transient(const ::rerud::graph::GraphError& e) {
    return e.is(::rerud::graph::GraphError::Kind::LockTimeout) || e.is_busy_or_locked();
}

inline HostFailure graph_failure(const ::rerud::graph::GraphError& e) { return HostFailure{e.to_string(), is_transient(e)}; }

inline EventFailure event_failure(const ::rerud::graph::GraphError& e) { return EventFailure{e.to_string(), is_transient(e)}; }

inline bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace rure::rerud::sync
