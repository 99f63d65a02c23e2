// The Noise core against the published vectors (both sides, every byte), and the failures a
// peer can provoke: a changed byte, a replay, a message too short, a peer key of zeros.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <rerud/remote/noise.hpp>

#include "support/bytes.hpp"

namespace rerud::remote::noise {
namespace {

using testing_support::from_hex;
using testing_support::to_hex;

const Pattern& pattern_named(const std::string& protocol) {
    for (const Pattern* p : {&pattern_n(), &pattern_nn(), &pattern_nnpsk0(), &pattern_nnpsk2()}) {
        if (protocol_name(*p) == protocol) return *p;
    }
    throw std::runtime_error("no pattern for " + protocol);
}

std::vector<SecretKey> psks_of(const nlohmann::json& v, const char* key) {
    std::vector<SecretKey> out;
    if (v.contains(key)) {
        for (const auto& psk : v[key]) out.emplace_back(from_hex(psk.get<std::string>()));
    }
    return out;
}

HandshakeState side(const nlohmann::json& v, Role role) {
    const char* prefix = role == Role::Initiator ? "init_" : "resp_";
    auto field = [&](const char* name) { return std::string(prefix) + name; };
    HandshakeOptions o;
    o.role = role;
    o.prologue = from_hex(v[field("prologue")].get<std::string>());
    o.psks = psks_of(v, field("psks").c_str());
    if (v.contains(field("ephemeral"))) o.fixed_e = SecretKey(from_hex(v[field("ephemeral")].get<std::string>()));
    if (v.contains(field("static"))) {
        o.s = *KeyPair::from_secret(SecretKey(from_hex(v[field("static")].get<std::string>())));
    }
    if (v.contains(field("remote_static"))) {
        auto rs = from_hex(v[field("remote_static")].get<std::string>());
        PublicKey key{};
        std::copy(rs.begin(), rs.end(), key.begin());
        o.rs = key;
    }
    return HandshakeState(pattern_named(v["protocol_name"].get<std::string>()), std::move(o));
}

TEST(NoiseVectors, BothSidesReproduceEveryByteOfThePublishedVectors) {
    std::ifstream in(RERUD_REMOTE_VECTORS);
    ASSERT_TRUE(in) << RERUD_REMOTE_VECTORS;
    auto doc = nlohmann::json::parse(in);
    std::size_t protocols = 0;
    for (const auto& v : doc["vectors"]) {
        const std::string name = v["protocol_name"].get<std::string>();
        SCOPED_TRACE(name);
        HandshakeState init = side(v, Role::Initiator);
        HandshakeState resp = side(v, Role::Responder);
        const bool one_way = pattern_named(name).one_way;
        std::optional<Transport> ti;
        std::optional<Transport> tr;
        std::size_t i = 0;
        for (const auto& m : v["messages"]) {
            SCOPED_TRACE(i);
            const auto payload = from_hex(m["payload"].get<std::string>());
            const std::string expected = m["ciphertext"].get<std::string>();
            const bool from_initiator = one_way || i % 2 == 0;
            Bytes wire;
            Bytes read;
            if (!init.finished()) {
                HandshakeState& writer = from_initiator ? init : resp;
                HandshakeState& reader = from_initiator ? resp : init;
                ASSERT_TRUE(writer.write_message(payload, wire));
                ASSERT_TRUE(reader.read_message(wire, read));
                if (init.finished()) {
                    ASSERT_TRUE(resp.finished());
                    EXPECT_EQ(to_hex(init.handshake_hash()), v["handshake_hash"].get<std::string>());
                    EXPECT_EQ(init.handshake_hash(), resp.handshake_hash());
                    ti = *init.split();
                    tr = *resp.split();
                }
            } else {
                CipherState& writer = from_initiator ? ti->send : tr->send;
                CipherState& reader = from_initiator ? tr->recv : ti->recv;
                ASSERT_TRUE(writer.encrypt_with_ad({}, payload, wire));
                ASSERT_TRUE(reader.decrypt_with_ad({}, wire, read));
            }
            EXPECT_EQ(to_hex(wire), expected);
            EXPECT_EQ(read, payload);
            ++i;
        }
        EXPECT_GT(i, 2u);
        ++protocols;
    }
    EXPECT_EQ(protocols, 4u);
}

struct Pair {
    HandshakeState init;
    HandshakeState resp;
};

Pair nnpsk0_pair(const SecretKey& a, const SecretKey& b) {
    HandshakeOptions oi;
    oi.role = Role::Initiator;
    oi.psks.push_back(a);
    HandshakeOptions orr;
    orr.role = Role::Responder;
    orr.psks.push_back(b);
    return {HandshakeState(pattern_nnpsk0(), std::move(oi)), HandshakeState(pattern_nnpsk0(), std::move(orr))};
}

TEST(NoiseFailures, AWrongKeyAChangedByteAndAShortMessageFailTheHandshake) {
    const SecretKey key = SecretKey::random();
    {
        Pair p = nnpsk0_pair(key, SecretKey::random());
        Bytes m1;
        Bytes payload;
        ASSERT_TRUE(p.init.write_message({}, m1));
        EXPECT_EQ(p.resp.read_message(m1, payload).error(), Failure::Decrypt);
    }
    {
        Pair p = nnpsk0_pair(key, key);
        Bytes m1;
        Bytes payload;
        ASSERT_TRUE(p.init.write_message({}, m1));
        m1.back() ^= 0x01;
        EXPECT_EQ(p.resp.read_message(m1, payload).error(), Failure::Decrypt);
    }
    {
        Pair p = nnpsk0_pair(key, key);
        Bytes payload;
        EXPECT_EQ(p.resp.read_message(Bytes(40, 0), payload).error(), Failure::TooShort);
        EXPECT_EQ(p.resp.write_message({}, payload).error(), Failure::OutOfTurn);
    }
    {
        // A payload beyond the reader's room.
        Pair p = nnpsk0_pair(key, key);
        Bytes m1;
        Bytes payload;
        ASSERT_TRUE(p.init.write_message(Bytes(257, 7), m1));
        EXPECT_EQ(p.resp.read_message(m1, payload, 256).error(), Failure::TooLong);
    }
    {
        // An ephemeral key of zeros gives a shared secret of zeros, which is refused.
        Pair p = nnpsk0_pair(key, key);
        Bytes m1;
        Bytes payload;
        ASSERT_TRUE(p.init.write_message({}, m1));
        ASSERT_TRUE(p.resp.read_message(m1, payload));
        Bytes m2;
        ASSERT_TRUE(p.resp.write_message({}, m2));
        std::fill(m2.begin(), m2.begin() + 32, 0);
        EXPECT_EQ(p.init.read_message(m2, payload).error(), Failure::BadKey);
    }
}

TEST(NoiseFailures, TransportRefusesReplaysAndAnExhaustedCounter) {
    Pair p = nnpsk0_pair(SecretKey(Bytes(32, 9)), SecretKey(Bytes(32, 9)));
    Bytes m;
    Bytes payload;
    ASSERT_TRUE(p.init.write_message({}, m));
    ASSERT_TRUE(p.resp.read_message(m, payload));
    m.clear();
    ASSERT_TRUE(p.resp.write_message({}, m));
    ASSERT_TRUE(p.init.read_message(m, payload));
    auto ti = *p.init.split();
    auto tr = *p.resp.split();
    Bytes c;
    ASSERT_TRUE(ti.send.encrypt_with_ad({}, Bytes{1, 2, 3}, c));
    Bytes out;
    ASSERT_TRUE(tr.recv.decrypt_with_ad({}, c, out));
    EXPECT_EQ(tr.recv.decrypt_with_ad({}, c, out).error(), Failure::Decrypt);
    EXPECT_EQ(tr.recv.nonce(), 1u);
    ti.send.set_nonce(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(ti.send.encrypt_with_ad({}, Bytes{1}, c).error(), Failure::NonceExhausted);
}

TEST(NoiseKeys, SecretKeysCompareByValueAndAreEmptiedWhenMoved) {
    SecretKey a(Bytes(32, 5));
    SecretKey b = a;
    EXPECT_TRUE(a == b);
    SecretKey c = std::move(b);
    EXPECT_TRUE(c == a);
    EXPECT_TRUE(b == SecretKey());  // NOLINT(bugprone-use-after-move): the moved-from key is wiped
}

}  // namespace
}  // namespace rerud::remote::noise
