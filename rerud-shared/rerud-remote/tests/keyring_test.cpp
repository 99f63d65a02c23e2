// The companion against a real Secret Service: gnome-keyring-daemon on a private bus, read back
// with secret-tool; and a bus without any secret service, where writes fail and nothing is kept.
#include <gtest/gtest.h>

#include <fstream>

#include <rerud/remote/companion/share.hpp>
#include <rerud/remote/pairing.hpp>

#include "companion_fixture.hpp"
#include "keyring_peer.hpp"
#include "support/secret_service.hpp"

namespace rerud::remote::companion {
namespace {

using ::rerud::support::testing::PrivateBus;
using ::rerud::support::testing::PrivateKeyring;
using testing_support::SecretServiceCredentials;
using testing_support::TempDir;

// The service under which the app keeps the companion's keys, the entry name as account.
constexpr const char* kService = "app.ziduve.rure.remote";

class Keyring : public testing_support::CompanionFixture {
protected:
    base::expected<std::unique_ptr<Companion>, std::string> open_with(std::shared_ptr<CredentialStore> store) {
        CompanionOptions o;
        o.app_folder = app_folder();
        o.shared_folder = shared();
        o.credentials = std::move(store);
        o.clock = [this] { return now; };
        return Companion::open(std::move(o));
    }
};

TEST_F(Keyring, AnOffersKeyIsWhatTheKeyringAndTheLinkHold) {
    // The keyring's own files stay out of the folder whose files are searched for the key below.
    TempDir home;
    PrivateKeyring keyring(home.path(), secret_service_disconnect);
    if (!keyring.ok()) GTEST_SKIP() << keyring.why();
    auto c = open_with(std::make_shared<SecretServiceCredentials>());
    ASSERT_TRUE(c) << c.error();
    auto invite = pairing::PairingInvite::create(RemoteApp::Rure, "Dieser Rechner", now);
    ASSERT_TRUE((*c)->register_offer(invite.id_text(), invite.key, invite.expires_at, now));
    const auto link = invite.link({});
    const auto stored = keyring.lookup(kService, "rerud-remote-" + invite.id_text() + "-qr");
    EXPECT_EQ(stored.size(), 43u);
    EXPECT_NE(link.find("&key=" + stored + "&"), std::string::npos);
    EXPECT_TRUE((*c)->keys_readable());
    EXPECT_TRUE((*c)->needs_listener());

    ASSERT_TRUE(app_keys(**c));
    EXPECT_EQ(keyring.lookup(kService, "rerud-remote-app-private").size(), 43u);

    ASSERT_TRUE((*c)->revoke(invite.id_text()));
    EXPECT_EQ(keyring.lookup(kService, "rerud-remote-" + invite.id_text() + "-qr"), "");
    // no key text reached a file of the suite
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_file(entry.path()).find(stored), std::string::npos) << entry.path();
    }
}

TEST_F(Keyring, WithoutASecretServiceAnOfferWritesNothing) {
    const auto bus = PrivateBus::without_services(dir.path());
    if (!bus.ok()) GTEST_SKIP() << bus.why();
    {
        auto c = open_with(std::make_shared<SecretServiceCredentials>());
        ASSERT_TRUE(c) << c.error();
        auto invite = pairing::PairingInvite::create(RemoteApp::Rure, "x", now);
        auto r = (*c)->register_offer(invite.id_text(), invite.key, invite.expires_at, now);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
        EXPECT_FALSE(std::filesystem::exists(shared() / "pairings.json"));
        EXPECT_FALSE(app_keys(**c));
    }
    secret_service_disconnect();
}

}  // namespace
}  // namespace rerud::remote::companion
