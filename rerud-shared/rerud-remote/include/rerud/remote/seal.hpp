// Sealed payloads: one suite app hands a 32-byte secret (a phone pairing's key) to another
// through a plain file, encrypted to the recipient's published X25519 key with the one-way
// Noise pattern N. The 80-byte message is the sender's ephemeral key (32), the encrypted
// payload (32) and its tag (16). The prologue "rerud-remote/v2/seal" + context + recipient app
// binds a sealed key to one pairing and one recipient.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/noise.hpp>

namespace rerud::remote::seal {

inline constexpr std::size_t kSealedLen = 80;
inline constexpr std::size_t kPayloadLen = 32;

using Payload = std::array<std::uint8_t, kPayloadLen>;
using Sealed = std::array<std::uint8_t, kSealedLen>;

// An app's long-term X25519 key pair; the private half is wiped when it goes.
struct StaticKeypair {
    noise::SecretKey private_key;
    noise::PublicKey public_key{};
};

StaticKeypair generate_keypair();
StaticKeypair keypair_from_private(const noise::SecretKey& private_key);

noise::Bytes prologue(std::span<const std::uint8_t> context, companion::RemoteApp recipient);

// The 80-byte message, or the framework's failure name.
base::expected<Sealed, std::string> seal(const noise::PublicKey& recipient_public, const Payload& payload,
                                         std::span<const std::uint8_t> context, companion::RemoteApp recipient);
// The payload when the message is exactly one well-formed N message to this key, pairing
// context and app; nothing otherwise.
std::optional<noise::SecretKey> open(const noise::SecretKey& own_private, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> context, companion::RemoteApp own_app);

}  // namespace rerud::remote::seal
