// The pairing store: the shared pairings.json under its lock (Python's json module as the byte
// oracle of the layout), the app's local file, pruning, revoking and the cached copy.
#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/files.hpp>

#include "companion_fixture.hpp"
#include "support/log_lines.hpp"
#include "support/python.hpp"

namespace rerud::remote::companion {
namespace {

using testing_support::has_line;
using testing_support::key_of;
using testing_support::run_python;

// What Python's json writes for the same value with two-space indentation.
std::optional<std::string> python_pretty(const std::filesystem::path& file) {
    return run_python("import json, sys\nsys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
                      "indent=2, ensure_ascii=False))",
                      {file.string()});
}

class PairingStore : public testing_support::CompanionFixture {};

TEST_F(PairingStore, FirstOfferCreatesTheFileWithAllNineKeysInPythonsLayout) {
    auto c = opened();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->read_shared().pairings.empty());
    ASSERT_TRUE(c->record_pending_pairing(offer("0123456789abcdef0123456789abcdef", now)));
    struct stat lock {};
    ASSERT_EQ(::stat((shared() / ".lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
    const auto text = read_file(shared() / "pairings.json");
    EXPECT_EQ(text,
              "{\n  \"pairings\": [\n    {\n      \"id\": \"0123456789abcdef0123456789abcdef\",\n"
              "      \"createdAt\": 1700000000,\n      \"expiresAt\": 1700000600,\n      \"originApp\": \"rure\",\n"
              "      \"deviceName\": null,\n      \"claimedAt\": null,\n      \"claimCode\": null,\n"
              "      \"lastSeenAt\": {},\n      \"holders\": []\n    }\n  ],\n  \"revoked\": []\n}");
    auto oracle = python_pretty(shared() / "pairings.json");
    if (!oracle) GTEST_SKIP() << "python3 is not installed";
    EXPECT_EQ(*oracle, text);

    // every field filled, with text Python must escape the same way
    auto p = offer("ab", now);
    p.device_name = "Pixel \"8\"\t\x01 Ä";
    p.claimed_at = now + 5;
    p.claim_code = "12-34";
    p.last_seen_at = {{RemoteApp::Rure, 3}, {RemoteApp::Zuruz, 1}};
    p.holders = {RemoteApp::Rure, RemoteApp::Riri};
    ASSERT_TRUE(c->record_pending_pairing(p));
    ASSERT_TRUE(c->revoke("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(*python_pretty(shared() / "pairings.json"), read_file(shared() / "pairings.json"));
    EXPECT_EQ(pairing_store::load(shared()).value().pairings.at(0), p);
}

TEST_F(PairingStore, ReadsDefaultsAndRefusesUnknownApps) {
    auto c = opened();
    put(shared() / "pairings.json", "{}");
    auto empty = pairing_store::load(shared());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pairings.empty() && empty->revoked.empty());

    put(shared() / "pairings.json", R"({"pairings":[{"id":"ab","createdAt":1,"expiresAt":2,"originApp":"rure"}]})");
    ASSERT_TRUE(c->reload_shared());
    const auto cached = c->cached_shared();
    ASSERT_EQ(cached.pairings.size(), 1u);
    EXPECT_TRUE(cached.pairings[0].holders.empty() && cached.pairings[0].last_seen_at.empty());

    base::log::Capture log;
    for (const auto& bad : {R"({"pairings":[{"id":"ab","createdAt":1,"expiresAt":2}]})",
                            R"({"pairings":[{"id":"ab","createdAt":1,"expiresAt":2,"originApp":"kiki"}]})", "{"}) {
        put(shared() / "pairings.json", bad);
        auto r = pairing_store::load(shared());
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().rfind("pairings.json: ", 0), 0u) << r.error();
        EXPECT_EQ(c->mark_claimed("ab", now, RemoteApp::Rure).error(), r.error());
        EXPECT_EQ(c->read_shared().pairings.size(), 1u);  // the cached copy
        EXPECT_EQ(read_file(shared() / "pairings.json"), bad);
    }
    EXPECT_TRUE(has_line(log, "rozad azozar: shared pairings not readable: pairings.json: "));

    // A file that cannot be read is not an empty one: the pairings known so far stay.
    std::filesystem::remove(shared() / "pairings.json");
    std::filesystem::create_directory(shared() / "pairings.json");
    const auto unreadable = pairing_store::load(shared());
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().rfind("pairings.json: ", 0), 0u) << unreadable.error();
    EXPECT_EQ(c->read_shared().pairings.size(), 1u);
}

TEST_F(PairingStore, MarkClaimedSetsClaimLastSeenAndHoldersOnce) {
    auto c = opened();
    ASSERT_TRUE(c->record_pending_pairing(offer("ab", now)));
    EXPECT_EQ(c->mark_claimed("ab", now + 10, RemoteApp::Rure).value(), true);
    EXPECT_EQ(c->mark_claimed("ab", now + 20, RemoteApp::Rure).value(), true);
    EXPECT_EQ(c->mark_claimed("cd", now + 20, RemoteApp::Rure).value(), false);
    const auto p = c->read_shared().pairings.at(0);
    EXPECT_EQ(p.claimed_at, now + 10);
    EXPECT_EQ(p.last_seen_at.at(RemoteApp::Rure), now + 20);
    EXPECT_EQ(p.holders, std::vector<RemoteApp>{RemoteApp::Rure});
}

TEST_F(PairingStore, RevokingTwiceRemovesOnceAndRecordsOneRevocation) {
    auto c = opened();
    ASSERT_TRUE(ensure_folder(shared()));
    ASSERT_TRUE(c->record_pending_pairing(offer("ab12", now)));
    for (const auto* kind : {"qr", "pending", "key"}) ASSERT_TRUE(c->set_pairing_key("ab12", kind, key_of(1)));
    ASSERT_TRUE(write_sealed(shared(), "ab12", RemoteApp::Riri, std::vector<std::uint8_t>(80, 1)));
    ASSERT_TRUE(c->revoke("ab12"));
    for (const auto* kind : {"qr", "pending", "key"}) EXPECT_FALSE(creds->has(std::string("rerud-remote-ab12-") + kind)) << kind;
    EXPECT_FALSE(has_sealed(shared(), "ab12", RemoteApp::Riri));
    EXPECT_EQ(c->revoke("ab12").error(), "Diese Kopplung gibt es nicht mehr.");
    EXPECT_EQ(c->revoke("ef56").error(), "Diese Kopplung gibt es nicht mehr.");  // never known: nothing to list
    const auto file = c->read_shared();
    EXPECT_TRUE(file.pairings.empty());
    ASSERT_EQ(file.revoked.size(), 1u);
    EXPECT_EQ(file.revoked[0], (SuiteRevoked{"ab12", now}));

    // An id another app already listed as revoked is not listed twice.
    put(shared() / "pairings.json",
        R"({"pairings":[{"id":"cd34","createdAt":1,"expiresAt":2,"originApp":"riri"}],"revoked":[{"id":"cd34","at":7}]})");
    ASSERT_TRUE(c->revoke("cd34"));
    const auto again = c->read_shared();
    EXPECT_TRUE(again.pairings.empty());
    EXPECT_EQ(again.revoked, (std::vector<SuiteRevoked>{{"cd34", 7}}));
}

TEST_F(PairingStore, PruneDropsOldReceiptsAndThisAppsStaleOffers) {
    {
        auto first = opened();
        ASSERT_TRUE(first->update_local([&](Local& l) {
            l.received[Uuid::parse("00000000-0000-4000-8000-000000000001").value()] = now - 15'552'000;
            l.received[Uuid::parse("00000000-0000-4000-8000-000000000002").value()] = now - 15'551'999;
            l.received[Uuid::parse("00000000-0000-4000-8000-000000000003").value()] = now + 100;
            // Times at the ends of the range: the oldest possible is dropped, the latest stays.
            using Limits = std::numeric_limits<std::int64_t>;
            l.received[Uuid::parse("00000000-0000-4000-8000-000000000004").value()] = Limits::min();
            l.received[Uuid::parse("00000000-0000-4000-8000-000000000005").value()] = Limits::max();
        }));
        ASSERT_TRUE(first->record_pending_pairing(offer("aa", now - 600 - 86'400)));      // kept: exactly one day
        ASSERT_TRUE(first->record_pending_pairing(offer("bb", now - 600 - 86'401)));      // removed
        ASSERT_TRUE(first->record_pending_pairing(offer("cc", now - 900'000, RemoteApp::Riri)));  // another app's
        auto never = offer("dd", now);  // an offer that never expires is never stale
        never.expires_at = std::numeric_limits<std::int64_t>::max();
        ASSERT_TRUE(first->record_pending_pairing(never));
        auto paired = offer("ee", now - 900'000);  // a claimed pairing stays however old its offer
        paired.claimed_at = now - 899'000;
        ASSERT_TRUE(first->record_pending_pairing(paired));
        ASSERT_TRUE(first->set_pairing_key("bb", "qr", key_of(2)));
    }
    auto c = opened();  // the local file is read back
    EXPECT_EQ(c->local().received.size(), 5u);
    {
        std::lock_guard write(c->write_lock());
        c->prune();
    }
    EXPECT_EQ(c->local().received.size(), 3u);
    EXPECT_EQ(Local::from_json(read_file(app_folder() / "pairings.json")).value().received.size(), 3u);
    std::vector<std::string> ids;
    for (const auto& p : c->read_shared().pairings) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"aa", "cc", "dd", "ee"}));
    EXPECT_FALSE(creds->has("rerud-remote-bb-qr"));
}

TEST_F(PairingStore, OwnWritesReportAChangeUntilTheFileIsReloaded) {
    auto c = opened();
    EXPECT_TRUE(c->shared_changed());  // no file yet
    ASSERT_TRUE(c->record_pending_pairing(offer("ab", now)));
    EXPECT_TRUE(c->shared_changed());
    ASSERT_TRUE(c->reload_shared());
    EXPECT_FALSE(c->shared_changed());
    auto other = opened(RemoteApp::Riri);
    ASSERT_TRUE(other->mark_claimed("ab", now, RemoteApp::Riri));
    EXPECT_TRUE(c->shared_changed());
    ASSERT_TRUE(c->reload_shared());
    std::filesystem::remove(shared() / "pairings.json");
    EXPECT_TRUE(c->shared_changed());  // a file that is gone differs from the cached one
}

TEST_F(PairingStore, LocalFileKeepsOnlyWhatIsKnown) {
    auto c = opened();
    ASSERT_TRUE(c->save_local(Local{}));
    EXPECT_EQ(read_file(app_folder() / "pairings.json"), "{\n  \"received\": {}\n}");
    Local l;
    l.port = 40123;
    l.received[Uuid::parse("00000000-0000-4000-8000-00000000000a").value()] = 5;
    ASSERT_TRUE(c->save_local(l));
    const auto text = read_file(app_folder() / "pairings.json");
    EXPECT_EQ(text, "{\n  \"received\": {\n    \"00000000-0000-4000-8000-00000000000a\": 5\n  },\n  \"port\": 40123\n}");
    auto oracle = python_pretty(app_folder() / "pairings.json");
    if (oracle) {
        EXPECT_EQ(*oracle, text);
    }

    // A long received list: every item on its line, in the map's order, as Python writes it.
    Local many;
    std::string expected = "{\n  \"received\": {";
    for (int n = 0; n < 300; ++n) {
        many.received[Uuid::parse(fmt::format("{:08x}-ab{:02x}-4cde-8f01-{:012x}", n * 7919, n % 256, n)).value()] =
            1'700'000'000 + n;
    }
    bool first = true;
    for (const auto& [id, at] : many.received) {
        expected += fmt::format("{}\n    \"{}\": {}", first ? "" : ",", id.to_string(), at);
        first = false;
    }
    expected += "\n  }\n}";
    ASSERT_TRUE(c->save_local(many));
    const auto long_text = read_file(app_folder() / "pairings.json");
    EXPECT_EQ(long_text, expected);
    EXPECT_EQ(Local::from_json(long_text).value().received, many.received);
    if (auto long_oracle = python_pretty(app_folder() / "pairings.json")) {
        EXPECT_EQ(*long_oracle, long_text);
    }
}

TEST_F(PairingStore, LegacyPairingsLoseTheirKeysAndLeaveTheLocalFile) {
    put(app_folder() / "pairings.json",
        R"({"pairings":[{"id":"old1","deviceName":"x","key":"y"},{"id":"old2"}],"received":{},"port":4000})");
    for (const auto* kind : {"qr", "pending", "key"}) creds->entries[std::string("rerud-remote-old1-") + kind] = "k";
    auto c = opened();
    ASSERT_EQ(c->local().pairings.size(), 2u);
    base::log::Capture log;
    creds->locked = true;
    c->forget_legacy_pairings();
    EXPECT_TRUE(has_line(log, "rozad azozar: old pairing key not deleted yet"));
    EXPECT_EQ(c->local().pairings.size(), 2u);
    creds->locked = false;
    c->forget_legacy_pairings();
    for (const auto* kind : {"qr", "pending", "key"}) EXPECT_FALSE(creds->has(std::string("rerud-remote-old1-") + kind)) << kind;
    EXPECT_EQ(read_file(app_folder() / "pairings.json"), "{\n  \"received\": {},\n  \"port\": 4000\n}");
}

TEST_F(PairingStore, LastSeenIsStampedAfterASuccessfulSession) {
    auto c = opened();
    ASSERT_TRUE(c->record_pending_pairing(offer("000102030405060708090a0b0c0d0e0f", now)));
    desktop::SessionOutcome outcome;
    outcome.pairing = Uuid::parse("000102030405060708090a0b0c0d0e0f").value();
    outcome.delivered = {Uuid{}, Uuid{}};
    now += 50;
    c->touch_last_seen(outcome);
    c->touch_last_seen(base::unexpected(SessionError{}));
    EXPECT_EQ(c->read_shared().pairings.at(0).last_seen_at.at(RemoteApp::Rure), now);
    EXPECT_EQ(c->received_this_session(), 2u);
    EXPECT_EQ(notified, 2);
}

TEST_F(PairingStore, OpeningNeedsAReadableLocalFileButNotASharedOne) {
    put(app_folder() / "pairings.json", "{\"received\": 5}");
    auto bad = open();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("pairings.json: ", 0), 0u) << bad.error();
    std::filesystem::remove(app_folder() / "pairings.json");

    put(shared() / "pairings.json", "not json");
    base::log::Capture log;
    auto c = opened();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->cached_shared().pairings.empty());
    EXPECT_TRUE(has_line(log, "rozad azozar: shared pairings not readable: pairings.json: "));

    put(dir.path() / "blocked", "");
    companion::CompanionOptions o;
    o.app_folder = app_folder();
    o.shared_folder = dir.path() / "blocked" / "remote";
    o.credentials = creds;
    o.clock = [] { return 0; };
    auto blocked = Companion::open(o);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("remote folder: ", 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace rerud::remote::companion
