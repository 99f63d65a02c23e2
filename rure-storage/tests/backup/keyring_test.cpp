// The saved backup password: the cached state, and the real Secret Service under a private
// session bus with an unlocked gnome-keyring-daemon, checked with secret-tool.
#include <gtest/gtest.h>

#include <memory>

#include "keyring_peer.hpp"
#include "rure/storage/backup/keyring.hpp"
#include "test_util.hpp"

namespace rure::storage::backup::keyring {
namespace {

using ::rerud::support::testing::PrivateBus;
using ::rerud::support::testing::PrivateKeyring;
using rerud::base::expected;
using rerud::base::unexpected;

// A credential store that counts its calls and can be told to fail.
class FakeStore final : public CredentialStore {
public:
    expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        ++reads;
        if (fail) return unexpected(std::string("locked"));
        return value;
    }
    expected<void, std::string> write(std::string_view, std::string_view, std::string_view v) override {
        ++writes;
        if (fail) return unexpected(std::string("locked"));
        value = std::string(v);
        return {};
    }
    expected<void, std::string> remove(std::string_view, std::string_view) override {
        ++removes;
        if (fail) return unexpected(std::string("locked"));
        value.reset();
        return {};
    }
    std::optional<std::string> value;
    bool fail = false;
    int reads = 0, writes = 0, removes = 0;
};

TEST(BackupKeyring, CachedStateAnswersWithoutAsking) {
    auto store = std::make_shared<FakeStore>();
    auto now = std::chrono::steady_clock::now();
    KeyringHandle handle(store, [&] { return now; });
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Unknown);

    EXPECT_FALSE(password_saved(handle));  // unknown: asks once
    EXPECT_EQ(store->reads, 1);
    EXPECT_FALSE(password_saved(handle));  // known: no further question
    EXPECT_EQ(store->reads, 1);

    ASSERT_TRUE(store_password(handle, std::string_view("pw")));
    EXPECT_EQ(store->value, "pw");
    EXPECT_TRUE(password_saved(handle));
    EXPECT_EQ(store->reads, 1);
    auto loaded = load_password(handle);  // direct loads always ask
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "pw");
    EXPECT_EQ(store->reads, 2);

    // an empty password deletes; deleting again succeeds
    ASSERT_TRUE(store_password(handle, std::string_view("")));
    EXPECT_FALSE(store->value);
    ASSERT_TRUE(store_password(handle, std::nullopt));
    EXPECT_EQ(store->removes, 2);
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(store->reads, 2);

    // an empty stored value reads as none
    store->value = "";
    auto empty = load_password(handle);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

TEST(BackupKeyring, FailedReadIsRetriedAfterFiveMinutes) {
    auto store = std::make_shared<FakeStore>();
    store->fail = true;
    auto now = std::chrono::steady_clock::now();
    KeyringHandle handle(store, [&] { return now; });
    auto r = load_password(handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "locked");
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Failed);
    store->fail = false;
    store->value = "pw";
    now += std::chrono::seconds(299);
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(store->reads, 1);
    now += std::chrono::seconds(1);
    EXPECT_TRUE(password_saved(handle));
    EXPECT_EQ(store->reads, 2);

    // a failed change leaves the state as it was
    store->fail = true;
    EXPECT_FALSE(store_password(handle, std::string_view("new")));
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Known);
    EXPECT_TRUE(handle.state().saved);
}

TEST(BackupKeyring, MemoryStore) {
    KeyringHandle handle(std::make_shared<MemoryCredentialStore>());
    EXPECT_FALSE(password_saved(handle));
    ASSERT_TRUE(store_password(handle, std::string_view("pw")));
    EXPECT_EQ(load_password(handle).value(), std::optional<std::string>("pw"));
}

// A private session bus with an unlocked gnome-keyring-daemon.
class SecretServiceSession : public ::testing::Test {
protected:
    void SetUp() override {
        keyring_ = std::make_unique<PrivateKeyring>(dir_.path(), &SecretServiceStore::disconnect);
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();
    }
    void TearDown() override { keyring_.reset(); }
    std::string lookup() const { return keyring_->lookup("app.ziduve.rure.backup", "backup-password"); }

    testing::TempDir dir_;
    std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(SecretServiceSession, SavesLoadsAndDeletesThePassword) {
    KeyringHandle handle(std::make_shared<SecretServiceStore>());
    auto none = load_password(handle);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    ASSERT_TRUE(store_password(handle, std::string_view("Pässwort 1")));
    EXPECT_EQ(lookup(), "Pässwort 1");
    ASSERT_TRUE(store_password(handle, std::string_view("second")));  // replaces, never adds a second entry
    EXPECT_EQ(lookup(), "second");
    KeyringHandle fresh(std::make_shared<SecretServiceStore>());
    EXPECT_TRUE(password_saved(fresh));
    EXPECT_EQ(load_password(fresh).value(), std::optional<std::string>("second"));

    ASSERT_TRUE(store_password(handle, std::nullopt));
    EXPECT_EQ(lookup(), "");
    ASSERT_TRUE(store_password(handle, std::string_view("")));  // nothing to delete: still a success
    EXPECT_FALSE(password_saved(handle));
    KeyringHandle after(std::make_shared<SecretServiceStore>());
    EXPECT_FALSE(password_saved(after));
}

TEST(BackupKeyringNoService, FailsWithAMessage) {
    // a bus without any secret service: every call fails with a text, nothing hangs
    testing::TempDir dir;
    const auto bus = PrivateBus::without_services(dir.path());
    if (!bus.ok()) GTEST_SKIP() << bus.why();
    KeyringHandle handle(std::make_shared<SecretServiceStore>());
    auto r = load_password(handle);
    EXPECT_FALSE(r);
    if (!r) {
        EXPECT_FALSE(r.error().empty());
    }
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Failed);
    SecretServiceStore::disconnect();
}

}  // namespace
}  // namespace rure::storage::backup::keyring
