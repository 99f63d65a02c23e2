// The envelope's primitives against published test vectors.
#include <gtest/gtest.h>

#include "rure/storage/backup/crypto.hpp"
#include "rure/storage/backup/format.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

using testing::from_hex;
using testing::to_hex;

struct Pbkdf2Vector {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    std::string hex;
};

TEST(BackupCrypto, Pbkdf2HmacSha256PublishedVectors) {
    const Pbkdf2Vector vectors[] = {
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        // RFC 7914, section 11
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1"
         "e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebb"
         "a1d078478f62b397f33c8d"},
    };
    for (const auto& v : vectors) {
        std::vector<std::uint8_t> salt(v.salt.begin(), v.salt.end());
        auto key = crypto::pbkdf2_hmac_sha256(v.password, salt, v.iterations, v.hex.size() / 2);
        ASSERT_TRUE(key.has_value()) << v.password;
        EXPECT_EQ(to_hex(*key), v.hex) << v.password << " / " << v.iterations;
    }
}

TEST(BackupCrypto, Pbkdf2RefusesEmptyPasswordAndZeroIterations) {
    std::vector<std::uint8_t> salt(16, 1);
    auto empty = crypto::pbkdf2_hmac_sha256("", salt, 1000, 32);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), BackupCryptoError::empty_password());
    auto zero = crypto::pbkdf2_hmac_sha256("pw", salt, 0, 32);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), BackupCryptoError::key_derivation_failed(-4300));
    EXPECT_EQ(to_string(zero.error()), "key derivation failed (-4300)");
}

struct GcmVector {
    std::string key, nonce, plain, aad, cipher, tag;
};

TEST(BackupCrypto, Aes256GcmPublishedVectors) {
    // The published GCM test vectors, cases 13 to 16 (AES-256).
    const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const std::string iv15 = "cafebabefacedbaddecaf888";
    const std::string p15 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0d"
        "e657ba637b391aafd255";
    const std::string c15 =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba"
        "7a0abcc9f662898015ad";
    const GcmVector vectors[] = {
        {std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {k15, iv15, p15, "", c15, "b094dac5d93471bdec1a502270e3cc6c"},
        {k15, iv15, p15.substr(0, 120), "feedfacedeadbeeffeedfacedeadbeefabaddad2", c15.substr(0, 120),
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& v : vectors) {
        auto key = from_hex(v.key), nonce = from_hex(v.nonce), plain = from_hex(v.plain), aad = from_hex(v.aad);
        auto sealed = crypto::aes256gcm_encrypt(key, nonce, plain, aad);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(to_hex(*sealed), v.cipher + v.tag);
        auto opened = crypto::aes256gcm_decrypt(key, nonce, *sealed, aad);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(to_hex(*opened), v.plain);
        // every single flipped bit fails the tag check
        for (std::size_t i = 0; i < sealed->size(); i += 7) {
            auto damaged = *sealed;
            damaged[i] ^= 0x01;
            EXPECT_FALSE(crypto::aes256gcm_decrypt(key, nonce, damaged, aad).has_value()) << i;
        }
    }
}

TEST(BackupCrypto, SecureRandomGivesFreshBytes) {
    auto a = crypto::secure_random(16);
    auto b = crypto::secure_random(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16u);
    EXPECT_NE(*a, *b);
    auto none = crypto::secure_random(0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(BackupCrypto, SealAndOpenEnvelope) {
    std::vector<std::uint8_t> plain(1000);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31);
    auto salt = random_salt();
    ASSERT_TRUE(salt);
    auto sealed = seal(plain, "geheim", *salt, 1000);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), plain.size() + 28);
    auto again = seal(plain, "geheim", *salt, 1000);
    ASSERT_TRUE(again);
    EXPECT_NE(*sealed, *again) << "every seal draws a fresh nonce";

    auto opened = open_sealed(*sealed, "geheim", *salt, 1000);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);

    EXPECT_EQ(open_sealed(*sealed, "falsch", *salt, 1000).error(), BackupCryptoError::decryption_failed());
    EXPECT_EQ(open_sealed(*sealed, "geheim", *salt, 999).error(), BackupCryptoError::decryption_failed());
    EXPECT_EQ(open_sealed(*sealed, "", *salt, 1000).error(), BackupCryptoError::empty_password());
    EXPECT_EQ(open_sealed(*sealed, "geheim", *salt, 0).error(), BackupCryptoError::key_derivation_failed(-4300));
    std::vector<std::uint8_t> short_payload(27, 0);
    EXPECT_EQ(open_sealed(short_payload, "geheim", *salt, 1000).error(), BackupCryptoError::decryption_failed());
    // an empty database still seals into nonce and tag
    auto empty = seal({}, "geheim", *salt, 1000);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 28u);
    EXPECT_TRUE(open_sealed(*empty, "geheim", *salt, 1000)->empty());
}

}  // namespace
}  // namespace rure::storage::backup
