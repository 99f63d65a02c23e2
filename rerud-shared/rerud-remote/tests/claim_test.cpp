// Claiming an offer, confirming the phone's key and the credentials a session matches against.
#include <gtest/gtest.h>

#include <rerud/remote/companion/claim.hpp>
#include <rerud/remote/hex.hpp>

#include "companion_fixture.hpp"

namespace rerud::remote::companion {
namespace {

using testing_support::key_of;

class Claim : public testing_support::CompanionFixture {
protected:
    const desktop::PairingId id = Uuid::parse("00112233445566778899aabbccddeeff").value();
    const std::string id_text = "00112233445566778899aabbccddeeff";

    void offered(Companion& c, RemoteApp origin = RemoteApp::Rure) {
        ASSERT_TRUE(c.record_pending_pairing(offer(id_text, now, origin)));
        ASSERT_TRUE(c.set_pairing_key(id_text, "qr", key_of(1)));
    }
};

TEST_F(Claim, AClaimWaitsForItsKeyThenThePairingIsActive) {
    auto c = opened();
    offered(*c);
    now += 5000;  // an expired offer that prune has not removed is still claimable here
    ASSERT_TRUE(claim(*c, id, key_of(2), "Pixel", "AB12CD3"));
    ASSERT_TRUE(claim(*c, id, key_of(3), "Pixel\u202e 8", "XY98ZW7"));  // a second claim replaces the first
    auto p = c->read_shared().pairings.at(0);
    EXPECT_EQ(p.device_name, "Pixel 8");
    EXPECT_EQ(p.claim_code, "XY98ZW7");
    EXPECT_FALSE(p.claimed_at);
    EXPECT_TRUE(*c->pairing_keys(id_text).pending == key_of(3));
    EXPECT_EQ(state_name(c->pairing_rows().at(0).state), "expired");

    EXPECT_EQ(confirm_key(*c, id, key_of(2)).error(), "pending key changed");
    int seen = notified;
    ASSERT_TRUE(confirm_key(*c, id, key_of(3)));
    EXPECT_EQ(notified, seen + 1);  // the pairing list shows the new phone
    p = c->read_shared().pairings.at(0);
    EXPECT_EQ(p.claimed_at, now);
    EXPECT_EQ(p.holders, std::vector<RemoteApp>{RemoteApp::Rure});
    const auto keys = c->pairing_keys(id_text);
    EXPECT_TRUE(keys.key && *keys.key == key_of(3));
    EXPECT_FALSE(keys.pending);
    EXPECT_FALSE(creds->has("rerud-remote-" + id_text + "-pending"));
    EXPECT_EQ(state_name(c->pairing_rows().at(0).state), "active");

    seen = notified;
    ASSERT_TRUE(confirm_key(*c, id, key_of(3)));  // the stored key again: nothing changes
    EXPECT_EQ(notified, seen);
    EXPECT_EQ(confirm_key(*c, id, key_of(4)).error(), "pending key changed");
    EXPECT_EQ(claim(*c, id, key_of(5), "Other", "1234567").error(), "pairing no longer claimable");
}

TEST_F(Claim, OnlyOpenOffersOfThisAppAreClaimable) {
    auto c = opened();
    EXPECT_EQ(claim(*c, id, key_of(2), "Pixel", "c").error(), "pairing no longer claimable");
    EXPECT_EQ(confirm_key(*c, id, key_of(2)).error(), "pairing gone");
    offered(*c, RemoteApp::Riri);
    EXPECT_EQ(claim(*c, id, key_of(2), "Pixel", "c").error(), "pairing no longer claimable");
    EXPECT_FALSE(creds->has("rerud-remote-" + id_text + "-pending"));

    // An offer of this app not yet marked claimed whose key is already confirmed: no second phone takes it.
    std::filesystem::remove(shared() / "pairings.json");
    offered(*c);
    ASSERT_TRUE(c->set_pairing_key(id_text, "key", key_of(3)));
    const auto taken = claim(*c, id, key_of(2), "Pixel", "c");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "pairing no longer claimable");
    EXPECT_FALSE(c->pairing_keys(id_text).pending);
    EXPECT_FALSE(c->read_shared().pairings.at(0).device_name);
}

TEST_F(Claim, AKeyTheCredentialStoreRefusesStopsTheClaimOrTheConfirmation) {
    auto c = opened();
    offered(*c);
    creds->refuse_writes = true;
    const auto refused = claim(*c, id, key_of(2), "Pixel", "code");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the keyring is locked");
    EXPECT_FALSE(c->read_shared().pairings.at(0).device_name);  // the file is untouched
    creds->refuse_writes = false;

    ASSERT_TRUE(claim(*c, id, key_of(2), "Pixel", "code"));
    creds->refuse_writes = true;
    const auto unconfirmed = confirm_key(*c, id, key_of(2));
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error(), "the keyring is locked");
    EXPECT_TRUE(c->pairing_keys(id_text).pending);  // the phone can confirm again
    EXPECT_FALSE(c->read_shared().pairings.at(0).claimed_at);
    creds->refuse_writes = false;
    ASSERT_TRUE(confirm_key(*c, id, key_of(2)));
    EXPECT_TRUE(c->pairing_keys(id_text).key);
}

