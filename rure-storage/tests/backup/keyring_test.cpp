// The saved backup password: the cached state, and the real Secret Service under a private
// session bus with an unlocked gnome-keyring-daemon, checked with secret-tool.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "keyring_peer.hpp"
#include "rure/storage/backup/keyring.hpp"
#include "test_util.hpp"
#include "write_faults.hpp"

namespace rure::storage::backup::keyring {
namespace {

using ::rerud::support::testing::PrivateBus;
using ::rerud::support::testing::PrivateKeyring;
using ::rerud::support::testing::SilentSecretService;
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

// The record in the data folder decides whether the credential store is asked at all: a user
// who never saved a password never meets the keyring (its prompt to create or unlock it), and a
// record that says one was saved, or an installation from before the record, asks it.
TEST(BackupKeyring, TheRecordDecidesWhetherTheStoreIsAsked) {
    struct Case {
        const char* name;
        std::optional<std::string> record;  // the file's text; nothing: no file
        bool fresh_installation;
        std::optional<std::string> stored;  // in the credential store
        int reads;                          // of the store, for a load and a saved-check
        std::optional<std::string> loaded;
        std::string record_after;
    };
    const Case cases[] = {
        {"fresh installation", std::nullopt, true, std::nullopt, 0, std::nullopt, "none\n"},
        {"recorded none", "none\n", false, std::nullopt, 0, std::nullopt, "none\n"},
        {"recorded none, a fresh start keeps it", "none\n", true, std::nullopt, 0, std::nullopt, "none\n"},
        {"recorded saved", "saved\n", false, "pw", 1, "pw", "saved\n"},
        {"recorded saved, a fresh start keeps it", "saved\n", true, "pw", 1, "pw", "saved\n"},
        {"recorded saved, entry gone since", "saved\n", false, std::nullopt, 1, std::nullopt, "none\n"},
        {"older installation with a password", std::nullopt, false, "pw", 1, "pw", "saved\n"},
        {"older installation without one", std::nullopt, false, std::nullopt, 1, std::nullopt, "none\n"},
        {"unreadable record", "garbage", false, "pw", 1, "pw", "saved\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto record = dir.path() / kRecordFile;
        if (c.record) testing::write_text(record, *c.record);
        auto store = std::make_shared<FakeStore>();
        store->value = c.stored;
        KeyringHandle handle(store, nullptr, record);
        if (c.fresh_installation) record_fresh_installation(handle);

        auto loaded = load_password(handle);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, c.loaded);
        EXPECT_EQ(password_saved(handle), c.loaded.has_value());
        EXPECT_EQ(store->reads, c.reads);
        EXPECT_EQ(store->writes + store->removes, 0);
        const auto bytes = testing::read_file(record);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.record_after);
    }
}

// The saved-check of the UI answers from the record alone; saving and deleting write it, and a
// failed change leaves it as it was.
TEST(BackupKeyring, SavingAndDeletingKeepTheRecord) {
    testing::TempDir dir;
    const auto record = dir.path() / kRecordFile;
    auto store = std::make_shared<FakeStore>();
    {
        KeyringHandle handle(store, nullptr, record);
        record_fresh_installation(handle);
        ASSERT_TRUE(store_password(handle, std::string_view("pw")));
    }
    KeyringHandle later(store, nullptr, record);  // the next start
    EXPECT_TRUE(password_saved(later));
    EXPECT_EQ(store->reads, 0);
    store->fail = true;
    EXPECT_FALSE(store_password(later, std::nullopt));
    EXPECT_EQ(KeyringHandle(store, nullptr, record).recorded(), true);
    store->fail = false;
    ASSERT_TRUE(store_password(later, std::nullopt));
    KeyringHandle after(store, nullptr, record);
    EXPECT_FALSE(password_saved(after));
    EXPECT_EQ(load_password(after).value(), std::nullopt);
    EXPECT_EQ(store->reads, 0);
}

// A password saved while the record cannot be written is still found: a record left saying
// "none" would keep the store from being asked, and every later backup would go out
// unencrypted while the credential store holds the password.
TEST(BackupKeyring, APasswordSavedWhileTheRecordCannotBeWrittenIsStillUsed) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    const struct {
        const char* name;
        FailingCall call;
    } cases[] = {{"write refused", FailingCall::write}, {"rename refused", FailingCall::rename}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto record = dir.path() / kRecordFile;
        auto store = std::make_shared<FakeStore>();
        KeyringHandle handle(store, nullptr, record);
        record_fresh_installation(handle);
        ASSERT_EQ(handle.recorded(), false);
        {
            FailingCalls refuse(c.call, dir.path(), EIO);
            ASSERT_TRUE(store_password(handle, std::string_view("pw")));
            ASSERT_GT(refuse.refused(), 0);
            EXPECT_EQ(load_password(handle).value(), std::optional<std::string>("pw"));
            EXPECT_TRUE(password_saved(handle));
        }
        KeyringHandle later(store, nullptr, record);  // the next start
        EXPECT_EQ(load_password(later).value(), std::optional<std::string>("pw"));
        EXPECT_EQ(later.recorded(), true);
    }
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
    ::rerud::support::testing::release_shared_session_connection();  // before the bus goes
}

