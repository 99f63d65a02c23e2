#include <rerud/remote/channel.hpp>

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include <rerud/remote/link.hpp>

namespace rerud::remote::channel {
namespace {

constexpr std::string_view kMagic = "SRM1";
constexpr std::string_view kHintLabel = "rerud-remote/v1/hint";
constexpr std::string_view kPrologueLabel = "rerud-remote/v1";

}  // namespace

Hint hint_of(const noise::SecretKey& key, const Nonce& nonce) {
    std::array<std::uint8_t, 20 + kNonceLen> input{};
    std::memcpy(input.data(), kHintLabel.data(), kHintLabel.size());
    std::memcpy(input.data() + kHintLabel.size(), nonce.data(), kNonceLen);
    const noise::Hash mac = noise::hmac_sha256(key.view(), input);
    Hint hint{};
    std::memcpy(hint.data(), mac.data(), kHintLen);
    return hint;
}

std::optional<std::size_t> find_key_by_hint(std::span<const noise::SecretKey> candidates, const Nonce& nonce,
                                            const Hint& hint) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Hint mine = hint_of(candidates[i], nonce);
        if (noise::equal_constant_time(mine, hint)) return i;
    }
    return std::nullopt;
}

std::array<std::uint8_t, kPrologueLen> prologue(const Nonce& nonce, const Hint& hint) {
    std::array<std::uint8_t, kPrologueLen> out{};
    std::memcpy(out.data(), kPrologueLabel.data(), kPrologueLabel.size());
    std::memcpy(out.data() + kPrologueLabel.size(), nonce.data(), kNonceLen);
    std::memcpy(out.data() + kPrologueLabel.size() + kNonceLen, hint.data(), kHintLen);
    return out;
}

noise::HandshakeState noise_builder(const noise::SecretKey& key, std::span<const std::uint8_t> prologue) {
    noise::HandshakeOptions options;
    options.role = noise::Role::Responder;
    options.prologue.assign(prologue.begin(), prologue.end());
    options.psks.push_back(key);
    return noise::HandshakeState(noise::pattern_nnpsk0(), std::move(options));
}

std::string claim_code(const noise::Hash& hash) {
    const std::uint32_t head = (static_cast<std::uint32_t>(hash[0]) << 24) | (static_cast<std::uint32_t>(hash[1]) << 16) |
                               (static_cast<std::uint32_t>(hash[2]) << 8) | hash[3];
    const std::uint32_t n = head % 1'000'000;
    return fmt::format("{:03} {:03}", n / 1000, n % 1000);
}

Task<base::expected<Channel::Accepted, ChannelError>> Channel::accept(TcpStream stream,
                                                                     std::span<const noise::SecretKey> candidates,
                                                                     Clock::duration hello_limit,
                                                                     Clock::duration send_limit) {
    using base::unexpected;
    auto hello = co_await link::read_frame(stream, Clock::now() + hello_limit);
    if (!hello) co_return unexpected(ChannelError::of(hello.error()));
    const std::vector<std::uint8_t>& h = *hello;
    if (h.size() < kHelloLen || std::memcmp(h.data(), kMagic.data(), kMagic.size()) != 0) {
        co_return unexpected(ChannelError::protocol("not a Rozad Azozar hello"));
    }
    Nonce nonce{};
    Hint hint{};
    std::memcpy(nonce.data(), h.data() + 4, kNonceLen);
    std::memcpy(hint.data(), h.data() + 4 + kNonceLen, kHintLen);
    const auto index = find_key_by_hint(candidates, nonce, hint);
    if (!index) {
        std::vector<std::uint8_t> refusal(1, 0x01);
        auto sent = co_await link::write_frame(stream, std::move(refusal), Clock::now() + send_limit);
        if (!sent) co_return unexpected(ChannelError::of(sent.error()));
        co_return unexpected(ChannelError::unknown_pairing());
    }
    noise::HandshakeState handshake = noise_builder(candidates[*index], prologue(nonce, hint));
    noise::Bytes payload;
    const std::span<const std::uint8_t> message1(h.data() + kHelloLen, h.size() - kHelloLen);
    if (!handshake.read_message(message1, payload, kHandshakeBufferLen)) co_return unexpected(ChannelError::handshake());
    noise::Bytes reply(1, 0x00);
    reply.reserve(1 + kHandshakeBufferLen);
    if (!handshake.write_message({}, reply) || reply.size() > 1 + kHandshakeBufferLen) {
        co_return unexpected(ChannelError::handshake());
    }
    auto sent = co_await link::write_frame(stream, std::move(reply), Clock::now() + send_limit);
    if (!sent) co_return unexpected(ChannelError::of(sent.error()));
    const noise::Hash hash = handshake.handshake_hash();
    auto transport = handshake.split();
    if (!transport) co_return unexpected(ChannelError::handshake());
    co_return Accepted{Channel(std::move(stream), std::move(*transport), hash, send_limit), *index};
}

Task<base::expected<void, ChannelError>> Channel::send(const wire::Msg& msg, std::span<const std::uint8_t> body) {
    using base::unexpected;
    wire::Bytes frame = wire::encode_frame(msg, body);
    if (frame.size() > kMaxPlaintextLen) co_return unexpected(ChannelError::protocol("message too large"));
    std::vector<std::uint8_t> ciphertext;
    ciphertext.reserve(frame.size() + noise::kTagLen);
    auto sealed = transport_.send.encrypt_with_ad({}, frame, ciphertext);
    // A frame may carry key material (new_key); it does not outlive the send.
    noise::wipe(frame);
    if (!sealed) co_return unexpected(ChannelError::handshake());
    auto written = co_await link::write_frame(stream_, std::move(ciphertext), Clock::now() + send_limit_);
    if (!written) co_return unexpected(ChannelError::of(written.error()));
    co_return base::expected<void, ChannelError>();
}

Task<base::expected<wire::Frame, ChannelError>> Channel::recv_within(Clock::duration limit) {
    using base::unexpected;
    auto message = co_await link::read_frame(stream_, Clock::now() + limit);
    if (!message) co_return unexpected(ChannelError::of(message.error()));
    if (message->size() > noise::kMaxMessageLen || message->size() < noise::kTagLen) {
        co_return unexpected(ChannelError::handshake());
    }
    std::vector<std::uint8_t> plaintext;
    plaintext.reserve(message->size() - noise::kTagLen);
    if (!transport_.recv.decrypt_with_ad({}, *message, plaintext)) co_return unexpected(ChannelError::handshake());
    auto frame = wire::decode_frame(plaintext);
    if (!frame) co_return unexpected(ChannelError::protocol(frame.error()));
    co_return std::move(*frame);
}

}  // namespace rerud::remote::channel
