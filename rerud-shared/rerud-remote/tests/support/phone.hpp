// A phone for the C++ tests and benchmarks: blocking link frames on its end of a socket, the
// hello, the initiator's side of the handshake and encrypted message frames. (The end-to-end
// tests use the Python phone, a second implementation.)
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <rerud/remote/channel.hpp>
#include <rerud/remote/noise.hpp>
#include <rerud/remote/wire.hpp>

#include "bytes.hpp"

namespace rerud::remote::testing_support {

class Phone {
public:
    explicit Phone(int fd) : fd_(fd) {}
    ~Phone() {
        if (fd_ >= 0) ::close(fd_);
    }
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool write_all(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    bool send_raw_frame(const Bytes& payload) {
        Bytes f(4 + payload.size());
        const auto n = static_cast<std::uint32_t>(payload.size());
        f[0] = static_cast<std::uint8_t>(n >> 24);
        f[1] = static_cast<std::uint8_t>(n >> 16);
        f[2] = static_cast<std::uint8_t>(n >> 8);
        f[3] = static_cast<std::uint8_t>(n);
        if (!payload.empty()) std::memcpy(f.data() + 4, payload.data(), payload.size());
        return write_all(f.data(), f.size());
    }
    bool read_exact(std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    std::optional<Bytes> read_raw_frame() {
        std::uint8_t h[4];
        if (!read_exact(h, 4)) return std::nullopt;
        const std::uint32_t n = (static_cast<std::uint32_t>(h[0]) << 24) | (static_cast<std::uint32_t>(h[1]) << 16) |
                                (static_cast<std::uint32_t>(h[2]) << 8) | h[3];
        Bytes b(n);
        if (n > 0 && !read_exact(b.data(), n)) return std::nullopt;
        return b;
    }
    // Everything until the peer closes.
    Bytes read_to_end() {
        Bytes out;
        std::uint8_t buf[4096];
        for (;;) {
            ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // The hello for `key` with a fresh nonce; the handshake state waits for the reply.
    Bytes hello(const noise::SecretKey& key) {
        channel::Nonce nonce{};
        noise::random_bytes(nonce);
        const channel::Hint hint = channel::hint_of(key, nonce);
        noise::HandshakeOptions o;
        o.role = noise::Role::Initiator;
        const auto prologue = channel::prologue(nonce, hint);
        o.prologue.assign(prologue.begin(), prologue.end());
        o.psks.push_back(key);
        handshake_.emplace(noise::pattern_nnpsk0(), std::move(o));
        // Sized before it is filled: GCC 12 takes the four-byte start for the whole buffer when it
        // follows an insert's reallocation (-Warray-bounds, a false report).
        Bytes out;
        out.reserve(4 + nonce.size() + hint.size());
        for (const char c : {'S', 'R', 'M', '1'}) out.push_back(static_cast<std::uint8_t>(c));
        out.insert(out.end(), nonce.begin(), nonce.end());
        out.insert(out.end(), hint.begin(), hint.end());
        if (!handshake_->write_message({}, out)) throw std::runtime_error("handshake write");
        return out;
    }

    // Hello, reply and handshake; false when the desktop answered anything but 0x00 + message 2.
    bool connect(const noise::SecretKey& key) {
        if (!send_raw_frame(hello(key))) return false;
        auto reply = read_raw_frame();
        if (!reply || reply->size() != 49 || (*reply)[0] != 0x00) return false;
        Bytes payload;
        if (!handshake_->read_message(std::span<const std::uint8_t>(reply->data() + 1, reply->size() - 1), payload)) {
            return false;
        }
        hash_ = handshake_->handshake_hash();
        transport_ = *handshake_->split();
        return true;
    }

    bool send(const wire::Msg& msg, const Bytes& body = {}) {
        Bytes frame = wire::encode_frame(msg, body);
        Bytes ct;
        if (!transport_->send.encrypt_with_ad({}, frame, ct)) return false;
        return send_raw_frame(ct);
    }
    // The next message, or nothing at the end of the stream.
    std::optional<wire::Frame> recv() {
        auto ct = read_raw_frame();
        if (!ct) return std::nullopt;
        Bytes pt;
        if (!transport_->recv.decrypt_with_ad({}, *ct, pt)) throw std::runtime_error("decrypt");
        auto f = wire::decode_frame(pt);
        if (!f) throw std::runtime_error(f.error());
        return std::move(*f);
    }
    const noise::Hash& handshake_hash() const { return hash_; }
    // The phone's sending cipher, to forge what an honest phone would not send.
    noise::CipherState& sender() { return transport_->send; }

private:
    int fd_;
    std::optional<noise::HandshakeState> handshake_;
    std::optional<noise::Transport> transport_;
    noise::Hash hash_{};
};

// A connected pair of stream sockets: [0] for the desktop, [1] for the phone.
inline std::pair<int, int> socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    return {fds[0], fds[1]};
}

}  // namespace rerud::remote::testing_support
