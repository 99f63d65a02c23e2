#include "rure/app/ipc/store_diagnostic.hpp"

#include <cstdint>
#include <variant>

namespace rure::app::ipc::diagnostic {
namespace {

using namespace storage;

constexpr std::array<std::string_view, 11> kStoreErrorNames{
    "Sqlite", "Io", "Validation", "TimeEntry", "Client", "Project", "Webhook", "Backup", "InvoicedLocked",
    "Corrupt", "NewerStore"};

constexpr std::array<std::string_view, 14> kValidationNames{
    "MissingField",         "FieldTooLong",         "ClientNotFound",         "ProjectNotFound",
    "ProjectDoesNotBelongToClient", "DuplicateClientName", "DuplicateProjectName", "DuplicateWebhookName",
    "InvalidTimeRange",     "DurationTooLong",      "StartTimeInFuture",      "OverlappingTimeEntries",
    "InvalidUrl",           "HttpsRequired"};

constexpr std::array<std::string_view, 5> kTimeEntryNames{"NotFound", "InvalidDuration", "OverlappingEntries",
                                                          "ClientOrProjectNotFound", "ValidationFailed"};

constexpr std::array<std::string_view, 5> kClientNames{"NotFound", "HasActiveProjects", "HasTimeEntries",
                                                       "CannotPermanentlyDeleteActive", "Internal"};

constexpr std::array<std::string_view, 4> kProjectNames{"NotFound", "ClientNotFound", "HasTimeEntries",
                                                        "CannotPermanentlyDeleteActive"};

constexpr std::array<std::string_view, 8> kBackupNames{
    "NoStoreUrl", "PasswordRequired", "WrongPassword", "IoFailed", "Archive", "Crypto", "UnsupportedPayload",
    "UnknownCoreDataModel"};

constexpr std::array<std::string_view, 4> kCryptoNames{"KeyDerivationFailed", "EmptyPassword", "DecryptionFailed",
                                                       "RandomGenerationFailed"};

template <std::size_t N, class K>
std::string_view name_in(const std::array<std::string_view, N>& names, K kind) {
    return names[static_cast<std::size_t>(kind)];
}

}  // namespace

void Diagnose<StoreError>::write(Writer& w, const StoreError& e) {
    const std::string_view name = name_in(kStoreErrorNames, e.kind());
    std::visit(
        [&](const auto& payload) {
            using P = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<P, InvoicedLockedError>) {
                w.plain(name);
            } else if constexpr (std::is_same_v<P, CorruptError>) {
                w.tuple(name, payload.message);
            } else if constexpr (std::is_same_v<P, NewerStoreError>) {
                w.tuple(name, payload.identifier);
            } else {
                w.tuple(name, payload);
            }
        },
        e.payload());
}

void Diagnose<sql::Error>::write(Writer& w, const sql::Error& e) {
    w.record("Error", named("code", e.code), named("message", e.message));
}

void Diagnose<IoError>::write(Writer& w, const IoError& e) {
    if (e.code) {
        w.record("Os", named("code", e.code.value()), named("message", e.message));
    } else {
        w.record("Custom", named("message", e.message));
    }
}

void Diagnose<ValidationError>::write(Writer& w, const ValidationError& e) {
    const std::string_view name = name_in(kValidationNames, e.kind);
    switch (e.kind) {
        case ValidationError::Kind::MissingField: return w.tuple(name, e.field);
        case ValidationError::Kind::FieldTooLong: return w.tuple(name, e.field, e.maximum);
        default: return w.plain(name);
    }
}

void Diagnose<TimeEntryError>::write(Writer& w, const TimeEntryError& e) {
    const std::string_view name = name_in(kTimeEntryNames, e.kind);
    if (e.kind == TimeEntryError::Kind::ValidationFailed) return w.tuple(name, e.message);
    w.plain(name);
}

void Diagnose<ClientError>::write(Writer& w, const ClientError& e) { w.plain(name_in(kClientNames, e.kind)); }

void Diagnose<ProjectError>::write(Writer& w, const ProjectError& e) { w.plain(name_in(kProjectNames, e.kind)); }

void Diagnose<WebhookError>::write(Writer& w, const WebhookError&) { w.plain("NotFound"); }

void Diagnose<backup::BackupError>::write(Writer& w, const backup::BackupError& e) {
    using Kind = backup::BackupError::Kind;
    const std::string_view name = name_in(kBackupNames, e.kind);
    switch (e.kind) {
        case Kind::IoFailed:
        case Kind::UnknownCoreDataModel: return w.tuple(name, e.message);
        case Kind::Archive: return w.tuple(name, e.archive);
        case Kind::Crypto: return w.tuple(name, e.crypto);
        default: return w.plain(name);
    }
}

// The codes are the unsigned 32-bit error codes of the key derivation and the random source.
void Diagnose<backup::BackupCryptoError>::write(Writer& w, const backup::BackupCryptoError& e) {
    using Kind = backup::BackupCryptoError::Kind;
    const std::string_view name = name_in(kCryptoNames, e.kind);
    if (e.kind == Kind::KeyDerivationFailed || e.kind == Kind::RandomGenerationFailed) {
        return w.tuple(name, static_cast<std::uint32_t>(e.code));
    }
    w.plain(name);
}

}  // namespace rure::app::ipc::diagnostic
