// Diagnostic texts of the store's error and the errors nested in it (diagnostic.hpp):
// Validation(MissingField("name")), Backup(Crypto(RandomGenerationFailed(5))),
// InvoicedLocked. The SQLite layer's error reads Error { code: …, message: "…" }; an I/O error
// Os { code: …, message: "…" }, or Custom { message: "…" } when it has no system code.
#pragma once

#include <array>
#include <string_view>

#include <rure/app/ipc/diagnostic.hpp>
#include <rure/storage/error.hpp>

namespace rure::app::ipc::diagnostic {

template <>
struct DiagnosticNames<storage::backup::BackupArchiveError> {
    static constexpr std::array<std::string_view, 4> names{"BadMagic", "Truncated", "HeaderDecodeFailed",
                                                           "EncodeFailed"};
};

template <>
struct Diagnose<storage::StoreError> {
    static void write(Writer& w, const storage::StoreError& e);
};
template <>
struct Diagnose<storage::sql::Error> {
    static void write(Writer& w, const storage::sql::Error& e);
};
template <>
struct Diagnose<storage::IoError> {
    static void write(Writer& w, const storage::IoError& e);
};
template <>
struct Diagnose<storage::ValidationError> {
    static void write(Writer& w, const storage::ValidationError& e);
};
template <>
struct Diagnose<storage::TimeEntryError> {
    static void write(Writer& w, const storage::TimeEntryError& e);
};
template <>
struct Diagnose<storage::ClientError> {
    static void write(Writer& w, const storage::ClientError& e);
};
template <>
struct Diagnose<storage::ProjectError> {
    static void write(Writer& w, const storage::ProjectError& e);
};
template <>
struct Diagnose<storage::WebhookError> {
    static void write(Writer& w, const storage::WebhookError& e);
};
template <>
struct Diagnose<storage::backup::BackupError> {
    static void write(Writer& w, const storage::backup::BackupError& e);
};
template <>
struct Diagnose<storage::backup::BackupCryptoError> {
    static void write(Writer& w, const storage::backup::BackupCryptoError& e);
};

}  // namespace rure::app::ipc::diagnostic
