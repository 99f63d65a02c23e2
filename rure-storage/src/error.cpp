#include "rure/storage/error.hpp"

#include <fmt/format.h>

namespace rure::storage {

std::string TimeEntryError::text() const {
    switch (kind) {
        case Kind::NotFound: return "Time entry not found";
        case Kind::InvalidDuration: return "Invalid duration";
        case Kind::OverlappingEntries: return "Overlapping time entries";
        case Kind::ClientOrProjectNotFound: return "Client or project not found";
        case Kind::ValidationFailed: return fmt::format("Validation failed: {}", message);
    }
    return {};
}

std::string ClientError::text() const {
    switch (kind) {
        case Kind::NotFound: return "Client not found";
        case Kind::HasActiveProjects: return "Cannot delete client with active projects";
        case Kind::HasTimeEntries: return "Cannot delete client with time entries";
        case Kind::CannotPermanentlyDeleteActive: return "Cannot permanently delete an active client";
        case Kind::Internal: return "Intern is Rure's own area and cannot be changed or deleted";
    }
    return {};
}

std::string ProjectError::text() const {
    switch (kind) {
        case Kind::NotFound: return "Project not found";
        case Kind::ClientNotFound: return "Client not found";
        case Kind::HasTimeEntries: return "Cannot delete project with time entries";
        case Kind::CannotPermanentlyDeleteActive: return "Cannot permanently delete an active project";
    }
    return {};
}

std::string ValidationError::text() const {
    switch (kind) {
        case Kind::MissingField: return fmt::format("{} is required", field);
        case Kind::FieldTooLong: return fmt::format("{} is too long (maximum {} characters)", field, maximum);
        case Kind::ClientNotFound: return "Client not found";
        case Kind::ProjectNotFound: return "Project not found";
        case Kind::ProjectDoesNotBelongToClient: return "Project does not belong to the specified client";
        case Kind::DuplicateClientName: return "A client with this name already exists";
        case Kind::DuplicateProjectName: return "A project with this name already exists for this client";
        case Kind::DuplicateWebhookName: return "A webhook with this name already exists";
        case Kind::InvalidTimeRange: return "End time must be after start time";
        case Kind::DurationTooLong: return "Time entry duration cannot exceed 24 hours";
        case Kind::StartTimeInFuture: return "Start time cannot be in the future";
        case Kind::OverlappingTimeEntries: return "Time entry overlaps with existing entries";
        case Kind::InvalidUrl: return "Invalid URL format";
        case Kind::HttpsRequired: return "Webhook URL must use HTTPS";
    }
    return {};
}

std::string StoreError::text() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, sql::Error>) {
                return fmt::format("database error: {}", e.message);
            } else if constexpr (std::is_same_v<T, IoError>) {
                return fmt::format("I/O error: {}", e.message);
            } else if constexpr (std::is_same_v<T, backup::BackupError>) {
                return backup::to_string(e);
            } else if constexpr (std::is_same_v<T, InvoicedLockedError>) {
                return "Invoiced \u2014 read-only";
            } else if constexpr (std::is_same_v<T, CorruptError>) {
                return fmt::format("database error: {}", e.message);
            } else if constexpr (std::is_same_v<T, NewerStoreError>) {
                return fmt::format(
                    "the data store was written by a newer Rure (migration {}) \u2014 update Rure to open it",
                    e.identifier);
            } else {
                return e.text();
            }
        },
        payload_);
}

std::optional<core::calc::l10n::L10nMessage> StoreError::l10n_key() const {
    using core::calc::l10n::L10nMessage;
    if (const auto* v = get_if<ValidationError>()) {
        if (v->kind == ValidationError::Kind::StartTimeInFuture) return L10nMessage{"entry.error.startInFuture", {}};
        if (v->kind == ValidationError::Kind::OverlappingTimeEntries) return L10nMessage{"entry.error.overlap", {}};
        return std::nullopt;
    }
    if (const auto* c = get_if<ClientError>()) {
        if (c->kind == ClientError::Kind::Internal) return L10nMessage{"internal.error.protected", {}};
        return std::nullopt;
    }
    if (get_if<InvoicedLockedError>()) return L10nMessage{"entry.invoiced.locked", {}};
    if (get_if<NewerStoreError>()) return L10nMessage{"store.error.newer", {}};
    if (const auto* b = get_if<backup::BackupError>()) {
        auto k = backup::l10n_key(*b);
        return L10nMessage{std::move(k.key), std::move(k.args)};
    }
    return std::nullopt;
}

}  // namespace rure::storage
