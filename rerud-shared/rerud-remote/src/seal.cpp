#include <rerud/remote/seal.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <rerud/base/log.hpp>

namespace rerud::remote::seal {
namespace {

constexpr std::string_view kLabel = "rerud-remote/v2/seal";

[[noreturn]] void internal_failure(std::string_view what) {
    base::log::get("rerud_remote::seal")->critical("{}", what);
    std::abort();
}

}  // namespace

StaticKeypair generate_keypair() {
    // Every 32 random bytes are an X25519 private key, so only a broken crypto library fails
    // here; that ends the program instead of retrying forever.
    auto pair = noise::KeyPair::generate();
    if (!pair) internal_failure("generate keypair");
    return StaticKeypair{std::move(pair->secret), pair->pub};
}

StaticKeypair keypair_from_private(const noise::SecretKey& private_key) {
    auto pair = noise::KeyPair::from_secret(private_key);
    if (!pair) internal_failure("x25519 public key is 32 bytes");
    return StaticKeypair{private_key, pair->pub};
}

noise::Bytes prologue(std::span<const std::uint8_t> context, companion::RemoteApp recipient) {
    // Sized once and filled in place: the three parts are known before the first byte.
    const auto app = companion::app_name(recipient);
    noise::Bytes out(kLabel.size() + context.size() + app.size());
    auto at = std::copy(kLabel.begin(), kLabel.end(), out.begin());
    at = std::copy(context.begin(), context.end(), at);
    std::copy(app.begin(), app.end(), at);
    return out;
}

base::expected<Sealed, std::string> seal(const noise::PublicKey& recipient_public, const Payload& payload,
                                         std::span<const std::uint8_t> context, companion::RemoteApp recipient) {
    noise::HandshakeOptions options;
    options.role = noise::Role::Initiator;
    options.prologue = prologue(context, recipient);
    options.rs = recipient_public;
    noise::HandshakeState state(noise::pattern_n(), std::move(options));
    noise::Bytes message;
    message.reserve(kSealedLen);
    if (auto written = state.write_message(payload, message); !written) {
        return base::unexpected(std::string(noise::failure_name(written.error())));
    }
    if (message.size() != kSealedLen) return base::unexpected(std::string("sealed message is not 80 bytes"));
    Sealed out{};
    std::copy(message.begin(), message.end(), out.begin());
    return out;
}

std::optional<noise::SecretKey> open(const noise::SecretKey& own_private, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> context, companion::RemoteApp own_app) {
    if (sealed.size() != kSealedLen) return std::nullopt;
    auto own = noise::KeyPair::from_secret(own_private);
    if (!own) return std::nullopt;
    noise::HandshakeOptions options;
    options.role = noise::Role::Responder;
    options.prologue = prologue(context, own_app);
    options.s = std::move(*own);
    noise::HandshakeState state(noise::pattern_n(), std::move(options));
    noise::Bytes payload;
    const auto read = state.read_message(sealed, payload, kPayloadLen);
    std::optional<noise::SecretKey> out;
    if (read && payload.size() == kPayloadLen) out.emplace(payload);
    noise::wipe(payload);
    return out;
}

}  // namespace rerud::remote::seal
