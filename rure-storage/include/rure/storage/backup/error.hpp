// Errors of every backup operation: writing, inspecting, restoring and importing backups.
// `BackupError` travels inside the store's error as its backup variant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rure::storage::backup {

// Container errors (magic, length, header).
enum class BackupArchiveError {
    BadMagic,
    Truncated,
    HeaderDecodeFailed,
    EncodeFailed,
};

// Envelope errors (key derivation, cipher, random source).
struct BackupCryptoError {
    enum class Kind {
        KeyDerivationFailed,     // code: status (-4300 for zero iterations)
        EmptyPassword,
        DecryptionFailed,
        RandomGenerationFailed,  // code: the random source's error code
    };
    Kind kind = Kind::DecryptionFailed;
    std::int32_t code = 0;

    static BackupCryptoError key_derivation_failed(std::int32_t status) { return {Kind::KeyDerivationFailed, status}; }
    static BackupCryptoError empty_password() { return {Kind::EmptyPassword, 0}; }
    static BackupCryptoError decryption_failed() { return {Kind::DecryptionFailed, 0}; }
    static BackupCryptoError random_generation_failed(std::int32_t code) { return {Kind::RandomGenerationFailed, code}; }

    friend bool operator==(const BackupCryptoError&, const BackupCryptoError&) = default;
};

// The error of every backup operation.
struct BackupError {
    enum class Kind {
        NoStoreUrl,
        PasswordRequired,
        WrongPassword,
        IoFailed,              // message
        Archive,               // archive
        Crypto,                // crypto
        UnsupportedPayload,
        UnknownCoreDataModel,  // message: the findings text
    };
    Kind kind = Kind::IoFailed;
    std::string message;
    BackupArchiveError archive = BackupArchiveError::BadMagic;
    BackupCryptoError crypto{};

    static BackupError no_store_url() { return {Kind::NoStoreUrl, {}, {}, {}}; }
    static BackupError password_required() { return {Kind::PasswordRequired, {}, {}, {}}; }
    static BackupError wrong_password() { return {Kind::WrongPassword, {}, {}, {}}; }
    static BackupError io_failed(std::string message) { return {Kind::IoFailed, std::move(message), {}, {}}; }
    static BackupError from_archive(BackupArchiveError e) { return {Kind::Archive, {}, e, {}}; }
    static BackupError from_crypto(BackupCryptoError e) { return {Kind::Crypto, {}, {}, e}; }
    static BackupError unsupported_payload() { return {Kind::UnsupportedPayload, {}, {}, {}}; }
    static BackupError unknown_core_data_model(std::string findings) {
        return {Kind::UnknownCoreDataModel, std::move(findings), {}, {}};
    }

    friend bool operator==(const BackupError&, const BackupError&) = default;
};

// Display texts (logs and the generic error display).
std::string to_string(BackupArchiveError e);
std::string to_string(const BackupCryptoError& e);
std::string to_string(const BackupError& e);

// A UI text key with its arguments.
struct BackupTextKey {
    std::string key;
    std::vector<std::string> args;
    friend bool operator==(const BackupTextKey&, const BackupTextKey&) = default;
};

// The UI text key of a backup error ("backup.error.…"); the store error's key mapping
// uses this for its backup variant.
BackupTextKey l10n_key(const BackupError& e);

}  // namespace rure::storage::backup
