#include <gtest/gtest.h>

#include "rure/updater/signature.hpp"
#include "updater_test_support.hpp"

namespace rure::updater {
namespace {

using testing::MinisignKey;
using testing::TempFolder;
using Kind = UpdaterError::Kind;

class SignatureWithPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
        ASSERT_TRUE(key_.ok());
        ASSERT_TRUE(other_.ok());
        testing::write_file(file_, payload_);
    }
    TempFolder tmp_;
    MinisignKey key_{tmp_ / "key"};
    MinisignKey other_{tmp_ / "other"};
    std::filesystem::path file_ = tmp_ / "Rure_2.0.0_amd64.AppImage";
    std::string payload_ = std::string("\x7f" "ELF update payload\n", 20) + std::string(70000, 'r');
};

// Each case is checked by us and by `minisign -V`, which must agree.
TEST_F(SignatureWithPeer, VerifiesWhatMinisignSignedAndRefusesEveryAlteration) {
    enum class Change { none, tampered_byte, edited_comment, other_key };
    struct Case {
        bool legacy;
        Change change;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {false, Change::none, nullptr},
        {true, Change::none, nullptr},
        {false, Change::tampered_byte, "The signature verification failed"},
        {true, Change::tampered_byte, "The signature verification failed"},
        {false, Change::edited_comment, "The signature verification failed"},
        {true, Change::edited_comment, "The signature verification failed"},
        {false, Change::other_key, "The signature was created with a different key than the one provided"},
        {true, Change::other_key, "The signature was created with a different key than the one provided"},
    };
    const std::string comment = "timestamp:1760000000\tfile:Rure_2.0.0_amd64.AppImage\tversion:2.0.0";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "legacy " << c.legacy << " change " << static_cast<int>(c.change));
        testing::write_file(file_, payload_);
        const MinisignKey& signer = c.change == Change::other_key ? other_ : key_;
        std::string sig = signer.sign(file_, comment, c.legacy);
        ASSERT_FALSE(sig.empty());
        if (c.change == Change::tampered_byte) {
            std::string changed = payload_;
            changed[12345] ^= 0x01;
            testing::write_file(file_, changed);
        }
        if (c.change == Change::edited_comment) {
            const auto at = sig.find("version:2.0.0");
            ASSERT_NE(at, std::string::npos);
            sig.replace(at, 13, "version:2.0.1");
        }
        const std::string data = testing::read_file(file_);
        const auto ours = verify_signature(testing::as_bytes(data), testing::to_base64(sig), key_.pubkey_text(),
                                           c.change == Change::edited_comment ? "2.0.1" : "2.0.0", true);
        EXPECT_EQ(key_.peer_verifies(file_, sig), c.error == nullptr);
        if (c.error == nullptr) {
            EXPECT_TRUE(ours.has_value()) << ours.error().message();
        } else {
            ASSERT_FALSE(ours.has_value());
            EXPECT_EQ(ours.error().kind, Kind::SignatureCheck);
            EXPECT_EQ(ours.error().message(), c.error);
        }
        // The file form gives the same answer.
        EXPECT_EQ(verify_signature_file(file_, testing::to_base64(sig), key_.pubkey_text(),
                                        c.change == Change::edited_comment ? "2.0.1" : "2.0.0", true)
                      .has_value(),
                  c.error == nullptr);
    }
}

// Both algorithms, and the file form beside the one of bytes in memory: the signed version ties
// the signature to the announced release whichever way the download is verified.
TEST_F(SignatureWithPeer, SignatureForAnotherVersionIsRefusedWithBothVersions) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = testing::to_base64(key_.sign(file_, "timestamp:1\tversion:2.0.0", legacy));
        const auto result = verify_signature(testing::as_bytes(payload_), sig, key_.pubkey_text(), "2.0.1", true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "The update was signed for version 2.0.0 but the update endpoint announced version 2.0.1. The "
                  "endpoint response may have been tampered with to force installing a different release.");
        const auto from_file = verify_signature_file(file_, sig, key_.pubkey_text(), "2.0.1", true);
        ASSERT_FALSE(from_file.has_value());
        EXPECT_EQ(from_file.error().message(), result.error().message());
    }
}

TEST_F(SignatureWithPeer, CommentWithoutVersionPassesOnlyWhenNotRequired) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = testing::to_base64(key_.sign(file_, "timestamp:1\tfile:x", legacy));
        const auto in_memory = [&](bool require) {
            return verify_signature(testing::as_bytes(payload_), sig, key_.pubkey_text(), "2.0.0", require);
        };
        const auto from_file = [&](bool require) {
            return verify_signature_file(file_, sig, key_.pubkey_text(), "2.0.0", require);
        };
        EXPECT_TRUE(in_memory(false).has_value());
        EXPECT_TRUE(from_file(false).has_value());
        for (const auto& required : {in_memory(true), from_file(true)}) {
            ASSERT_FALSE(required.has_value());
            EXPECT_EQ(required.error().kind, Kind::SignedVersionMissing);
        }
    }
}

