// SHA-256 against the published FIPS 180-2 examples, whole and fed in uneven pieces.
#include <rerud/base/sha256.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

std::string sha256_test_hex(const rerud::base::Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
    }
    return out;
}

TEST(Sha256, PublishedExamplesWholeAndInUnevenPieces) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    // Piece sizes across and along the 64-byte block, repeated until the message is fed.
    constexpr std::size_t kPieces[] = {1, 63, 64, 65, 0, 127, 4096, 7919};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 60));
        const auto whole = rerud::base::sha256(c.message);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(sha256_test_hex(*whole), c.digest);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.message.data()),
                                                  c.message.size());
        const auto as_bytes = rerud::base::sha256(bytes);
        ASSERT_TRUE(as_bytes.has_value());
        EXPECT_EQ(*as_bytes, *whole);

        auto hasher = rerud::base::Sha256::start();
        ASSERT_TRUE(hasher.has_value());
        // Twice through the same hasher: a finished hasher starts over.
        for (int round = 0; round < 2; ++round) {
            std::size_t at = 0;
            for (std::size_t k = 0; at < c.message.size(); ++k) {
                const std::size_t size = std::min(kPieces[k % std::size(kPieces)], c.message.size() - at);
                if (k % 2 == 0) {
                    hasher->update(std::string_view(c.message).substr(at, size));
                } else {
                    hasher->update(bytes.subspan(at, size));
                }
                at += size;
            }
            const auto pieces = hasher->finish();
            ASSERT_TRUE(pieces.has_value());
            EXPECT_EQ(sha256_test_hex(*pieces), c.digest) << "round " << round;
        }
    }
}

TEST(Sha256, AMovedFromHasherReportsItCannotHash) {
    auto hasher = rerud::base::Sha256::start();
    ASSERT_TRUE(hasher.has_value());
    rerud::base::Sha256 taken = std::move(*hasher);
    hasher->update("abc");
    const auto left = hasher->finish();
    ASSERT_FALSE(left.has_value());
    EXPECT_EQ(rerud::base::to_text(left.error()), "SHA-256 unavailable");
    taken.update("abc");
    const auto digest = taken.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(sha256_test_hex(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