TEST_F(Claim, AConfirmationTheSharedFileRefusesIsConfirmedAgainLater) {
    auto c = opened();
    offered(*c);
    ASSERT_TRUE(claim(*c, id, key_of(2), "Pixel", "code"));
    // Another suite app leaves a file this one cannot read while the key is being stored: the
    // pairing cannot be marked claimed.
    const auto good = read_file(shared() / "pairings.json");
    creds->after_set = [&](const std::string& name) {
        if (name == "rerud-remote-" + id_text + "-key") put(shared() / "pairings.json", R"({"pairings":[{"id":"x",)");
    };
    const auto refused = confirm_key(*c, id, key_of(2));
    creds->after_set = nullptr;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("pairings.json: ", 0), 0u) << refused.error();
    // The key waits as the pending one, which the phone (holding it) confirms when it next connects.
    const auto keys = c->pairing_keys(id_text);
    EXPECT_TRUE(keys.pending && *keys.pending == key_of(2));
    EXPECT_FALSE(keys.key);
    EXPECT_FALSE(creds->has("rerud-remote-" + id_text + "-key"));

    put(shared() / "pairings.json", good);
    const auto offered_by_phone = session_credentials(*c);
    ASSERT_EQ(offered_by_phone.size(), 1u);
    EXPECT_FALSE(offered_by_phone[0].stored_key);
    ASSERT_TRUE(confirm_key(*c, id, key_of(2)));
    EXPECT_EQ(c->read_shared().pairings.at(0).claimed_at, now);
    // A confirmed pairing outlives its offer's expiry.
    now += 600 + 86'401;
    ASSERT_EQ(c->pairing_rows().size(), 1u);
    EXPECT_EQ(state_name(c->pairing_rows().at(0).state), "active");
}

TEST_F(Claim, AnOfferRevokedMeanwhileLeavesNoKeyBehind) {
    // Another app revokes the pairing while this one stores the phone's key.
    struct Case {
        std::string stored;  // the entry after which the revocation lands
        std::function<base::expected<void, std::string>(Companion&)> step;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"-pending", [this](Companion& c) { return claim(c, id, key_of(2), "Pixel", "code"); }, "pairing no longer claimable"},
        {"-key", [this](Companion& c) { return confirm_key(c, id, key_of(2)); }, "pairing gone"},
    };
    for (const auto& k : cases) {
        std::filesystem::remove(shared() / "pairings.json");
        auto c = opened();
        offered(*c);
        if (k.stored == "-key") {
            ASSERT_TRUE(c->set_pairing_key(id_text, "pending", key_of(2)));
        }
        auto riri = opened(RemoteApp::Riri, std::make_shared<testing_support::MemoryCredentials>());
        creds->after_set = [&](const std::string& name) {
            if (name == "rerud-remote-" + id_text + k.stored) (void)riri->revoke(id_text);
        };
        const auto r = k.step(*c);
        creds->after_set = nullptr;
        ASSERT_FALSE(r) << k.stored;
        EXPECT_EQ(r.error(), k.error);
        for (const auto* kind : {"pending", "key"}) {
            EXPECT_FALSE(creds->has("rerud-remote-" + id_text + "-" + kind)) << k.stored << " " << kind;
        }
    }
}

TEST_F(Claim, DeviceNamesAreCleaned) {
    const struct {
        std::string given;
        std::string stored;
    } cases[] = {{"\x01\x02   \t", "Handy"}, {std::string(100, 'p'), std::string(64, 'p')}, {"Pixel\u202e", "Pixel"}};
    for (const auto& c : cases) {
        auto comp = opened();
        std::filesystem::remove(shared() / "pairings.json");
        ASSERT_TRUE(comp->record_pending_pairing(offer(id_text, now)));
        ASSERT_TRUE(claim(*comp, id, key_of(2), c.given, "code"));
        EXPECT_EQ(comp->read_shared().pairings.at(0).device_name, c.stored);
    }
}

TEST_F(Claim, CredentialsCoverPairingsWithKeys) {
    auto c = opened();
    offered(*c);
    ASSERT_TRUE(c->record_pending_pairing(offer("bad-id", now)));
    ASSERT_TRUE(c->set_pairing_key("bad-id", "key", key_of(4)));
    ASSERT_TRUE(c->record_pending_pairing(offer("ffeeddccbbaa99887766554433221100", now)));  // no key at all
    ASSERT_TRUE(c->record_pending_pairing(offer("0000000000000000000000000000000a", now)));
    ASSERT_TRUE(c->set_pairing_key("0000000000000000000000000000000a", "pending", key_of(6)));
    const auto creds_list = session_credentials(*c);
    ASSERT_EQ(creds_list.size(), 2u);
    EXPECT_EQ(creds_list[0].id, id);
    EXPECT_TRUE(creds_list[0].qr_secret == key_of(1));
    EXPECT_EQ(creds_list[0].expires_at, now + 600);
    EXPECT_EQ(hex_lower(creds_list[1].id.bytes), "0000000000000000000000000000000a");
    EXPECT_FALSE(creds_list[1].qr_secret == key_of(1));  // random: matches no old QR key
    EXPECT_TRUE(creds_list[1].pending_key && *creds_list[1].pending_key == key_of(6));
    EXPECT_FALSE(creds_list[1].stored_key);
}

TEST_F(Claim, CredentialsFollowARevocationInAnotherApp) {
    auto c = opened();
    offered(*c);
    ASSERT_TRUE(claim(*c, id, key_of(2), "Pixel", "code"));
    ASSERT_TRUE(confirm_key(*c, id, key_of(2)));
    ASSERT_EQ(session_credentials(*c).size(), 1u);
    auto riri = opened(RemoteApp::Riri, std::make_shared<testing_support::MemoryCredentials>());
    ASSERT_TRUE(riri->revoke(id_text));
    // The shared file changed on disk: the revoked phone no longer matches, its key is gone,
    // and the pairing list hears of it.
    const int seen = notified;
    EXPECT_TRUE(session_credentials(*c).empty());
    EXPECT_FALSE(creds->has("rerud-remote-" + id_text + "-key"));
    EXPECT_EQ(notified, seen + 1);
}

}  // namespace
}  // namespace rerud::remote::companion
