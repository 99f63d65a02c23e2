// The key slots of a pairing in the credential store, their cache and its back-off, the offer's
// registration, the pairing list and sharing pairings between two suite apps.
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/share.hpp>

#include "companion_fixture.hpp"
#include "support/log_lines.hpp"

namespace rerud::remote::companion {
namespace {

using testing_support::has_line;
using testing_support::key_of;
using testing_support::MemoryCredentials;

class CompanionKeys : public testing_support::CompanionFixture {};

TEST_F(CompanionKeys, SlotsAreFilledOnlyByTheirKindAndReadOnlyInCanonicalForm) {
    auto c = opened();
    ASSERT_TRUE(c->record_pending_pairing(offer("ab", now)));
    const struct {
        const char* kind;
        int slot;  // 0 qr, 1 pending, 2 key
    } cases[] = {{"qr", 0}, {"pending", 1}, {"key", 2}};
    for (const auto& k : cases) {
        ASSERT_TRUE(c->set_pairing_key("ab", k.kind, key_of(7)));
        const auto keys = c->pairing_keys("ab");
        EXPECT_EQ(keys.qr.has_value(), k.slot == 0) << k.kind;
        EXPECT_EQ(keys.pending.has_value(), k.slot == 1) << k.kind;
        EXPECT_EQ(keys.key.has_value(), k.slot == 2) << k.kind;
        EXPECT_EQ(creds->entries.at(std::string("rerud-remote-ab-") + k.kind), base64url_encode(key_of(7).view()));
        ASSERT_TRUE(c->set_pairing_key("ab", k.kind, std::nullopt));
        EXPECT_FALSE(creds->has(std::string("rerud-remote-ab-") + k.kind));
    }
    const auto keys = c->pairing_keys("ab");
    EXPECT_FALSE(keys.qr || keys.pending || keys.key);

    creds->entries["rerud-remote-cd-key"] = base64url_encode(key_of(1).view()) + "=";
    creds->entries["rerud-remote-cd-qr"] = base64url_encode(key_of(1).view());
    ASSERT_TRUE(c->record_pending_pairing(offer("cd", now)));
    auto fresh = opened();
    const auto cd = fresh->pairing_keys("cd");
    EXPECT_FALSE(cd.key);
    ASSERT_TRUE(cd.qr);
    EXPECT_TRUE(*cd.qr == key_of(1));

    fresh->forget_pairing_keys("nothing-here");
    EXPECT_FALSE(fresh->pairing_keys("nothing-here").qr);
}

TEST_F(CompanionKeys, ALockedStoreIsAskedAgainOnlyAfterSixtySeconds) {
    creds->entries["rerud-remote-ab-key"] = base64url_encode(key_of(3).view());
    auto c = opened();
    ASSERT_TRUE(c->record_pending_pairing(offer("ab", now)));
    creds->locked = true;
    base::log::Capture log;
    EXPECT_FALSE(c->keys_readable());
    EXPECT_TRUE(has_line(log, "rozad azozar: credential store not readable: the keyring is locked"));
    const int reads = creds->reads;
    mono += std::chrono::seconds(59);
    EXPECT_FALSE(c->keys_readable());
    EXPECT_EQ(creds->reads, reads);
    creds->locked = false;
    EXPECT_FALSE(c->keys_readable());
    mono += std::chrono::seconds(1);
    EXPECT_TRUE(c->keys_readable());
    EXPECT_TRUE(c->pairing_keys("ab").key);
    EXPECT_TRUE(c->needs_listener());
}

TEST_F(CompanionKeys, TheListenerIsNeededForKeysAndOpenOffers) {
    auto c = opened();
    EXPECT_FALSE(c->needs_listener());
    ASSERT_TRUE(c->register_offer("ab", key_of(1), now + 600, now));
    EXPECT_TRUE(c->needs_listener());
    now += 600;
    EXPECT_TRUE(c->needs_listener());  // expiresAt == now still waits
    now += 1;
    EXPECT_FALSE(c->needs_listener());
    ASSERT_TRUE(c->set_pairing_key("ab", "pending", key_of(2)));
    EXPECT_TRUE(c->needs_listener());
}

// With the store locked the cache stays absent; the check still asks for each pairing's slots only
// once, where a keyring that never answers makes every read wait out its limit. Once the slots are
// cached, the check asks the store nothing.
TEST_F(CompanionKeys, TheListenerCheckReadsEachSlotOnceWhileTheStoreIsLockedAndNoneOnceCached) {
    auto c = opened();
    for (const auto* id : {"ab", "cd", "ef"}) ASSERT_TRUE(c->record_pending_pairing(offer(id, now)));
    creds->locked = true;
    const int before = creds->reads;
    EXPECT_FALSE(c->needs_listener());
    EXPECT_EQ(creds->reads - before, 3 * 3);

    creds->locked = false;
    mono += std::chrono::seconds(60);
    ASSERT_TRUE(c->keys_readable());
    const int cached = creds->reads;
    EXPECT_FALSE(c->needs_listener());
    EXPECT_EQ(creds->reads, cached);
}

TEST_F(CompanionKeys, AnOfferIsRecordedWithItsKeyOrNotAtAll) {
    auto c = opened();
    creds->entries["rerud-remote-pin-riri"] = "pinned";
    ASSERT_TRUE(c->register_offer("0123", key_of(5), now + 600, now));
    EXPECT_FALSE(creds->has("rerud-remote-pin-riri"));
    EXPECT_EQ(creds->entries.at("rerud-remote-0123-qr").size(), 43u);
    const auto p = c->read_shared().pairings.at(0);
    EXPECT_EQ(p, offer("0123", now));

    creds->refuse_writes = true;
    EXPECT_EQ(c->register_offer("4567", key_of(5), now + 600, now).error(), "the keyring is locked");
    EXPECT_EQ(c->read_shared().pairings.size(), 1u);
    creds->refuse_writes = false;

    // a shared file that cannot be written leaves no key behind
    put(shared() / "pairings.json", "broken");
    EXPECT_FALSE(c->register_offer("89ab", key_of(5), now + 600, now));
    EXPECT_FALSE(creds->has("rerud-remote-89ab-qr"));
    EXPECT_FALSE(c->pairing_keys("89ab").qr);
}

TEST_F(CompanionKeys, PairingRowsShowStateAndTheLatestSighting) {
    auto c = opened();
    auto active = offer("a1", now - 10);
    active.claimed_at = now - 1;
    active.last_seen_at = {{RemoteApp::Rure, 100}, {RemoteApp::Riri, 200}};
    auto expired = offer("e1", now - 601);
    auto waiting = offer("w1", now - 600);
    for (const auto& p : {active, expired, waiting}) ASSERT_TRUE(c->record_pending_pairing(p));
    const auto rows = c->pairing_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(state_name(rows[0].state), "active");
    EXPECT_EQ(rows[0].last_seen_at, 200);
    EXPECT_EQ(state_name(rows[1].state), "expired");
    EXPECT_EQ(state_name(rows[2].state), "waiting");
    EXPECT_FALSE(rows[2].last_seen_at);
}

class SharePairings : public testing_support::CompanionFixture {
protected:
    std::shared_ptr<MemoryCredentials> riri_creds = std::make_shared<MemoryCredentials>();

