#include "rure/storage/backup/error.hpp"

#include <fmt/format.h>

namespace rure::storage::backup {

std::string to_string(BackupArchiveError e) {
    switch (e) {
        case BackupArchiveError::BadMagic: return "bad magic";
        case BackupArchiveError::Truncated: return "truncated";
        case BackupArchiveError::HeaderDecodeFailed: return "header decode failed";
        case BackupArchiveError::EncodeFailed: return "encode failed";
    }
    return "encode failed";
}

std::string to_string(const BackupCryptoError& e) {
    switch (e.kind) {
        case BackupCryptoError::Kind::KeyDerivationFailed: return fmt::format("key derivation failed ({})", e.code);
        case BackupCryptoError::Kind::EmptyPassword: return "empty password";
        case BackupCryptoError::Kind::DecryptionFailed: return "decryption failed";
        case BackupCryptoError::Kind::RandomGenerationFailed:
            return fmt::format("Could not generate secure random data (error {}) — the backup was not created.",
                               e.code);
    }
    return "decryption failed";
}

namespace {
std::string core_data_text(const std::string& findings) {
    return fmt::format("unbekanntes Core-Data-Modell ({}) — Import abgebrochen, bestehender Stand bleibt unverändert",
                       findings);
}
}  // namespace

std::string to_string(const BackupError& e) {
    switch (e.kind) {
        case BackupError::Kind::NoStoreUrl: return "Kein Datenspeicher gefunden.";
        case BackupError::Kind::PasswordRequired: return "Dieses Backup ist verschlüsselt — bitte Passwort eingeben.";
        case BackupError::Kind::WrongPassword: return "Passwort falsch oder Datei beschädigt.";
        case BackupError::Kind::IoFailed: return fmt::format("Vorgang fehlgeschlagen: {}", e.message);
        case BackupError::Kind::Archive: return to_string(e.archive);
        case BackupError::Kind::Crypto: return to_string(e.crypto);
        case BackupError::Kind::UnsupportedPayload: return "Vorgang fehlgeschlagen: unbekanntes Backup-Format";
        case BackupError::Kind::UnknownCoreDataModel:
            return fmt::format("Vorgang fehlgeschlagen: {}", core_data_text(e.message));
    }
    return "Vorgang fehlgeschlagen: unbekanntes Backup-Format";
}

BackupTextKey l10n_key(const BackupError& e) {
    switch (e.kind) {
        case BackupError::Kind::NoStoreUrl: return {"backup.error.noStore", {}};
        case BackupError::Kind::PasswordRequired: return {"backup.error.passwordRequired", {}};
        case BackupError::Kind::WrongPassword: return {"backup.error.wrongPassword", {}};
        case BackupError::Kind::IoFailed: return {"backup.error.ioFailed", {e.message}};
        case BackupError::Kind::Archive: return {"backup.error.unsupported", {}};
        case BackupError::Kind::Crypto:
            if (e.crypto.kind == BackupCryptoError::Kind::RandomGenerationFailed)
                return {"backup.error.randomFailed", {std::to_string(e.crypto.code)}};
            return {"backup.error.wrongPassword", {}};
        case BackupError::Kind::UnsupportedPayload: return {"backup.error.unsupported", {}};
        case BackupError::Kind::UnknownCoreDataModel: return {"backup.error.ioFailed", {core_data_text(e.message)}};
    }
    return {"backup.error.unsupported", {}};
}

}  // namespace rure::storage::backup
