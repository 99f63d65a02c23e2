// Texts and text keys of the store's errors.
#include <gtest/gtest.h>

#include <rure/storage/error.hpp>

namespace rure::storage {
namespace {

using core::calc::l10n::L10nMessage;
using VK = ValidationError::Kind;

struct TextCase {
    StoreError error;
    std::string text;
    std::optional<L10nMessage> key;
};

TEST(StoreErrorText, EveryCaseRendersItsTextAndKey) {
    using backup::BackupCryptoError;
    using backup::BackupError;
    const std::vector<TextCase> cases = {
        {StoreError::sqlite(5, "database is locked"), "database error: database is locked", std::nullopt},
        {StoreError::io_text("No such file or directory"), "I/O error: No such file or directory", std::nullopt},
        {ValidationError::missing_field("Client ID"), "Client ID is required", std::nullopt},
        {ValidationError::field_too_long("Client name", 100), "Client name is too long (maximum 100 characters)",
         std::nullopt},
        {StoreError::validation(VK::ClientNotFound), "Client not found", std::nullopt},
        {StoreError::validation(VK::ProjectNotFound), "Project not found", std::nullopt},
        {StoreError::validation(VK::ProjectDoesNotBelongToClient), "Project does not belong to the specified client",
         std::nullopt},
        {StoreError::validation(VK::DuplicateClientName), "A client with this name already exists", std::nullopt},
        {StoreError::validation(VK::DuplicateProjectName), "A project with this name already exists for this client",
         std::nullopt},
        {StoreError::validation(VK::DuplicateWebhookName), "A webhook with this name already exists", std::nullopt},
        {StoreError::validation(VK::InvalidTimeRange), "End time must be after start time", std::nullopt},
        {StoreError::validation(VK::DurationTooLong), "Time entry duration cannot exceed 24 hours", std::nullopt},
        {StoreError::validation(VK::StartTimeInFuture), "Start time cannot be in the future",
         L10nMessage{"entry.error.startInFuture", {}}},
        {StoreError::validation(VK::OverlappingTimeEntries), "Time entry overlaps with existing entries",
         L10nMessage{"entry.error.overlap", {}}},
        {StoreError::validation(VK::InvalidUrl), "Invalid URL format", std::nullopt},
        {StoreError::validation(VK::HttpsRequired), "Webhook URL must use HTTPS", std::nullopt},
        {StoreError::time_entry(TimeEntryError::Kind::NotFound), "Time entry not found", std::nullopt},
        {StoreError::time_entry(TimeEntryError::Kind::InvalidDuration), "Invalid duration", std::nullopt},
        {StoreError::time_entry(TimeEntryError::Kind::OverlappingEntries), "Overlapping time entries", std::nullopt},
        {StoreError::time_entry(TimeEntryError::Kind::ClientOrProjectNotFound), "Client or project not found",
         std::nullopt},
        {TimeEntryError::validation_failed("Time entry has no start time"),
         "Validation failed: Time entry has no start time", std::nullopt},
        {StoreError::client(ClientError::Kind::NotFound), "Client not found", std::nullopt},
        {StoreError::client(ClientError::Kind::HasActiveProjects), "Cannot delete client with active projects",
         std::nullopt},
        {StoreError::client(ClientError::Kind::HasTimeEntries), "Cannot delete client with time entries", std::nullopt},
        {StoreError::client(ClientError::Kind::CannotPermanentlyDeleteActive),
         "Cannot permanently delete an active client", std::nullopt},
        {StoreError::client(ClientError::Kind::Internal), "Intern is Rure's own area and cannot be changed or deleted",
         L10nMessage{"internal.error.protected", {}}},
        {StoreError::project(ProjectError::Kind::NotFound), "Project not found", std::nullopt},
        {StoreError::project(ProjectError::Kind::ClientNotFound), "Client not found", std::nullopt},
        {StoreError::project(ProjectError::Kind::HasTimeEntries), "Cannot delete project with time entries",
         std::nullopt},
        {StoreError::project(ProjectError::Kind::CannotPermanentlyDeleteActive),
         "Cannot permanently delete an active project", std::nullopt},
        {WebhookError{}, "Webhook not found", std::nullopt},
        {StoreError::invoiced_locked(), "Invoiced \u2014 read-only", L10nMessage{"entry.invoiced.locked", {}}},
        {StoreError::corrupt("file is not a database"), "database error: file is not a database", std::nullopt},
        {StoreError::newer_store("v6_future"),
         "the data store was written by a newer Rure (migration v6_future) \u2014 update Rure to open it",
         L10nMessage{"store.error.newer", {}}},
        {BackupError::no_store_url(), "Kein Datenspeicher gefunden.", L10nMessage{"backup.error.noStore", {}}},
        {BackupError::io_failed("disk full"), "Vorgang fehlgeschlagen: disk full",
         L10nMessage{"backup.error.ioFailed", {"disk full"}}},
        {BackupError::from_crypto(BackupCryptoError::random_generation_failed(-12)),
         "Could not generate secure random data (error -12) \u2014 the backup was not created.",
         L10nMessage{"backup.error.randomFailed", {"-12"}}},
        {BackupError::from_crypto(BackupCryptoError::decryption_failed()), "decryption failed",
         L10nMessage{"backup.error.wrongPassword", {}}},
        {BackupError::from_archive(backup::BackupArchiveError::Truncated), "truncated",
         L10nMessage{"backup.error.unsupported", {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.l10n_key(), c.key) << c.text;
    }
}

TEST(StoreErrorText, KindsFollowTheFixedOrder) {
    EXPECT_EQ(StoreError::sqlite(1, "x").kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(StoreError::io_text("x").kind(), StoreError::Kind::Io);
    EXPECT_EQ(StoreError::invoiced_locked().kind(), StoreError::Kind::InvoicedLocked);
    EXPECT_EQ(StoreError::newer_store("x").kind(), StoreError::Kind::NewerStore);
    EXPECT_EQ(static_cast<int>(StoreError::Kind::NewerStore), 10);
    const StoreError busy = StoreError::sqlite(5, "checkpoint busy");
    ASSERT_NE(busy.sqlite_error(), nullptr);
    EXPECT_EQ(busy.sqlite_error()->primary_code(), 5);
}

}  // namespace
}  // namespace rure::storage