    // A pairing claimed by rure, whose key rure holds.
    void paired(Companion& rure, const std::string& id) {
        ASSERT_TRUE(rure.record_pending_pairing(offer(id, now)));
        ASSERT_TRUE(rure.set_pairing_key(id, "key", key_of(9)));
        ASSERT_TRUE(rure.mark_claimed(id, now, RemoteApp::Rure));
    }
};

TEST_F(SharePairings, AppKeysAreCreatedOncePublishedAndReloaded) {
    auto c = opened();
    const auto pair = app_keys(*c);
    ASSERT_TRUE(pair);
    EXPECT_EQ(creds->entries.at("rerud-remote-app-private").size(), 43u);
    EXPECT_EQ(read_public_key(shared(), RemoteApp::Rure), pair->public_key);
    auto again = opened();
    EXPECT_EQ(app_keys(*again)->public_key, pair->public_key);

    creds->entries["rerud-remote-app-private"] += "=";
    base::log::Capture log;
    auto replaced = opened();
    EXPECT_NE(app_keys(*replaced)->public_key, pair->public_key);
    EXPECT_TRUE(has_line(log, "rozad azozar: app key unreadable, creating a new one"));

    auto locked_store = std::make_shared<MemoryCredentials>();
    locked_store->locked = true;
    auto locked = opened(RemoteApp::Rure, locked_store);
    EXPECT_FALSE(app_keys(*locked));
    EXPECT_TRUE(locked_store->entries.empty());

    // A key that cannot be stored is not used: it would be lost at the next start.
    auto refusing_store = std::make_shared<MemoryCredentials>();
    refusing_store->refuse_writes = true;
    auto refusing = opened(RemoteApp::Rure, refusing_store);
    EXPECT_FALSE(app_keys(*refusing));
    EXPECT_EQ(read_public_key(shared(), RemoteApp::Rure), app_keys(*replaced)->public_key);
}

TEST_F(SharePairings, AHeldKeyTravelsSealedToTheOtherAppOnce) {
    auto rure = opened();
    auto riri = opened(RemoteApp::Riri, riri_creds);
    const std::string id = "00112233445566778899aabbccddeeff";
    paired(*rure, id);
    publish_public_key(*riri);
    share_round(*riri);  // nothing is sealed for riri yet
    EXPECT_FALSE(riri->pairing_keys(id).key);
    ASSERT_TRUE(write_sealed(shared(), id, RemoteApp::Riri, std::vector<std::uint8_t>(80, 0)));
    {
        base::log::Capture log;
        share_round(*riri);  // a file that does not open is dropped
        EXPECT_TRUE(has_line(log, "rozad azozar: sealed pairing key could not be opened"));
    }
    EXPECT_FALSE(has_sealed(shared(), id, RemoteApp::Riri));
    EXPECT_FALSE(riri->pairing_keys(id).key);
    share_round(*rure);
    const auto sealed = sealed_path(shared(), id, RemoteApp::Riri).value();
    ASSERT_TRUE(std::filesystem::exists(sealed));
    EXPECT_EQ(std::filesystem::file_size(sealed), 80u);
    EXPECT_FALSE(has_sealed(shared(), id, RemoteApp::Zuruz));

    // A key riri cannot store waits sealed for riri's own next round, not for the holder's.
    riri_creds->refuse_writes = true;
    {
        base::log::Capture log;
        share_round(*riri);
        EXPECT_TRUE(has_line(log, "rozad azozar: pairing key not stored: the keyring is locked"));
    }
    EXPECT_FALSE(riri->pairing_keys(id).key);
    ASSERT_TRUE(std::filesystem::exists(sealed));
    riri_creds->refuse_writes = false;

    EXPECT_TRUE(share_round(*riri));
    EXPECT_FALSE(std::filesystem::exists(sealed));
    ASSERT_TRUE(riri->pairing_keys(id).key);
    EXPECT_TRUE(*riri->pairing_keys(id).key == key_of(9));
    EXPECT_EQ(riri->read_shared().pairings.at(0).holders, (std::vector<RemoteApp>{RemoteApp::Rure, RemoteApp::Riri}));
    share_round(*rure);
    EXPECT_FALSE(std::filesystem::exists(sealed));  // riri holds it now

    // a stray file for an app that already holds the key is taken and ignored
    ASSERT_TRUE(write_sealed(shared(), id, RemoteApp::Riri, std::vector<std::uint8_t>(80, 0)));
    share_round(*riri);
    EXPECT_FALSE(std::filesystem::exists(sealed));
    EXPECT_TRUE(*riri->pairing_keys(id).key == key_of(9));
}

TEST_F(SharePairings, ARoundListsTheAppAsHolderOfItsKeyAndPrunesItsStaleOffers) {
    auto rure = opened();
    auto unlisted = offer("aa", now);  // claimed, its key held here, but rure not yet among the holders
    unlisted.claimed_at = now;
    ASSERT_TRUE(rure->record_pending_pairing(unlisted));
    ASSERT_TRUE(rure->set_pairing_key("aa", "key", key_of(9)));
    ASSERT_TRUE(rure->record_pending_pairing(offer("bb", now - 600 - 86'401)));
    EXPECT_TRUE(share_round(*rure));
    const auto file = rure->read_shared();
    ASSERT_EQ(file.pairings.size(), 1u);
    EXPECT_EQ(file.pairings[0].holders, std::vector<RemoteApp>{RemoteApp::Rure});

    // A shared file that cannot be read ends the round; the pairings known so far stay.
    put(shared() / "pairings.json", "{");
    base::log::Capture log;
    EXPECT_FALSE(share_round(*rure));
    EXPECT_TRUE(has_line(log, "rozad azozar: shared pairings not readable, skipping this round: pairings.json: "));
    EXPECT_EQ(rure->cached_shared().pairings, file.pairings);
}

TEST_F(SharePairings, ANewKeyOfAPeerIsRefusedUntilTheNextOffer) {
    auto rure = opened();
    const std::string id = "aa";
    paired(*rure, id);
    {
        auto riri = opened(RemoteApp::Riri, riri_creds);
        publish_public_key(*riri);
        ASSERT_TRUE(app_keys(*rure));
        creds->refuse_writes = true;  // a first key that cannot be pinned is not trusted
        share_round(*rure);
        EXPECT_FALSE(has_sealed(shared(), id, RemoteApp::Riri));
        creds->refuse_writes = false;
        share_round(*rure);  // pins riri's key
        ASSERT_TRUE(take_sealed(shared(), id, RemoteApp::Riri));
    }
    riri_creds->entries.clear();  // riri starts over with a new key pair
    auto riri = opened(RemoteApp::Riri, riri_creds);
    publish_public_key(*riri);
    base::log::Capture log;
    share_round(*rure);
    EXPECT_TRUE(has_line(log, "rozad azozar: public key of riri changed; not sharing the pairing with it"));
    EXPECT_FALSE(has_sealed(shared(), id, RemoteApp::Riri));
    {
        // After a restart the pin comes from the credential store and still refuses the new key.
        auto restarted = opened();
        base::log::Capture again;
        share_round(*restarted);
        EXPECT_TRUE(has_line(again, "rozad azozar: public key of riri changed; not sharing the pairing with it"));
        EXPECT_FALSE(has_sealed(shared(), id, RemoteApp::Riri));
    }

    ASSERT_TRUE(rure->register_offer("bb", key_of(1), now + 600, now));
    share_round(*rure);
    EXPECT_TRUE(has_sealed(shared(), id, RemoteApp::Riri));
    EXPECT_TRUE(share_round(*riri));
    EXPECT_TRUE(riri->pairing_keys(id).key);
}

TEST_F(SharePairings, RevocationsRemoveKeysAndExpireAfterThirtyDays) {
    auto rure = opened();
    auto riri = opened(RemoteApp::Riri, riri_creds);
    paired(*rure, "aa");
    paired(*rure, "bb");
    publish_public_key(*riri);
    share_round(*rure);
    share_round(*riri);
    ASSERT_TRUE(riri->pairing_keys("aa").key);
    ASSERT_TRUE(rure->revoke("aa"));
    EXPECT_TRUE(share_round(*riri));
    EXPECT_FALSE(riri->pairing_keys("aa").key);
    EXPECT_FALSE(riri_creds->has("rerud-remote-aa-key"));

    // A key sealed for riri before the revocation reached its holder is deleted, not left waiting.
    ASSERT_TRUE(write_sealed(shared(), "aa", RemoteApp::Riri, std::vector<std::uint8_t>(80, 1)));
    share_round(*riri);
    EXPECT_FALSE(has_sealed(shared(), "aa", RemoteApp::Riri));

    now += 2'592'000;
    share_round(*riri);
    EXPECT_EQ(riri->read_shared().revoked.size(), 1u);  // exactly 30 days old stays
    now += 1;
    share_round(*riri);
    EXPECT_TRUE(riri->read_shared().revoked.empty());
}

}  // namespace
}  // namespace rerud::remote::companion
