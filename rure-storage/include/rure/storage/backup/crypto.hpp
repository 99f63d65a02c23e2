// Cryptographic primitives of the backup envelope: PBKDF2-HMAC-SHA256, AES-256-GCM and the
// operating system's secure random source (all through OpenSSL 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>

#include "rure/storage/backup/error.hpp"

namespace rure::storage::backup::crypto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
// AES-GCM allows at most 2^39 - 256 bits of plaintext under one nonce.
inline constexpr std::uint64_t kMaxGcmPlaintext = (std::uint64_t{1} << 36) - 32;

// PBKDF2 (RFC 8018) with HMAC-SHA256. An empty password fails with EmptyPassword, zero
// iterations with KeyDerivationFailed(-4300).
rerud::base::expected<Bytes, BackupCryptoError> pbkdf2_hmac_sha256(std::string_view password,
                                                                   std::span<const std::uint8_t> salt,
                                                                   std::uint32_t iterations,
                                                                   std::size_t length);

// AES-256-GCM without associated data. Returns ciphertext followed by the 16-byte tag.
rerud::base::expected<Bytes, BackupCryptoError> aes256gcm_encrypt(std::span<const std::uint8_t> key,
                                                                  std::span<const std::uint8_t> nonce,
                                                                  std::span<const std::uint8_t> plaintext,
                                                                  std::span<const std::uint8_t> aad = {});

// Checks the tag (the last 16 bytes of `sealed`) and returns the plaintext; no plaintext is
// returned when the tag does not match.
rerud::base::expected<Bytes, BackupCryptoError> aes256gcm_decrypt(std::span<const std::uint8_t> key,
                                                                  std::span<const std::uint8_t> nonce,
                                                                  std::span<const std::uint8_t> sealed,
                                                                  std::span<const std::uint8_t> aad = {});

// `length` bytes from the secure random source, or RandomGenerationFailed with its code.
rerud::base::expected<Bytes, BackupCryptoError> secure_random(std::size_t length);

// Overwrites a buffer that held secret material.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace rure::storage::backup::crypto
