// Link frames and the secure channel, the desktop on the loop and a phone on the other end of
// a socket pair: what reaches the wire byte for byte, the hint search, the handshake, the size
// and time limits, and the claim code.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include <rerud/remote/channel.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/link.hpp>

#include "support/bytes.hpp"
#include "support/phone.hpp"

namespace rerud::remote::channel {
namespace {

using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::Phone;
using testing_support::to_hex;

// Runs the desktop's task on this thread's loop while the phone runs on another thread.
template <class T>
T with_phone(IoLoop& loop, std::function<Task<T>(TcpStream)> desktop, std::function<void(Phone&)> phone_side) {
    auto [mine, theirs] = testing_support::socket_pair();
    std::thread phone([fd = theirs, &phone_side] {
        Phone p(fd);
        phone_side(p);
    });
    T result = loop.run_until_complete(desktop(TcpStream(loop, mine)));
    phone.join();
    return result;
}

noise::SecretKey key_of(std::uint8_t n) { return noise::SecretKey(Bytes(32, n)); }

using AcceptResult = base::expected<std::size_t, ChannelError>;

std::function<Task<AcceptResult>(TcpStream)> accept_with(std::vector<noise::SecretKey> keys,
                                                         Clock::duration limit = kHelloLimit) {
    return [keys = std::move(keys), limit](TcpStream s) -> Task<AcceptResult> {
        return [](TcpStream stream, std::vector<noise::SecretKey> k, Clock::duration l) -> Task<AcceptResult> {
            auto a = co_await Channel::accept(std::move(stream), k, l);
            if (!a) co_return base::unexpected(a.error());
            co_return a->index;
        }(std::move(s), keys, limit);
    };
}

TEST(Link, FramesAreALengthThenThePayload) {
    IoLoop loop;
    auto [mine, theirs] = testing_support::socket_pair();
    TcpStream stream(loop, mine);
    Phone peer(theirs);
    for (std::size_t len : {std::size_t(0), std::size_t(300), link::kMaxFrameLen}) {
        auto sent = loop.run_until_complete(link::write_frame(stream, Bytes(len, 0x5a)));
        ASSERT_TRUE(sent);
        std::uint8_t head[4];
        ASSERT_TRUE(peer.read_exact(head, 4));
        EXPECT_EQ(to_hex(head), to_hex(Bytes{static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                             static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)}));
        Bytes body(len);
        ASSERT_TRUE(len == 0 || peer.read_exact(body.data(), len));
        ASSERT_TRUE(peer.send_raw_frame(body));
        auto back = loop.run_until_complete(link::read_frame(stream));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), len);
    }
    EXPECT_EQ(loop.run_until_complete(link::write_frame(stream, Bytes(link::kMaxFrameLen + 1))).error(),
              LinkError::frame_too_large());
    // Nothing of the refused frame reached the peer: the next bytes are the next frame's.
    ASSERT_TRUE(loop.run_until_complete(link::write_frame(stream, Bytes{7})));
    EXPECT_EQ(peer.read_raw_frame(), Bytes{7});
    // A length above the bound fails before the payload is read.
    const Bytes too_long{0x00, 0x01, 0x01, 0x00, 0xaa};
    ASSERT_TRUE(peer.write_all(too_long.data(), too_long.size()));
    EXPECT_EQ(loop.run_until_complete(link::read_frame(stream)).error().to_string(), "frame too large");
}

TEST(Link, AnEndInsideAFrameIsAClosedConnection) {
    IoLoop loop;
    for (const Bytes& partial : {Bytes{0, 0}, Bytes{0, 0, 0, 9, 1, 2}}) {
        auto [mine, theirs] = testing_support::socket_pair();
        TcpStream stream(loop, mine);
        {
            Phone peer(theirs);
            ASSERT_TRUE(peer.write_all(partial.data(), partial.size()));
        }
        EXPECT_EQ(loop.run_until_complete(link::read_frame(stream)).error(), LinkError::closed());
    }
    auto [mine, theirs] = testing_support::socket_pair();
    TcpStream stream(loop, mine);
    ::close(theirs);
    EXPECT_EQ(loop.run_until_complete(link::write_frame(stream, Bytes(10))).error().to_string(), "connection closed");
}

