// The desktop surface's reading of its own snapshot from the "rure://snapshot" event: the
// strict decoder of the whole record. A payload that does not decode is logged as "snapshot
// event not readable: {}" and ignored, so the surface keeps acting on its last snapshot.
#pragma once

#include <optional>
#include <string_view>

#include <rure/app/ipc/views/snapshot.hpp>

namespace rure::app::snapshot {

std::optional<ipc::AppSnapshot> read_snapshot_event(std::string_view payload);

}  // namespace rure::app::snapshot
