#include "rure/storage/validation.hpp"

#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/rows.hpp>

#include "stored_instants.hpp"

namespace rure::storage::db {

using rerud::base::unexpected;
using core::time::format_db_timestamp;

namespace {

constexpr std::size_t kNameLimit = 100;

StoreError validation(ValidationError::Kind kind) { return StoreError::validation(kind); }

StoreResult<void> validate_name_shape(std::string_view name, const char* label) {
    if (core::text::trim(name).empty()) return unexpected(StoreError(ValidationError::missing_field(label)));
    if (core::text::char_count(name) > kNameLimit) {
        return unexpected(StoreError(ValidationError::field_too_long(label, static_cast<std::int64_t>(kNameLimit))));
    }
    return {};
}

}  // namespace

StoreResult<bool> name_taken(sql::Connection& conn, std::string_view statement, std::span<const sql::Value> params,
                             std::string_view name, std::optional<std::string_view> excluded_id) {
    const std::string wanted = core::text::to_lower(name);
    auto stmt = RERUD_TRY(lift(conn.prepare(statement)));
    RERUD_TRY(lift(stmt.bind_all(params)));
    bool taken = false;
    for (;;) {
        const bool more = RERUD_TRY(lift(stmt.step()));
        if (!more) return taken;
        const sql::Row row = stmt.row();
        // A name or id another program wrote as something other than text (a blob) is passed
        // over as a missing one: the lists pass over such a row, so it is no name the user
        // could see taken, and it must not refuse every new name.
        const std::optional<std::string_view> other = row.text_view(1);
        if (excluded_id) {
            const std::optional<std::string_view> id = row.text_view(0);
            if (id && core::text::eq_ascii_ignore_case(*id, *excluded_id)) {
                // The record keeps the name it has: a clash a peer stored is not this edit's.
                if (other && *other == name) return false;
                continue;
            }
        }
        if (other && core::text::to_lower(*other) == wanted) taken = true;
    }
}

StoreResult<void> validate_client_name(sql::Connection& conn, std::string_view name,
                                       std::optional<std::string_view> excluded_id) {
    RERUD_TRY(validate_name_shape(name, "Client name"));
    if (RERUD_TRY(name_taken(conn, "SELECT id, name FROM client", {}, name, excluded_id))) {
        return unexpected(validation(ValidationError::Kind::DuplicateClientName));
    }
    return {};
}

StoreResult<void> validate_project_name(sql::Connection& conn, std::string_view name, std::string_view client_id,
                                        std::optional<std::string_view> excluded_id) {
    RERUD_TRY(validate_name_shape(name, "Project name"));
    if (client_id.empty()) return unexpected(StoreError(ValidationError::missing_field("Client ID")));
    if (RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM client WHERE id = ?1", {sql::Value(client_id)})) == 0) {
        return unexpected(validation(ValidationError::Kind::ClientNotFound));
    }
    const sql::Value param(client_id);
    if (RERUD_TRY(name_taken(conn, "SELECT id, name FROM project WHERE client_id = ?1", std::span(&param, 1), name,
                             excluded_id))) {
        return unexpected(validation(ValidationError::Kind::DuplicateProjectName));
    }
    return {};
}

StoreResult<void> validate_client_and_project(sql::Connection& conn, std::string_view client_id,
                                              std::string_view project_id) {
    if (RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM client WHERE id = ?1", {sql::Value(client_id)})) == 0) {
        return unexpected(validation(ValidationError::Kind::ClientNotFound));
    }
    if (RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM project WHERE id = ?1", {sql::Value(project_id)})) ==
        0) {
        return unexpected(validation(ValidationError::Kind::ProjectNotFound));
    }
    if (RERUD_TRY(rows::query_i64(conn, "SELECT COUNT(*) FROM project WHERE id = ?1 AND client_id = ?2",
                                  {sql::Value(project_id), sql::Value(client_id)})) == 0) {
        return unexpected(validation(ValidationError::Kind::ProjectDoesNotBelongToClient));
    }
    return {};
}

StoreResult<void> validate_entry_refs(sql::Connection& conn, std::string_view client_id, std::string_view project_id,
                                      std::string_view description) {
    if (client_id.empty()) return unexpected(StoreError(ValidationError::missing_field("Client ID")));
    if (project_id.empty()) return unexpected(StoreError(ValidationError::missing_field("Project ID")));
    if (core::text::trim(description).empty()) {
        return unexpected(StoreError(ValidationError::missing_field("Description")));
    }
    return validate_client_and_project(conn, client_id, project_id);
}

StoreResult<void> validate_manual_entry(sql::Connection& conn, std::string_view client_id, std::string_view project_id,
                                        std::string_view description, UtcDateTime start, UtcDateTime end,
                                        UtcDateTime now) {
    RERUD_TRY(validate_entry_refs(conn, client_id, project_id, description));
    if (!(start < end)) return unexpected(validation(ValidationError::Kind::InvalidTimeRange));
    const std::int64_t millis = end.unix_millis() - start.unix_millis();
    if (static_cast<double>(millis) / 1000.0 > 86400.0) {
        return unexpected(validation(ValidationError::Kind::DurationTooLong));
    }
    if (start > now) return unexpected(validation(ValidationError::Kind::StartTimeInFuture));
    return count_overlapping_entries(conn, project_id, start, end);
}

StoreResult<void> validate_entry_years(const TimeEntry& entry) {
    for (const std::optional<UtcDateTime>& t : {entry.start_time, entry.end_time}) {
        if (t && !core::time::in_rfc3339_years(*t)) {
            return unexpected(
                StoreError(TimeEntryError::validation_failed("Start and end times must lie in the years 0001 to 9999")));
        }
    }
    return {};
}

StoreResult<void> count_overlapping_entries(sql::Connection& conn, std::string_view project_id, UtcDateTime start,
                                            UtcDateTime end) {
    static const std::string text = "SELECT COUNT(*) FROM time_entry WHERE project_id = ?1 AND " +
                                    instants::after("end_time", 3, 5) + " AND " + instants::start_before(2, 4, 6);
    const auto count = RERUD_TRY(rows::query_i64(
        conn, text,
        {sql::Value(project_id), sql::Value(format_db_timestamp(end)), sql::Value(format_db_timestamp(start)),
         instants::day_text(end, 2), instants::day_text(start, -1),
         instants::day_text(end, -1)}));
    if (count > 0) return unexpected(validation(ValidationError::Kind::OverlappingTimeEntries));
    return {};
}

}  // namespace rure::storage::db