TEST(Link, AFrameThePeerDoesNotTakeByItsDeadlineTimesOut) {
    IoLoop loop;
    auto [mine, theirs] = testing_support::socket_pair();
    TcpStream stream(loop, mine);
    Phone peer(theirs);  // reads nothing
    base::expected<void, LinkError> sent;
    for (int i = 0; i < 1000; ++i) {
        sent = loop.run_until_complete(link::write_frame(stream, Bytes(link::kMaxFrameLen), Clock::now() + 50ms));
        if (!sent) break;
    }
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), "connection timed out");
}

TEST(Link, OnlyAResetOrABrokenPipeReadsAsAClosedConnection) {
    struct Case {
        int err;
        std::string text;
    };
    const Case cases[] = {
        {ECONNRESET, "connection closed"},
        {EPIPE, "connection closed"},
        // Any other socket error: the system's words with the error number.
        {ECONNABORTED, "transport error: Software caused connection abort (os error 103)"},
        {EACCES, "transport error: Permission denied (os error 13)"},
        {ETIMEDOUT, "transport error: Connection timed out (os error 110)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(ChannelError::of(LinkError::from_io(c.err)).to_string(), c.text);
    }
    EXPECT_EQ(os_error_text(EACCES), "Permission denied") << "the system's own words, nothing added";
}

TEST(ChannelAccept, UnknownKeyGetsExactlyTheRefusalByte) {
    IoLoop loop;
    Bytes seen;
    auto r = with_phone<AcceptResult>(loop, accept_with({key_of(1), key_of(2)}), [&](Phone& p) {
        ASSERT_TRUE(p.send_raw_frame(p.hello(key_of(3))));
        seen = p.read_to_end();
    });
    EXPECT_EQ(r.error().to_string(), "pairing not known to the other side");
    EXPECT_EQ(to_hex(seen), "0000000101");
    auto none = with_phone<AcceptResult>(loop, accept_with({}), [&](Phone& p) {
        ASSERT_TRUE(p.send_raw_frame(p.hello(key_of(3))));
        seen = p.read_to_end();
    });
    EXPECT_EQ(none.error(), ChannelError::unknown_pairing());
}

TEST(ChannelAccept, HellosThatAreNotOneAreRefusedWithoutAWord) {
    IoLoop loop;
    struct Case {
        std::function<Bytes(Phone&)> hello;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](Phone& p) {
             Bytes h = p.hello(key_of(1));
             h.resize(35);
             return h;
         },
         "protocol violation: not a Rozad Azozar hello"},
        {[](Phone& p) {
             Bytes h = p.hello(key_of(1));
             h[0] = 'X';
             return h;
         },
         "protocol violation: not a Rozad Azozar hello"},
        // The magic and a matching hint, but no handshake message.
        {[](Phone& p) {
             Bytes h = p.hello(key_of(1));
             h.resize(36);
             return h;
         },
         "secure connection failed"},
        // A handshake message whose tag does not verify.
        {[](Phone& p) {
             Bytes h = p.hello(key_of(1));
             h.back() ^= 1;
             return h;
         },
         "secure connection failed"},
        // A handshake payload beyond the desktop's 256-byte buffer.
        {[](Phone& p) {
             Bytes h = p.hello(key_of(1));
             h.insert(h.end(), 300, 0);
             return h;
         },
         "secure connection failed"},
    };
    for (const auto& c : cases) {
        Bytes seen{1};
        auto r = with_phone<AcceptResult>(loop, accept_with({key_of(1)}), [&](Phone& p) {
            ASSERT_TRUE(p.send_raw_frame(c.hello(p)));
            seen = p.read_to_end();
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_TRUE(seen.empty()) << c.error;
    }
}

TEST(ChannelAccept, AHelloLateBeyondTheLimitTimesOut) {
    IoLoop loop;
    Bytes seen{1};
    auto r = with_phone<AcceptResult>(loop, accept_with({key_of(1)}, 100ms), [&](Phone& p) {
        const Bytes h = p.hello(key_of(1));
        (void)p.write_all(h.data(), 2);  // a start, then nothing (late under load: the desktop may be gone)
        seen = p.read_to_end();
    });
    EXPECT_EQ(r.error().to_string(), "connection timed out");
    EXPECT_TRUE(seen.empty());
}

TEST(ChannelAccept, TheFirstMatchingCandidateWinsAndTheReplyIs49Bytes) {
    IoLoop loop;
    std::size_t reply_len = 0;
    auto r = with_phone<AcceptResult>(loop, accept_with({key_of(9), key_of(2), key_of(2)}), [&](Phone& p) {
        ASSERT_TRUE(p.send_raw_frame(p.hello(key_of(2))));
        auto reply = p.read_raw_frame();
        ASSERT_TRUE(reply);
        reply_len = reply->size();
        EXPECT_EQ((*reply)[0], 0x00);
    });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, 1u);
    EXPECT_EQ(reply_len, 49u);

    Nonce nonce{};
    nonce.fill(4);
    Hint hint = hint_of(key_of(5), nonce);
    EXPECT_EQ(find_key_by_hint(std::vector<noise::SecretKey>{key_of(1), key_of(5)}, nonce, hint), std::optional<std::size_t>(1));
    hint[15] ^= 0x01;
    EXPECT_FALSE(find_key_by_hint(std::vector<noise::SecretKey>{key_of(5)}, nonce, hint));
}

