// Diagnostic texts of the store's errors, and the form every described value is written in.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rure/app/ipc/store_diagnostic.hpp"

namespace rure::app::ipc::diagnostic {
namespace {

using namespace storage;

TEST(StoreErrorDiagnostics, NameAndContentsOfEveryVariant) {
    struct Case {
        StoreError error;
        const char* text;
    };
    const Case cases[] = {
        {ValidationError::missing_field("name"), R"(Validation(MissingField("name")))"},
        {ValidationError::field_too_long("notes", 2000), R"(Validation(FieldTooLong("notes", 2000)))"},
        {StoreError::validation(ValidationError::Kind::HttpsRequired), "Validation(HttpsRequired)"},
        {StoreError::invoiced_locked(), "InvoicedLocked"},
        {backup::BackupError::from_crypto(backup::BackupCryptoError::random_generation_failed(5)),
         "Backup(Crypto(RandomGenerationFailed(5)))"},
        {backup::BackupError::from_crypto(backup::BackupCryptoError::key_derivation_failed(-4300)),
         "Backup(Crypto(KeyDerivationFailed(4294962996)))"},
        {backup::BackupError::from_archive(backup::BackupArchiveError::BadMagic), "Backup(Archive(BadMagic))"},
        {backup::BackupError::wrong_password(), "Backup(WrongPassword)"},
        {backup::BackupError::io_failed("disk \"full\""), R"(Backup(IoFailed("disk \"full\"")))"},
        {StoreError::time_entry(TimeEntryError::Kind::OverlappingEntries), "TimeEntry(OverlappingEntries)"},
        {TimeEntryError::validation_failed("end\tbefore start"), R"(TimeEntry(ValidationFailed("end\tbefore start")))"},
        {StoreError::client(ClientError::Kind::HasActiveProjects), "Client(HasActiveProjects)"},
        {StoreError::project(ProjectError::Kind::CannotPermanentlyDeleteActive),
         "Project(CannotPermanentlyDeleteActive)"},
        {WebhookError{}, "Webhook(NotFound)"},
        {StoreError::corrupt("page 7"), R"(Corrupt("page 7"))"},
        {StoreError::newer_store("m0006_x"), R"(NewerStore("m0006_x"))"},
        {StoreError::sqlite(2067, "UNIQUE constraint failed"),
         R"(Sqlite(Error { code: 2067, message: "UNIQUE constraint failed" }))"},
        {StoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
         R"(Io(Os { code: 2, message: "No such file or directory" }))"},
        {StoreError::io_text("closed"), R"(Io(Custom { message: "closed" }))"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.error), c.text);
}

// A plain variant reads by its own name: a name table out of its declared order names another fault.
TEST(StoreErrorDiagnostics, PlainVariantsByTheirOwnNames) {
    using V = ValidationError::Kind;
    using E = TimeEntryError::Kind;
    using C = ClientError::Kind;
    using P = ProjectError::Kind;
    using backup::BackupArchiveError;
    using backup::BackupCryptoError;
    using backup::BackupError;
    struct Case {
        StoreError error;
        const char* text;
    };
    const Case cases[] = {
        {StoreError::validation(V::ClientNotFound), "Validation(ClientNotFound)"},
        {StoreError::validation(V::ProjectNotFound), "Validation(ProjectNotFound)"},
        {StoreError::validation(V::ProjectDoesNotBelongToClient), "Validation(ProjectDoesNotBelongToClient)"},
        {StoreError::validation(V::DuplicateClientName), "Validation(DuplicateClientName)"},
        {StoreError::validation(V::DuplicateProjectName), "Validation(DuplicateProjectName)"},
        {StoreError::validation(V::DuplicateWebhookName), "Validation(DuplicateWebhookName)"},
        {StoreError::validation(V::InvalidTimeRange), "Validation(InvalidTimeRange)"},
        {StoreError::validation(V::DurationTooLong), "Validation(DurationTooLong)"},
        {StoreError::validation(V::StartTimeInFuture), "Validation(StartTimeInFuture)"},
        {StoreError::validation(V::OverlappingTimeEntries), "Validation(OverlappingTimeEntries)"},
        {StoreError::validation(V::InvalidUrl), "Validation(InvalidUrl)"},
        {StoreError::time_entry(E::NotFound), "TimeEntry(NotFound)"},
        {StoreError::time_entry(E::InvalidDuration), "TimeEntry(InvalidDuration)"},
        {StoreError::time_entry(E::ClientOrProjectNotFound), "TimeEntry(ClientOrProjectNotFound)"},
        {StoreError::client(C::NotFound), "Client(NotFound)"},
        {StoreError::client(C::HasTimeEntries), "Client(HasTimeEntries)"},
        {StoreError::client(C::CannotPermanentlyDeleteActive), "Client(CannotPermanentlyDeleteActive)"},
        {StoreError::client(C::Internal), "Client(Internal)"},
        {StoreError::project(P::NotFound), "Project(NotFound)"},
        {StoreError::project(P::ClientNotFound), "Project(ClientNotFound)"},
        {StoreError::project(P::HasTimeEntries), "Project(HasTimeEntries)"},
        {BackupError::no_store_url(), "Backup(NoStoreUrl)"},
        {BackupError::password_required(), "Backup(PasswordRequired)"},
        {BackupError::unsupported_payload(), "Backup(UnsupportedPayload)"},
        {BackupError::unknown_core_data_model("Zeit 2"), R"(Backup(UnknownCoreDataModel("Zeit 2")))"},
        {BackupError::from_archive(BackupArchiveError::Truncated), "Backup(Archive(Truncated))"},
        {BackupError::from_archive(BackupArchiveError::HeaderDecodeFailed), "Backup(Archive(HeaderDecodeFailed))"},
        {BackupError::from_archive(BackupArchiveError::EncodeFailed), "Backup(Archive(EncodeFailed))"},
        {BackupError::from_crypto(BackupCryptoError::empty_password()), "Backup(Crypto(EmptyPassword))"},
        {BackupError::from_crypto(BackupCryptoError::decryption_failed()), "Backup(Crypto(DecryptionFailed))"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.error), c.text);
}

TEST(DiagnosticForm, TextsQuotedWithEscapesAndTheExpandedForm) {
    EXPECT_EQ(quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(quote(std::string("\r\n\t\0", 4)), R"("\r\n\t\0")");
    EXPECT_EQ(quote("bell\x07 del\x7f zw\u200b umlaut ä"), R"("bell\u{7} del\u{7f} zw\u{200b} umlaut ä")");
    EXPECT_EQ(quote("bad \xff"), R"("bad \u{fffd}")");

    Writer w;
    w.record("PowerCapability", named("signal_source", std::optional<std::string>()),
             named("signal_detail", std::optional<std::string>("logind")), named("gap_detection", true),
             named("suspend_clock", false));
    EXPECT_EQ(std::move(w).take(),
              R"(PowerCapability { signal_source: None, signal_detail: Some("logind"), gap_detection: true, )"
              R"(suspend_clock: false })");

    EXPECT_EQ(text(StoreError(ValidationError::field_too_long("notes", 2000)), true),
              "Validation(\n    FieldTooLong(\n        \"notes\",\n        2000,\n    ),\n)");
    Writer expanded(true);
    expanded.record("Start", named("project_id", std::string("RURE-INTERNAL")), named("backdate", false));
    EXPECT_EQ(std::move(expanded).take(), "Start {\n    project_id: \"RURE-INTERNAL\",\n    backdate: false,\n}");
}

}  // namespace
}  // namespace rure::app::ipc::diagnostic
