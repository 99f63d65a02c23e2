// The backup file: 8-byte magic, 4-byte big-endian header length, the JSON header and the
// payload (the database copy, plain or sealed with AES-256-GCM under a PBKDF2-derived key).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>

#include "rure/core/time.hpp"
#include "rure/storage/backup/error.hpp"

namespace rure::storage::backup {

using Bytes = std::vector<std::uint8_t>;
using rure::core::time::UtcDateTime;

inline constexpr std::string_view kMagic = "ZAMTBK02";
inline constexpr std::string_view kMagicV1 = "ZAMTBK01";
inline constexpr std::string_view kModelVersion = "rure-sqlite-1";
inline constexpr std::string_view kFileExtension = "zamtbackup";
inline constexpr std::uint32_t kDefaultIterations = 200000;
// Backup files are outside input: a header asking for more work than this is refused.
inline constexpr std::uint32_t kMaxIterations = 10'000'000;
inline constexpr std::size_t kSaltLength = 16;
inline constexpr std::size_t kContainerPrefix = 12;
inline constexpr std::size_t kEnvelopeOverhead = 28;  // nonce + tag

struct BackupSummary {
    std::int64_t clients = 0;
    std::int64_t projects = 0;
    std::int64_t entries = 0;
    std::optional<UtcDateTime> earliest;
    std::optional<UtcDateTime> latest;
    UtcDateTime created_at;
    std::string app_version;
    std::string model_version{kModelVersion};

    friend bool operator==(const BackupSummary&, const BackupSummary&) = default;
};

struct BackupHeader {
    std::int64_t schema_version = 1;
    bool encrypted = false;
    std::optional<Bytes> salt;
    std::optional<std::uint32_t> iterations;
    BackupSummary summary;

    friend bool operator==(const BackupHeader&, const BackupHeader&) = default;

    // The container bytes: magic, header length, compact JSON header, payload.
    static rerud::base::expected<Bytes, BackupArchiveError> encode(std::string_view magic, const BackupHeader& header,
                                                                   std::span<const std::uint8_t> payload);
};

// The header as compact JSON (key order and omissions of the format).
std::string encode_header_json(const BackupHeader& header);
// Decodes a header (object or array form); every failure is HeaderDecodeFailed.
rerud::base::expected<BackupHeader, BackupArchiveError> decode_header_json(std::string_view json);

// Header timestamps: written "%Y-%m-%dT%H:%M:%SZ" (fractions dropped), read as RFC 3339.
std::string format_header_time(UtcDateTime t);
std::optional<UtcDateTime> parse_header_time(std::string_view text);

// Standard base64 with padding (strict on reading).
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> base64_decode(std::string_view text);

struct ParsedContainer {
    BackupHeader header;
    Bytes payload;
};
// Splits a whole file held in memory into header and a copy of the payload.
rerud::base::expected<ParsedContainer, BackupArchiveError> parse_container(std::span<const std::uint8_t> file);

// The header and where the payload starts, without copying it.
struct ContainerView {
    BackupHeader header;
    std::size_t payload_offset = 0;
};
rerud::base::expected<ContainerView, BackupArchiveError> parse_container_view(std::span<const std::uint8_t> file);

struct InspectedBackup {
    std::filesystem::path path;
    BackupHeader header;
    bool from_older_store = false;
};
// Decodes the header of a chosen file for the UI; the payload is neither checked nor decrypted.
rerud::base::expected<InspectedBackup, BackupError> inspect_file(const std::filesystem::path& path);

struct BackupPayload {
    BackupHeader header;
    Bytes database;  // the plain database bytes
};
// The plain database bytes of a backup (decrypted when needed).
rerud::base::expected<BackupPayload, BackupError> read_payload(const std::filesystem::path& path,
                                                               std::optional<std::string_view> password);

// `length` secure random bytes (16 for a salt).
rerud::base::expected<Bytes, BackupCryptoError> random_salt(std::size_t length = kSaltLength);
// Nonce, ciphertext and tag under a key derived from password and salt.
rerud::base::expected<Bytes, BackupCryptoError> seal(std::span<const std::uint8_t> plain, std::string_view password,
                                                     std::span<const std::uint8_t> salt, std::uint32_t iterations);
// Checks the tag and returns the plain bytes.
rerud::base::expected<Bytes, BackupCryptoError> open_sealed(std::span<const std::uint8_t> payload,
                                                            std::string_view password,
                                                            std::span<const std::uint8_t> salt,
                                                            std::uint32_t iterations);

// Reads a whole file; the error is the operating system's error text.
rerud::base::expected<Bytes, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace rure::storage::backup