// A Secret Service that never answers, as a keyring stuck behind an unlock prompt nobody
// completes: reads made at once each give up at their limit, their wait for the reads before
// them included, and fail as unanswered, so that no caller waits behind the others;
// the saved-password check then answers from its failed state.
TEST(BackupKeyringSilentService, EveryReadGivesUpAtItsLimitAsUnanswered) {
    testing::TempDir dir;
    SilentSecretService service(dir.path());
    if (!service.ok()) GTEST_SKIP() << service.why();
    SecretServiceStore::disconnect();  // an earlier test's connection, to a bus now gone

    SecretServiceStore store(std::chrono::milliseconds(1500));
    std::vector<expected<std::optional<std::string>, std::string>> results(4, std::optional<std::string>{});
    std::vector<std::thread> readers;
    for (auto& result : results) {
        readers.emplace_back([&store, &result] { result = store.read(kService, kAccount); });
    }
    for (auto& reader : readers) reader.join();
    for (const auto& result : results) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kNoAnswerText);
    }

    KeyringHandle handle(std::make_shared<SecretServiceStore>(std::chrono::milliseconds(500)));
    EXPECT_FALSE(password_saved(handle));
    EXPECT_EQ(handle.state().kind, BackupPasswordState::Kind::Failed);
    SecretServiceStore::disconnect();
}

// Saving and deleting the password meet the same limit as a read: given up, each fails as
// unanswered instead of holding its caller (the password command) for good, and the
// password is not taken as saved or deleted.
TEST(BackupKeyringSilentService, SavingAndDeletingGiveUpAtTheLimitAsUnanswered) {
    testing::TempDir dir;
    std::optional<SilentSecretService> service(std::in_place, dir.path());
    if (!service->ok()) GTEST_SKIP() << service->why();
    SecretServiceStore::disconnect();  // an earlier test's connection, to a bus now gone

    KeyringHandle handle(std::make_shared<SecretServiceStore>(std::chrono::milliseconds(500)), nullptr,
                         dir.path() / kRecordFile);
    record_fresh_installation(handle);
    for (const std::optional<std::string_view> password : {std::optional<std::string_view>("pw"),
                                                           std::optional<std::string_view>()}) {
        SCOPED_TRACE(password ? "save" : "delete");
        auto stored = std::async(std::launch::async, [&] { return store_password(handle, password); });
        if (stored.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // The bus goes away: the call ends, and the closed connection ends this program.
            service.reset();
            ADD_FAILURE() << "the credential store still waits for the keyring's answer";
            stored.wait();
            break;
        }
        const auto result = stored.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kNoAnswerText);
        EXPECT_EQ(handle.recorded(), false);
        EXPECT_FALSE(password_saved(handle));
    }
    SecretServiceStore::disconnect();
}

}  // namespace
}  // namespace rure::storage::backup::keyring