TEST_F(SignatureWithPeer, EmptyFileVerifiesWithBothAlgorithms) {
    testing::write_file(file_, "");
    for (const bool legacy : {false, true}) {
        const std::string sig = key_.sign(file_, "version:1.0.0", legacy);
        EXPECT_TRUE(verify_signature({}, testing::to_base64(sig), key_.pubkey_text(), "1.0.0", true).has_value());
        EXPECT_TRUE(verify_signature_file(file_, testing::to_base64(sig), key_.pubkey_text(), "1.0.0", true).has_value());
    }
}

TEST(SignedVersion, FirstVersionFieldDecides) {
    struct Case {
        const char* comment;
        const char* announced;
        bool require;
        std::optional<Kind> error;
    };
    const Case cases[] = {
        {"timestamp:1\tfile:a.AppImage\tversion:v1.2.3", "1.2.3", true, std::nullopt},
        {"version:1.2.3", "1.2.3+build.7", true, Kind::SignedVersionMismatch},
        {"version:vv1.2.3", "1.2.3", true, std::nullopt},
        {"version:1.2", "1.2.0", true, Kind::SignedVersionMismatch},
        {"version:V1.2.3", "1.2.3", true, Kind::SignedVersionMismatch},
        {"Version:1.2.3", "1.2.3", false, std::nullopt},
        {"Version:1.2.3", "1.2.3", true, Kind::SignedVersionMissing},
        {"version:1.2.3\tversion:9.9.9", "1.2.3", true, std::nullopt},
        {"version:9.9.9\tversion:1.2.3", "1.2.3", true, Kind::SignedVersionMismatch},
        {"version:", "1.2.3", false, Kind::SignedVersionMismatch},
        {"version:1.2", "1.2", true, std::nullopt},  // no semantic versions: compared as texts
        {"", "1.2.3", false, std::nullopt},
        {"", "1.2.3", true, Kind::SignedVersionMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        const auto r = check_signed_version(c.comment, c.announced, c.require);
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, *c.error);
        }
    }
    const auto mismatch = check_signed_version("version:1.2.3", "1.2.3+build.7", true);
    EXPECT_EQ(mismatch.error().detail, "1.2.3");
    EXPECT_EQ(mismatch.error().other, "1.2.3+build.7");
}

TEST(SignatureTexts, KeyIsDecodedBeforeTheSignatureIsLookedAt) {
    const auto bad_key = verify_signature({}, "@@not base64@@", "%%%", "1.0.0", false);
    ASSERT_FALSE(bad_key.has_value());
    EXPECT_EQ(bad_key.error().kind, Kind::SignatureEncoding);

    // Valid base64 whose bytes are no UTF-8: the message quotes the undecoded text.
    const auto not_text = base64_to_string("/w==");
    ASSERT_FALSE(not_text.has_value());
    EXPECT_EQ(not_text.error().kind, Kind::SignatureText);
    EXPECT_EQ(not_text.error().message(),
              "The signature /w== could not be decoded, please check if it is a valid base64 string. The signature "
              "must be the contents of the `.sig` file generated by the Revir bundler, as a string.");

    // A key file that is no minisign key.
    const auto malformed = verify_signature({}, "", testing::to_base64("untrusted comment: x\nAAAA\n"), "1.0.0", false);
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().message(), "Invalid encoding in minisign data");
}

// Key and signature files that are no minisign Ed25519 files are refused, each by what it is.
TEST(SignatureTexts, MalformedFilesAreRefusedByWhatTheyAre) {
    // A base64 line of `size` bytes that begin with the algorithm's two.
    const auto line = [](std::string bytes, std::size_t size) {
        bytes.resize(size, '\x01');
        return testing::to_base64(bytes);
    };
    const std::string key = "untrusted comment: k\n" + line("Ed", 42) + "\n";
    const std::string global = line("", 64) + "\n";
    const auto signature = [&](const std::string& algorithm) {
        return "untrusted comment: s\n" + line(algorithm, 74) + "\ntrusted comment: version:1.0.0\n" + global;
    };
    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        const char* error;
    };
    const Case cases[] = {
        {"key of another algorithm", "untrusted comment: k\n" + line("Xd", 42) + "\n", signature("ED"),
         "Unexpected signature algorithm"},
        {"key whose first line is no comment", "comment: k\n" + line("Ed", 42) + "\n", signature("ED"),
         "Invalid encoding in minisign data"},
        {"key file with a third line", key + "more\n", signature("ED"), "Invalid encoding in minisign data"},
        {"signature of another algorithm", key, signature("Xd"), "Unexpected signature algorithm"},
        {"signature of an unknown variant", key, signature("Ex"),
         "This signature algorithm is not supported by this implementation"},
        {"signature without its trusted comment prefix", key,
         "untrusted comment: s\n" + line("ED", 74) + "\nversion:1.0.0\n" + global, "Invalid encoding in minisign data"},
        {"signature file with a fifth line", key, signature("ED") + "more\n", "Invalid encoding in minisign data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = verify_signature({}, testing::to_base64(c.signature), testing::to_base64(c.key), "1.0.0", false);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, Kind::SignatureCheck);
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST(SignatureTexts, Base64IsStrict) {
    for (const char* bad : {"abc", "ab=c", "a===", "YQ=x", "YR==", "Y Q=="}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
    const std::string text = "untrusted comment: k\n";
    EXPECT_EQ(*base64_to_string(testing::to_base64(text)), text);
    EXPECT_TRUE(base64_decode("").has_value());
}

}  // namespace
}  // namespace rure::updater
