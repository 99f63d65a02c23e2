// The companion against a real Secret Service: gnome-keyring-daemon on a private bus, read back
// with secret-tool; and a bus without any secret service, where writes fail and nothing is kept.
#include <gtest/gtest.h>

#include <fstream>

#include <rerud/remote/companion/share.hpp>
#include <rerud/remote/pairing.hpp>

#include "companion_fixture.hpp"
#include "support/secret_service.hpp"

namespace rerud::remote::companion {
namespace {

using testing_support::PrivateKeyring;
using testing_support::SecretServiceCredentials;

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
    PrivateKeyring keyring;
    if (!keyring.why_not().empty()) GTEST_SKIP() << keyring.why_not();
    auto c = open_with(std::make_shared<SecretServiceCredentials>());
    ASSERT_TRUE(c) << c.error();
    auto invite = pairing::PairingInvite::create(RemoteApp::Rure, "Dieser Rechner", now);
    ASSERT_TRUE((*c)->register_offer(invite.id_text(), invite.key, invite.expires_at, now));
    const auto link = invite.link({});
    const auto stored = keyring.lookup("rerud-remote-" + invite.id_text() + "-qr");
    EXPECT_EQ(stored.size(), 43u);
    EXPECT_NE(link.find("&key=" + stored + "&"), std::string::npos);
    EXPECT_TRUE((*c)->keys_readable());
    EXPECT_TRUE((*c)->needs_listener());

    ASSERT_TRUE(app_keys(**c));
    EXPECT_EQ(keyring.lookup("rerud-remote-app-private").size(), 43u);

    ASSERT_TRUE((*c)->revoke(invite.id_text()));
    EXPECT_EQ(keyring.lookup("rerud-remote-" + invite.id_text() + "-qr"), "");
    // no key text reached a file of the suite
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_file(entry.path()).find(stored), std::string::npos) << entry.path();
    }
}

TEST_F(Keyring, WithoutASecretServiceAnOfferWritesNothing) {
    if (!testing_support::shell("command -v dbus-daemon >/dev/null")) GTEST_SKIP() << "dbus-daemon is not installed";
    // A bus whose configuration has no service folders, so no secret service can be activated.
    const auto config = dir.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    auto bus = testing_support::shell("dbus-daemon --config-file=" + config.string() + " --fork --print-address=1 --print-pid=1");
    if (!bus) GTEST_SKIP() << "no private session bus could be started";
    const auto nl = bus->find('\n');
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->substr(0, nl).c_str(), 1);
    const int pid = std::atoi(bus->c_str() + nl + 1);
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
    ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace rerud::remote::companion
