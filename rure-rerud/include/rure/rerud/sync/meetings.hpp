// Meetings of the meetings app as time entries: the entry a "meeting.completed" payload
// describes, and the `for` edge of an entry moved to another project.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <optional>
#include <string>
#include <string_view>

#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync::meetings {

// The entry a finished meeting becomes.
struct MeetingEntry {
    std::string title;  // the payload's non-empty "title", else "Meeting"
    UtcDateTime start;  // "start", else the handling time
    UtcDateTime end;    // "end", else start + "durationSeconds", else start; within start .. start + 24 h
};

// Reads "title", "start", "end" and "durationSeconds"; a payload that is not a JSON object
// gives the defaults. Times are RFC 3339 texts with offset or Unix seconds.
MeetingEntry meeting_entry(std::string_view payload_json, UtcDateTime now);

// Re-points the entry's `for` edge to the engagement (none: removes it) after the entry
// moved to another project, and appends "timeentry.assigned". Failures are logged.
void align_for_edges(SuiteSync& sync, std::string_view entry_id, const std::optional<std::string>& engagement_id);

}  // namespace rure::rerud::sync::meetings
