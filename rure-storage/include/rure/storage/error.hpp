// The store's error: one value for every failure of an operation on the app database,
// with its English text and, for the cases the user interface translates, a text key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <rerud/base/expected.hpp>
#include <rure/core/calc/l10n.hpp>
#include <rure/storage/backup/error.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage {

struct TimeEntryError {
    enum class Kind { NotFound, InvalidDuration, OverlappingEntries, ClientOrProjectNotFound, ValidationFailed };
    Kind kind = Kind::NotFound;
    std::string message;  // ValidationFailed only

    static TimeEntryError validation_failed(std::string message) { return {Kind::ValidationFailed, std::move(message)}; }
    std::string text() const;
    friend bool operator==(const TimeEntryError&, const TimeEntryError&) = default;
};

struct ClientError {
    enum class Kind { NotFound, HasActiveProjects, HasTimeEntries, CannotPermanentlyDeleteActive, Internal };
    Kind kind = Kind::NotFound;

    std::string text() const;
    friend bool operator==(const ClientError&, const ClientError&) = default;
};

struct ProjectError {
    enum class Kind { NotFound, ClientNotFound, HasTimeEntries, CannotPermanentlyDeleteActive };
    Kind kind = Kind::NotFound;

    std::string text() const;
    friend bool operator==(const ProjectError&, const ProjectError&) = default;
};

struct ValidationError {
    enum class Kind {
        MissingField,  // field
        FieldTooLong,  // field, maximum
        ClientNotFound,
        ProjectNotFound,
        ProjectDoesNotBelongToClient,
        DuplicateClientName,
        DuplicateProjectName,
        DuplicateWebhookName,
        InvalidTimeRange,
        DurationTooLong,
        StartTimeInFuture,
        OverlappingTimeEntries,
        InvalidUrl,
        HttpsRequired,
    };
    Kind kind = Kind::MissingField;
    std::string field;
    std::int64_t maximum = 0;

    static ValidationError missing_field(std::string field) { return {Kind::MissingField, std::move(field), 0}; }
    static ValidationError field_too_long(std::string field, std::int64_t maximum) {
        return {Kind::FieldTooLong, std::move(field), maximum};
    }
    static ValidationError of(Kind kind) { return {kind, {}, 0}; }
    std::string text() const;
    friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

struct WebhookError {
    enum class Kind { NotFound };
    Kind kind = Kind::NotFound;
    std::string text() const { return "Webhook not found"; }
    friend bool operator==(const WebhookError&, const WebhookError&) = default;
};

// An operating-system or file error.
struct IoError {
    std::error_code code;  // may be empty for a failure described only by its text
    std::string message;   // the error's text

    static IoError from(std::error_code ec) { return {ec, ec.message()}; }
    static IoError with_text(std::string text) { return {{}, std::move(text)}; }
    friend bool operator==(const IoError&, const IoError&) = default;
};

struct InvoicedLockedError {
    friend bool operator==(const InvoicedLockedError&, const InvoicedLockedError&) = default;
};
struct CorruptError {
    std::string message;
    friend bool operator==(const CorruptError&, const CorruptError&) = default;
};
struct NewerStoreError {
    std::string identifier;  // the migration this program does not know
    friend bool operator==(const NewerStoreError&, const NewerStoreError&) = default;
};

class StoreError {
public:
    // Cases in their fixed order.
    enum class Kind {
        Sqlite,
        Io,
        Validation,
        TimeEntry,
        Client,
        Project,
        Webhook,
        Backup,
        InvoicedLocked,
        Corrupt,
        NewerStore,
    };
    using Payload = std::variant<sql::Error, IoError, ValidationError, TimeEntryError, ClientError, ProjectError,
                                 WebhookError, backup::BackupError, InvoicedLockedError, CorruptError, NewerStoreError>;

    StoreError() : payload_(sql::Error{}) {}
    StoreError(sql::Error e) : payload_(std::move(e)) {}
    StoreError(IoError e) : payload_(std::move(e)) {}
    StoreError(ValidationError e) : payload_(std::move(e)) {}
    StoreError(TimeEntryError e) : payload_(std::move(e)) {}
    StoreError(ClientError e) : payload_(e) {}
    StoreError(ProjectError e) : payload_(e) {}
    StoreError(WebhookError e) : payload_(e) {}
    StoreError(backup::BackupError e) : payload_(std::move(e)) {}
    StoreError(InvoicedLockedError e) : payload_(e) {}
    StoreError(CorruptError e) : payload_(std::move(e)) {}
    StoreError(NewerStoreError e) : payload_(std::move(e)) {}

    static StoreError sqlite(int code, std::string message) { return sql::Error{code, std::move(message)}; }
    static StoreError io(std::error_code ec) { return IoError::from(ec); }
    static StoreError io_text(std::string text) { return IoError::with_text(std::move(text)); }
    static StoreError time_entry(TimeEntryError::Kind kind) { return TimeEntryError{kind, {}}; }
    static StoreError client(ClientError::Kind kind) { return ClientError{kind}; }
    static StoreError project(ProjectError::Kind kind) { return ProjectError{kind}; }
    static StoreError validation(ValidationError::Kind kind) { return ValidationError::of(kind); }
    static StoreError invoiced_locked() { return InvoicedLockedError{}; }
    static StoreError newer_store(std::string identifier) { return NewerStoreError{std::move(identifier)}; }
    static StoreError corrupt(std::string message) { return CorruptError{std::move(message)}; }

    Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const noexcept { return payload_; }
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&payload_);
    }
    // The SQLite error of a `Sqlite` case, else nullptr.
    const sql::Error* sqlite_error() const noexcept { return get_if<sql::Error>(); }
    // Whether the write found no time entry of the id it was given (deleted, or never there).
    bool entry_not_found() const noexcept {
        const auto* entry = get_if<TimeEntryError>();
        return entry != nullptr && entry->kind == TimeEntryError::Kind::NotFound;
    }

    // The English text: "database error: {}", "I/O error: {}", the nested error's text, ...
    std::string text() const;
    // The UI text key and arguments of the cases the interface translates; nothing otherwise.
    std::optional<core::calc::l10n::L10nMessage> l10n_key() const;

    friend bool operator==(const StoreError&, const StoreError&) = default;

private:
    Payload payload_;
};

template <class T>
using StoreResult = rerud::base::expected<T, StoreError>;

// A result of the SQLite layer as a store result.
template <class T>
StoreResult<T> lift(sql::Result<T>&& r) {
    if (!r) return rerud::base::unexpected(StoreError(std::move(r).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(r).value();
    }
}

}  // namespace rure::storage
