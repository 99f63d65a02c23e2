// Inputs and results of the store's timer and time-entry writes, of the bookings of entries
// received from the phone, and of the recovery of running timers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <rure/storage/error.hpp>
#include <rure/storage/records.hpp>

namespace rure::storage {

// ---- timers

// Value of both timer starts.
struct StartTimerResult {
    TimeEntry entry;                       // the new running entry as saved
    std::vector<TimeEntry> stopped;        // entries this start stopped, latest start first
    std::vector<WebhookTrigger> triggers;  // one: time_entry_started
};

// An entry as saved, with the webhook triggers of its write.
struct EntryWithEvents {
    TimeEntry entry;
    std::vector<WebhookTrigger> triggers;
};

// The end a stop of a running timer gives the entry as its write read it; none leaves the
// entry as it is. Called inside the write: it must not touch the store.
using RunningStopEnd = std::function<std::optional<UtcDateTime>(const TimeEntry&)>;

// Whether an entry read inside a write is still as the caller last left it; one that is not is
// left as it is. Called inside the write: it must not touch the store.
using EntryCheck = std::function<bool(const TimeEntry&)>;

// Value of `stop_running_timer`.
struct RunningStop {
    // The entry as stopped; none when it is missing, no longer runs or was left as it is.
    std::optional<EntryWithEvents> stopped;
    // The entry could not be read; nothing was written.
    std::optional<StoreError> read_error;
};

// The edit of a running timer ("description", "projectId", "startTime").
struct RunningEntryUpdate {
    std::optional<std::string> description;
    std::optional<std::string> project_id;
    std::optional<UtcDateTime> start_time;
};

// A partial edit applied by finalize_entry; an absent member keeps the stored value.
struct EntryEdit {
    std::optional<std::string> project_id;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<UtcDateTime> start;
    std::optional<UtcDateTime> end;
    std::optional<bool> billable;
};

struct FinalizedEntry {
    TimeEntry entry;
    std::vector<WebhookTrigger> triggers;           // one: time_entry_updated
    std::optional<std::string> engagement_id;       // kg_engagement_id of the project the edit named
    bool project_set = false;                       // the edit named a project
};

// ---- entry edits and additions

// The entry editor's input ("clientId", "projectId", "description", "notes", "startTime",
// "endTime", "billable", "unlockInvoiced").
struct EntryUpdate {
    std::string client_id;
    std::string project_id;
    std::string description;
    std::optional<std::string> notes;
    UtcDateTime start_time;
    UtcDateTime end_time;
    bool billable = true;
    bool unlock_invoiced = false;
};

// A finished entry typed in by hand.
struct ManualEntryInput {
    std::string client_id;
    std::string project_id;
    std::string description;
    UtcDateTime start_time;
    UtcDateTime end_time;
    std::optional<std::string> notes;
    std::optional<bool> billable;  // absent: the project's default
};

struct AssignedEntry {
    TimeEntry entry;
    std::optional<std::string> engagement_id;  // the project's kg_engagement_id
    std::vector<WebhookTrigger> triggers;      // time_entry_created when announced, else none
};

struct ImportedEntry {
    TimeEntry entry;     // the entry stored under the import's id
    bool created = false;
    std::vector<WebhookTrigger> triggers;  // time_entry_created when created
};

struct DeletedProjectEntries {
    std::vector<std::string> ids;          // as stored, in query order
    std::vector<WebhookTrigger> triggers;  // time_entry_deleted, same order
};

// ---- entries from the phone companion

// An entry as the phone sends it; the fields the store reads.
struct RemoteTimeEntry {
    std::array<std::uint8_t, 16> uuid{};
    std::int64_t start = 0;  // Unix seconds
    std::int64_t end = 0;    // Unix seconds
    std::string note;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
};

struct RemoteUnassigned {
    std::optional<std::string> project_name;  // as the phone sent it
    bool operator==(const RemoteUnassigned&) const = default;
};
struct RemoteAssigned {
    bool overlaps = false;  // another entry of the project overlaps the new one
    bool operator==(const RemoteAssigned&) const = default;
};
struct RemoteAlreadyBooked {
    bool operator==(const RemoteAlreadyBooked&) const = default;
};
using RemoteBookingStatus = std::variant<RemoteUnassigned, RemoteAssigned, RemoteAlreadyBooked>;

struct RemoteBookingOutcome {
    TimeEntry entry;  // as booked now, or as stored before
    RemoteBookingStatus status;
    std::vector<WebhookTrigger> triggers;  // one time_entry_created when booked, else none
};

// ---- recovery of running timers

struct RecoveryOrphan {
    std::string entry_id;
    UtcDateTime start_time;
    std::optional<UtcDateTime> last_heartbeat;
    bool operator==(const RecoveryOrphan&) const = default;
};

struct RunningTimerScan {
    std::vector<TimeEntry> healthy;
    std::vector<RecoveryOrphan> orphans;
};

struct IdleRecoveryItem {
    std::string entry_id;
    UtcDateTime start_time;
    bool operator==(const IdleRecoveryItem&) const = default;
};

struct TimerFailure {
    std::string entry_id;
    std::string message;  // the store error's text
    std::string key;      // the text key naming the failed step
    bool operator==(const TimerFailure&) const = default;
};

struct TimerBatchOutcome {
    std::vector<WebhookTrigger> triggers;
    std::vector<TimerFailure> failures;
};

struct RecoveryResolution {
    TimerBatchOutcome outcome;
    std::vector<TimeEntry> running;  // running again after the answer, by start
};

struct OrphanStop {
    std::vector<RecoveryOrphan> orphans;
    TimerBatchOutcome outcome;
};

struct IdleStop {
    std::string id;
    std::vector<IdleRecoveryItem> items;
    UtcDateTime idle_start;
    std::vector<TimeEntry> kept;
    TimerBatchOutcome outcome;
};

enum class RecoveryChoice : std::uint8_t { resume = 0, stopAtHeartbeat = 1, discard = 2 };
enum class IdleRecoveryChoice : std::uint8_t { asBreak = 0, keep = 1, discardStop = 2 };

// The failure keys of the timer batches.
namespace timer_keys {
inline constexpr const char* kSaveFailed = "timer.error.saveFailed";
inline constexpr const char* kResumeFailed = "timer.error.resumeFailed";
inline constexpr const char* kDiscardFailed = "timer.error.discardFailed";
inline constexpr const char* kRestartFailed = "timer.error.restartFailed";
}  // namespace timer_keys

}  // namespace rure::storage
