// Minisign signatures of update files, and the tie between a signature and the release the
// endpoint announced: the signed "version:" field of the trusted comment must name it.
//
// The public key is the standard base64 text of a whole minisign public key file (comment
// line, key line); the signature the standard base64 text of a whole signature file (comment,
// signature line, "trusted comment: " line, global signature). Both the prehashed ("ED",
// BLAKE2b-512 of the data) and the legacy ("Ed", the data itself) algorithms are accepted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rerud/base/expected.hpp"
#include "rure/updater/error.hpp"

namespace rure::updater {

// Strict standard base64 (RFC 4648 alphabet with "+" and "/", padded); nothing for any other text.
rerud::base::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The decoded text, SignatureEncoding when the text is no standard base64, SignatureText
// (carrying the input) when the bytes are no UTF-8.
rerud::base::expected<std::string, UpdaterError> base64_to_string(std::string_view text);

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The texts of a public key file and of a signature file; SignatureCheck with the verifier's
// text when malformed.
rerud::base::expected<MinisignPublicKey, UpdaterError> parse_public_key(std::string_view file_text);
rerud::base::expected<MinisignSignature, UpdaterError> parse_signature(std::string_view file_text);

// Verifies the key id, the signature over the data and the global signature over the trusted
// comment; SignatureCheck with "The signature was created with a different key than the one
// provided" or "The signature verification failed".
rerud::base::expected<void, UpdaterError> minisign_verify(std::span<const std::uint8_t> data,
                                                          const MinisignPublicKey& key,
                                                          const MinisignSignature& signature);

// The signed version of the trusted comment against the announced one: the first
// tab-separated field starting "version:" decides; without one, SignedVersionMissing when
// `require_signed_version`, else success.
rerud::base::expected<void, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                               std::string_view announced_version,
                                                               bool require_signed_version);

// The whole check of downloaded bytes: key, signature, verification, signed version.
rerud::base::expected<void, UpdaterError> verify_signature(std::span<const std::uint8_t> data,
                                                           std::string_view signature_text,
                                                           std::string_view public_key_text,
                                                           std::string_view announced_version,
                                                           bool require_signed_version);
// The same over a file, mapped read-only rather than read into memory; FileIo when it cannot
// be opened or mapped.
rerud::base::expected<void, UpdaterError> verify_signature_file(const std::filesystem::path& file,
                                                                std::string_view signature_text,
                                                                std::string_view public_key_text,
                                                                std::string_view announced_version,
                                                                bool require_signed_version);

}  // namespace rure::updater