using RecvResult = base::expected<std::string, ChannelError>;

// Accepts with key 1, then runs `desktop` on the channel.
std::function<Task<RecvResult>(TcpStream)> on_channel(std::function<Task<RecvResult>(Channel&)> desktop) {
    return [desktop](TcpStream s) -> Task<RecvResult> {
        return [](TcpStream stream, std::function<Task<RecvResult>(Channel&)> body) -> Task<RecvResult> {
            std::vector<noise::SecretKey> keys{key_of(1)};
            auto a = co_await Channel::accept(std::move(stream), keys);
            if (!a) co_return base::unexpected(a.error());
            co_return co_await body(a->channel);
        }(std::move(s), desktop);
    };
}

TEST(ChannelTransport, MessagesTravelBothWaysWithinTheirSizeLimit) {
    IoLoop loop;
    const Uuid item = testing_support::id_of(7);
    std::size_t largest = 0;
    std::string phone_code;
    auto r = with_phone<RecvResult>(
        loop,
        on_channel([item](Channel& ch) -> Task<RecvResult> {
            return [](Channel& c, Uuid id) -> Task<RecvResult> {
                auto got = co_await c.recv();
                if (!got) co_return base::unexpected(got.error());
                if (!(got->msg == wire::Msg{wire::Chunk{id, 3}}) || got->body != Bytes(5, 1)) co_return std::string("wrong");
                // A frame of 65519 bytes is the largest that goes.
                const std::size_t header = wire::encode_frame(wire::Chunk{id, 0}).size();
                auto sent = co_await c.send(wire::Chunk{id, 0}, Bytes(kMaxPlaintextLen - header, 2));
                if (!sent) co_return base::unexpected(sent.error());
                auto refused = co_await c.send(wire::Chunk{id, 0}, Bytes(kMaxPlaintextLen - header + 1, 2));
                if (refused) co_return std::string("sent a frame too large");
                if (refused.error().to_string() != "protocol violation: message too large") co_return refused.error().to_string();
                co_return c.confirmation_code();
            }(ch, item);
        }),
        [&](Phone& p) {
            ASSERT_TRUE(p.connect(key_of(1)));
            ASSERT_TRUE(p.send(wire::Chunk{item, 3}, Bytes(5, 1)));
            auto ct = p.read_raw_frame();
            ASSERT_TRUE(ct);
            largest = ct->size();
            phone_code = claim_code(p.handshake_hash());
        });
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(largest, 65535u);
    EXPECT_EQ(*r, phone_code);
}

