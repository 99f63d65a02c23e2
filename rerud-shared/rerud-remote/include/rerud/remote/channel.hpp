// The secure channel of one companion connection. The phone opens the connection and sends a
// hello: "SRM1", a 16-byte nonce, a 16-byte hint (HMAC-SHA256 of "rerud-remote/v1/hint" and the
// nonce under its pairing key) and the first message of a Noise_NNpsk0_25519_ChaChaPoly_SHA256
// handshake. The desktop, always the responder, finds the pairing key among its candidates by
// the hint, answers 0x00 with the second handshake message (or the single byte 0x01 when no
// key matches), and from then on every message frame travels as one Noise transport message in
// one link frame. The handshake hash gives both sides the same six-digit claim code.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/noise.hpp>
#include <rerud/remote/tcp.hpp>
#include <rerud/remote/wire.hpp>

namespace rerud::remote::channel {

using namespace std::chrono_literals;

// A message frame of 65520 bytes or more is refused before encryption.
inline constexpr std::size_t kMaxPlaintextLen = 65519;
inline constexpr std::size_t kHelloLen = 36;
inline constexpr std::size_t kNonceLen = 16;
inline constexpr std::size_t kHintLen = 16;
inline constexpr std::size_t kPrologueLen = 47;
inline constexpr std::size_t kHandshakeBufferLen = 256;
inline constexpr Clock::duration kHelloLimit = 3s;
inline constexpr Clock::duration kRecvLimit = 30s;

using Nonce = std::array<std::uint8_t, kNonceLen>;
using Hint = std::array<std::uint8_t, kHintLen>;

// The first 16 bytes of HMAC-SHA256(key, "rerud-remote/v1/hint" || nonce).
Hint hint_of(const noise::SecretKey& key, const Nonce& nonce);
// The position of the first candidate whose hint matches (compared in constant time), or none.
std::optional<std::size_t> find_key_by_hint(std::span<const noise::SecretKey> candidates, const Nonce& nonce,
                                            const Hint& hint);
// "rerud-remote/v1", the nonce and the hint, as they stood in the hello.
std::array<std::uint8_t, kPrologueLen> prologue(const Nonce& nonce, const Hint& hint);
// The responder's handshake with the key as pre-shared key 0.
noise::HandshakeState noise_builder(const noise::SecretKey& key, std::span<const std::uint8_t> prologue);
// The claim code of a handshake hash: its first four bytes big-endian modulo 1,000,000, as two
// groups of three digits ("419 896").
std::string claim_code(const noise::Hash& handshake_hash);

class Channel {
public:
    struct Accepted;

    // Reads the hello within `hello_limit`, matches its hint against the candidates and runs
    // the handshake. Gives the channel and the matched candidate's position; on an error the
    // stream is dropped, which closes the connection. Every frame the desktop writes, here and
    // by send, must be taken by the phone within `send_limit`.
    static Task<base::expected<Accepted, ChannelError>> accept(TcpStream stream,
                                                               std::span<const noise::SecretKey> candidates,
                                                               Clock::duration hello_limit = kHelloLimit,
                                                               Clock::duration send_limit = kRecvLimit);

    // Encodes, encrypts and writes one message; a phone that has not taken it within the send
    // limit gives "connection timed out", as a receive does, and the channel is done.
    Task<base::expected<void, ChannelError>> send(const wire::Msg& msg, std::span<const std::uint8_t> body = {});
    // Reads, decrypts and decodes the next message, giving up once `limit` has passed.
    Task<base::expected<wire::Frame, ChannelError>> recv_within(Clock::duration limit);
    Task<base::expected<wire::Frame, ChannelError>> recv() { return recv_within(kRecvLimit); }

    std::string confirmation_code() const { return claim_code(hash_); }
    const noise::Hash& handshake_hash() const { return hash_; }

    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept = default;

private:
    Channel(TcpStream stream, noise::Transport transport, const noise::Hash& hash, Clock::duration send_limit)
        : stream_(std::move(stream)), transport_(std::move(transport)), hash_(hash), send_limit_(send_limit) {}

    TcpStream stream_;
    noise::Transport transport_;
    noise::Hash hash_;
    Clock::duration send_limit_;
};

struct Channel::Accepted {
    Channel channel;
    std::size_t index;  // the matched candidate
};

}  // namespace rerud::remote::channel

namespace rerud::remote {
using channel::Channel;
}  // namespace rerud::remote
