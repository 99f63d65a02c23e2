// Booking entries received from the phone companion.
#include <rure/storage/remote_entries.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <rure/core/ids.hpp>
#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/calendar.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/entry_ops.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/validation.hpp>
#include <rure/storage/write_ops.hpp>

#include "entry_util.hpp"
#include "stored_instants.hpp"

namespace rure::storage {

using core::time::format_db_timestamp;
using core::time::truncate_to_millis;
using rerud::base::unexpected;

namespace remote {

std::pair<std::string, std::optional<std::string>> description_and_notes(std::string_view note,
                                                                         const std::optional<std::string>& fallback) {
    // Blank lines around the note go first: its first line with text is the description.
    const std::string_view trimmed = core::text::trim(note);
    std::string description;
    std::optional<std::string> notes;
    if (const auto lf = trimmed.find('\n'); lf != std::string_view::npos) {
        description = std::string(core::text::trim(trimmed.substr(0, lf)));
        const std::string_view rest = core::text::trim(trimmed.substr(lf + 1));
        if (!rest.empty()) notes = std::string(rest);
    } else {
        description = std::string(trimmed);
    }
    if (description.empty()) {
        const std::string_view name = fallback ? core::text::trim(*fallback) : std::string_view{};
        description = name.empty() ? std::string("Rozad Azozar") : std::string(name);
    }
    return {std::move(description), std::move(notes)};
}

std::string booking_id(const std::array<std::uint8_t, 16>& u) {
    return fmt::format(
        "remote-{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
}

StoreResult<RemoteBookingOutcome> book_received_entry(const Store& store, const RemoteTimeEntry& received,
                                                      UtcDateTime now) {
    const UtcDateTime cut = truncate_to_millis(now);
    const std::int64_t reference = cut.unix_seconds();
    const std::string id = booking_id(received.uuid);
    // Saturating: a phone value near the range limits must not overflow the comparison.
    const std::int64_t limit = reference > INT64_MAX - 300 ? INT64_MAX : reference + 300;
    if (received.start > limit || received.end > limit) {
        return unexpected(StoreError::validation(ValidationError::Kind::StartTimeInFuture));
    }
    const auto start = UtcDateTime::from_unix(std::min(received.start, reference), 0);
    const auto end = UtcDateTime::from_unix(std::min(received.end, reference), 0);
    if (!start || !end || !(*start < *end)) {
        return unexpected(StoreError::validation(ValidationError::Kind::InvalidTimeRange));
    }
    if (end->unix_seconds() - start->unix_seconds() > 86400) {
        return unexpected(StoreError::validation(ValidationError::Kind::DurationTooLong));
    }
    return store.add_remote_entry(id, received, *start, *end, cut);
}

}  // namespace remote

namespace ops {

StoreResult<RemoteBookingOutcome> add_remote_entry(sql::Connection& conn, std::string_view entry_id,
                                                   const RemoteTimeEntry& item, UtcDateTime start, UtcDateTime end,
                                                   const core::calc::calendar::LocalCalendar& cal, UtcDateTime now) {
    if (auto existing = RERUD_TRY(rows::select_entry(conn, entry_id))) {
        return RemoteBookingOutcome{std::move(*existing), RemoteAlreadyBooked{}, {}};
    }
    std::optional<Project> project;
    std::optional<Client> client;
    if (item.project_id && !item.project_id->empty()) {
        auto p = RERUD_TRY(rows::select_project(conn, *item.project_id));
        if (p && p->is_active && p->client_id) {
            auto c = RERUD_TRY(rows::select_client(conn, *p->client_id));
            if (c && c->is_active) {
                project = std::move(p);
                client = std::move(c);
            }
        }
    }
    const std::optional<std::string> fallback = (project && project->name) ? project->name : item.project_name;
    auto [description, notes] = remote::description_and_notes(item.note, fallback);

    TimeEntry e;
    e.id = std::string(entry_id);
    e.entry_description = std::move(description);
    e.notes = std::move(notes);
    e.start_time = start;
    e.end_time = end;
    e.duration = calendar::local_minutes_between(start, end, cal);
    e.is_running = false;
    e.is_manual = true;
    e.billable = false;
    e.created_at = now;
    e.updated_at = now;
    RERUD_TRY(db::validate_entry_years(e));

    if (!project) {
        RERUD_TRY(rows::upsert_entry(conn, e));
        RemoteBookingOutcome out{e, RemoteUnassigned{item.project_name}, {}};
        out.triggers.push_back(
            WebhookTrigger{EntryWithRelations{std::move(e), std::nullopt, std::nullopt}, WebhookEvent::time_entry_created});
        return out;
    }
    static const std::string overlap_text = "SELECT COUNT(*) FROM time_entry WHERE project_id = ?1 AND (" +
                                            instants::after("end_time", 3, 5) +
                                            " OR (end_time IS NULL AND is_running = 1)) AND " +
                                            instants::start_before(2, 4, 6);
    const auto overlapping = RERUD_TRY(rows::query_i64(
        conn, overlap_text,
        {sql::Value(project->id), sql::Value(format_db_timestamp(end)), sql::Value(format_db_timestamp(start)),
         instants::day_text(end, 2), instants::day_text(start, -1),
         instants::day_text(end, -1)}));
    e.client_id = client->id;
    e.project_id = project->id;
    e.billable = project->billable_default && !core::is_internal_id(client->id);
    RERUD_TRY(rows::upsert_entry(conn, e));
    RemoteBookingOutcome out{e, RemoteAssigned{overlapping > 0}, {}};
    out.triggers.push_back(
        WebhookTrigger{EntryWithRelations{std::move(e), std::move(client), std::move(project)}, WebhookEvent::time_entry_created});
    return out;
}

}  // namespace ops

StoreResult<RemoteBookingOutcome> Store::add_remote_entry(std::string_view entry_id, const RemoteTimeEntry& item,
                                                          UtcDateTime start, UtcDateTime end, UtcDateTime now) const {
    const core::calc::calendar::LocalCalendar cal = calendar();
    return run_write<RemoteBookingOutcome>(
        *this, "add_remote_entry", WriteScope::SuiteBound, db::table_set({StoreTable::TimeEntry}),
        [&](sql::Connection& conn) { return ops::add_remote_entry(conn, entry_id, item, start, end, cal, now); });
}

}  // namespace rure::storage