TEST(ChannelTransport, ReceivedMessagesThatDoNotDecryptOrDecodeEndTheChannel) {
    IoLoop loop;
    struct Case {
        std::function<void(Phone&)> send;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](Phone& p) { p.send_raw_frame(Bytes(15, 0)); }, "secure connection failed"},
        {[](Phone& p) { p.send_raw_frame(Bytes(65536, 0)); }, "secure connection failed"},
        {[](Phone& p) { p.send_raw_frame(Bytes(link::kMaxFrameLen + 1, 0)); }, "frame too large"},
        {[](Phone& p) { p.send(wire::Claim{"x"}); }, "ok"},
        {[](Phone& p) { p.close(); }, "connection closed"},
    };
    for (const auto& c : cases) {
        auto r = with_phone<RecvResult>(
            loop,
            on_channel([](Channel& ch) -> Task<RecvResult> {
                return [](Channel& chan) -> Task<RecvResult> {
                    auto got = co_await chan.recv_within(2s);
                    if (!got) co_return base::unexpected(got.error());
                    co_return std::string("ok");
                }(ch);
            }),
            [&](Phone& p) {
                ASSERT_TRUE(p.connect(key_of(1)));
                c.send(p);
                if (p.fd() >= 0) p.read_to_end();
            });
        EXPECT_EQ(r ? *r : r.error().to_string(), c.error);
    }
}

TEST(ChannelTransport, ReplayedTamperedAndUndecodableMessagesFail) {
    IoLoop loop;
    auto seal = [](noise::CipherState& c, const Bytes& plain) {
        Bytes ct;
        EXPECT_TRUE(c.encrypt_with_ad({}, plain, ct));
        return ct;
    };
    const std::vector<std::pair<std::function<std::vector<Bytes>(noise::CipherState&)>, std::string>> cases = {
        {[&](noise::CipherState& c) {
             Bytes one = seal(c, wire::encode_frame(wire::Bye{}));
             return std::vector<Bytes>{one, one};
         },
         "secure connection failed"},
        {[&](noise::CipherState& c) {
             Bytes one = seal(c, wire::encode_frame(wire::Bye{}));
             one.back() ^= 0x80;
             return std::vector<Bytes>{one};
         },
         "secure connection failed"},
        {[&](noise::CipherState& c) { return std::vector<Bytes>{seal(c, Bytes{0, 0, 0, 2, '{', '}'})}; },
         "protocol violation: bad header: missing field `t` at line 1 column 2"},
        {[&](noise::CipherState& c) { return std::vector<Bytes>{seal(c, Bytes{0, 0})}; }, "protocol violation: short message"},
    };
    for (const auto& [make, error] : cases) {
        auto r = with_phone<RecvResult>(
            loop,
            on_channel([](Channel& ch) -> Task<RecvResult> {
                return [](Channel& chan) -> Task<RecvResult> {
                    for (;;) {
                        auto got = co_await chan.recv_within(2s);
                        if (!got) co_return base::unexpected(got.error());
                    }
                }(ch);
            }),
            [&](Phone& p) {
                ASSERT_TRUE(p.connect(key_of(1)));
                for (const Bytes& ct : make(p.sender())) p.send_raw_frame(ct);
                p.read_to_end();
            });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), error);
    }
}

TEST(ChannelTransport, ClaimCodesFromTheHandshakeHash) {
    struct Case {
        Bytes head;
        std::string code;
    };
    for (const auto& c : std::vector<Case>{{{0x12, 0x34, 0x56, 0x78}, "419 896"},
                                           {{0x00, 0x00, 0x00, 0x07}, "000 007"},
                                           {{0xff, 0xff, 0xff, 0xff}, "967 295"},
                                           {{0x00, 0x0f, 0x42, 0x40}, "000 000"}}) {
        noise::Hash h{};
        std::copy(c.head.begin(), c.head.end(), h.begin());
        EXPECT_EQ(claim_code(h), c.code);
    }
}

}  // namespace
}  // namespace rerud::remote::channel
