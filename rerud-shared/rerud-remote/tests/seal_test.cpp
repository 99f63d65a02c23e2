// Sealed payloads: Noise N to another suite app's static key, bound to a pairing and a
// recipient; the published Noise_N vector and the test phone's Python Noise as the other side.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <rerud/remote/hex.hpp>
#include <rerud/remote/seal.hpp>

#include "support/bytes.hpp"
#include "support/python.hpp"

namespace rerud::remote::seal {
namespace {

using companion::RemoteApp;
using testing_support::from_hex;
using testing_support::Process;
using testing_support::python_binary;

std::span<const std::uint8_t> ctx(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Payload payload_of(std::uint8_t seed) {
    Payload p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(seed + i);
    return p;
}

bool opens_to(const std::optional<noise::SecretKey>& opened, const Payload& payload) {
    return opened && std::equal(payload.begin(), payload.end(), opened->view().begin());
}

// The Python side's answer: hex text, or nothing when Python or its cryptography is missing.
std::optional<std::string> python_peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv{python_binary(), std::string(RURE_TEST_SOURCE_DIR) + "/tests/phone/seal_peer.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    if (!p.started()) return std::nullopt;
    auto out = p.read_all();
    if (p.wait() != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(Seal, PrologueIsLabelContextAndRecipient) {
    const auto p = prologue(ctx("a1"), RemoteApp::Riri);
    EXPECT_EQ(std::string(p.begin(), p.end()), "rerud-remote/v2/seala1riri");
    const auto empty = prologue({}, RemoteApp::Zuruz);
    EXPECT_EQ(std::string(empty.begin(), empty.end()), "rerud-remote/v2/sealzuruz");
}

TEST(Seal, SealsEightyBytesThatOnlyTheRecipientOpens) {
    const auto riri = generate_keypair();
    const auto payload = payload_of(3);
    auto first = seal(riri.public_key, payload, ctx("a1"), RemoteApp::Riri);
    auto second = seal(riri.public_key, payload, ctx("a1"), RemoteApp::Riri);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);  // a fresh ephemeral key each time
    EXPECT_TRUE(opens_to(open(riri.private_key, *first, ctx("a1"), RemoteApp::Riri), payload));
    EXPECT_TRUE(opens_to(open(riri.private_key, *second, ctx("a1"), RemoteApp::Riri), payload));

    const auto other = generate_keypair();
    std::vector<std::uint8_t> flipped(first->begin(), first->end());
    flipped[40] ^= 0x01;
    std::vector<std::uint8_t> short_one(first->begin(), first->end() - 1);
    std::vector<std::uint8_t> long_one(first->begin(), first->end());
    long_one.push_back(0);
    const struct {
        const char* what;
        const noise::SecretKey* key;
        std::vector<std::uint8_t> bytes;
        std::string_view context;
        RemoteApp app;
    } refused[] = {
        {"another app id", &riri.private_key, {first->begin(), first->end()}, "a1", RemoteApp::Zuruz},
        {"another pairing", &riri.private_key, {first->begin(), first->end()}, "a10", RemoteApp::Riri},
        {"another key", &other.private_key, {first->begin(), first->end()}, "a1", RemoteApp::Riri},
        {"one bit flipped", &riri.private_key, flipped, "a1", RemoteApp::Riri},
        {"79 bytes", &riri.private_key, short_one, "a1", RemoteApp::Riri},
        {"81 bytes", &riri.private_key, long_one, "a1", RemoteApp::Riri},
        {"nothing", &riri.private_key, {}, "a1", RemoteApp::Riri},
    };
    for (const auto& c : refused) EXPECT_FALSE(open(*c.key, c.bytes, ctx(c.context), c.app)) << c.what;

    auto empty_context = seal(riri.public_key, payload, {}, RemoteApp::Riri);
    ASSERT_TRUE(empty_context);
    EXPECT_TRUE(opens_to(open(riri.private_key, *empty_context, {}, RemoteApp::Riri), payload));
}

TEST(Seal, RebuildsThePublicKeyFromThePrivateKey) {
    const auto pair = generate_keypair();
    const auto again = keypair_from_private(pair.private_key);
    EXPECT_EQ(again.public_key, pair.public_key);
    EXPECT_TRUE(again.private_key == pair.private_key);
}

TEST(Seal, InteroperatesWithThePublishedVectorsKeys) {
    // The vector's fixed ephemeral and responder keys, our prologue and a 32-byte payload: the
    // message starts with the vector's ephemeral public key and opens with the vector's key.
    std::ifstream in(RERUD_REMOTE_VECTORS);
    ASSERT_TRUE(in) << RERUD_REMOTE_VECTORS;
    const auto doc = nlohmann::json::parse(in);
    nlohmann::json n;
    for (const auto& v : doc["vectors"]) {
        if (v["protocol_name"] == "Noise_N_25519_ChaChaPoly_SHA256") n = v;
    }
    ASSERT_FALSE(n.is_null());
    const auto resp = keypair_from_private(noise::SecretKey(from_hex(n["resp_static"].get<std::string>())));
    ASSERT_EQ(hex_lower(resp.public_key), n["init_remote_static"].get<std::string>());
    const auto payload = payload_of(9);
    auto sealed = python_peer({"seal", hex_lower(resp.public_key), hex_lower(payload), "0f0e", "rure",
                               n["init_ephemeral"].get<std::string>()});
    if (!sealed) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    const auto bytes = from_hex(*sealed);
    ASSERT_EQ(bytes.size(), kSealedLen);
    const auto vector_message = n["messages"][0]["ciphertext"].get<std::string>();
    EXPECT_EQ(sealed->substr(0, 64), vector_message.substr(0, 64));
    EXPECT_TRUE(opens_to(open(resp.private_key, bytes, ctx("0f0e"), RemoteApp::Rure), payload));
    EXPECT_FALSE(open(resp.private_key, bytes, ctx("0f0e"), RemoteApp::Riri));
}

TEST(Seal, ThePhonesNoiseOpensWhatWeSeal) {
    const auto zuruz = generate_keypair();
    const auto payload = payload_of(40);
    auto sealed = seal(zuruz.public_key, payload, ctx("abcdef"), RemoteApp::Zuruz);
    ASSERT_TRUE(sealed);
    auto opened = python_peer({"open", hex_lower(zuruz.private_key.view()), hex_lower(*sealed), "abcdef", "zuruz"});
    if (!opened) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    EXPECT_EQ(*opened, hex_lower(payload));
    EXPECT_EQ(python_peer({"open", hex_lower(zuruz.private_key.view()), hex_lower(*sealed), "abcdef", "riri"}), "nothing");
}

}  // namespace
}  // namespace rerud::remote::seal
