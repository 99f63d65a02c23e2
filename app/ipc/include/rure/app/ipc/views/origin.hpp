// Where an entry came from, as the unassigned list and the listed entries show it. One rule:
// an id "riri-<meeting id>" is a meeting of the sibling meetings app; otherwise an entry with
// a project, or one that is not manual, is "manual" or "timer" by its manual flag; a manual
// entry without project is "backfill" when its id reads as a UUID and "import" when not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/model.hpp>

namespace rure::app::ipc {

inline constexpr std::string_view kRiriIdPrefix = "riri-";

struct EntryOrigin {
    EntrySource source = EntrySource::timer;
    std::optional<std::string> riri_meeting_uuid;  // only for "riri"
    bool operator==(const EntryOrigin&) const = default;
};

EntryOrigin entry_origin(const core::TimeEntry& entry);

// A UUID in its hyphenated, braced ("{…}"), plain (32 digits) or URN ("urn:uuid:…") form,
// hexadecimal digits in either case.
bool reads_as_uuid(std::string_view text) noexcept;

}  // namespace rure::app::ipc
