// The desktop session: greeting by the key the phone used, the claim with its key exchange and
// refusals, the main loop's requests (catalog, revoke, bye) and how a session ends.
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/base64url.hpp>

#include "support/log_lines.hpp"
#include "support/session_fixture.hpp"

namespace rerud::remote::desktop {
namespace {

using testing_support::Bytes;
using testing_support::id_of;
using testing_support::Phone;
using testing_support::TestHost;

class SessionTest : public testing_support::SessionFixture {};

TEST_F(SessionTest, APairedPhoneIsWelcomedAndServedUntilItSaysBye) {
    host_->credentials = {paired(1, 11), paired(2, 22)};
    host_->catalog_payload = std::make_pair(std::int64_t{1700000123}, Bytes(70000, '7'));
    std::vector<std::size_t> part_sizes;
    std::vector<wire::Msg> unchanged;
    auto result = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(22)));
        auto welcome = p.recv();
        ASSERT_TRUE(welcome);
        EXPECT_EQ(welcome->msg, (wire::Msg{wire::Welcome{companion::RemoteApp::Rure, "Werkbank", 1700000000, false,
                                                         std::nullopt, {companion::RemoteApp::Rure},
                                                         {{companion::RemoteApp::Rure, 47213}}}}));
        ASSERT_TRUE(p.send(wire::CatalogRequest{}));
        auto catalog = p.recv();
        ASSERT_TRUE(catalog);
        EXPECT_EQ(catalog->msg, (wire::Msg{wire::Catalog{1700000123, 3}}));
        for (std::uint32_t i = 0; i < 3; ++i) {
            auto part = p.recv();
            ASSERT_TRUE(part);
            EXPECT_EQ(part->msg, (wire::Msg{wire::CatalogPart{i}}));
            part_sizes.push_back(part->body.size());
        }
        ASSERT_TRUE(p.send(wire::CatalogRequest{1700000123}));
        unchanged.push_back(p.recv()->msg);
        ASSERT_TRUE(p.send(wire::Bye{}));
    });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(part_sizes, (std::vector<std::size_t>{32768, 32768, 4464}));
    EXPECT_EQ(unchanged, std::vector<wire::Msg>{wire::CatalogUnchanged{}});
    EXPECT_EQ(host_->catalog_haves(), (std::vector<std::optional<std::int64_t>>{std::nullopt, 1700000123}));
    EXPECT_EQ(result->pairing, std::optional<PairingId>(id_of(2)));
    EXPECT_TRUE(result->catalog_sent);
    EXPECT_FALSE(result->key_confirmed);
    EXPECT_FALSE(result->claim_code);
}

TEST_F(SessionTest, AnEmptyCatalogIsOneEmptyPartAndUnchangedLeavesCatalogSentFalse) {
    host_->credentials = {paired(1, 11)};
    host_->catalog_payload = std::make_pair(std::int64_t{5}, Bytes{});
    std::vector<std::size_t> sizes;
    auto result = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(11)));
        p.recv();
        ASSERT_TRUE(p.send(wire::CatalogRequest{}));
        EXPECT_EQ(p.recv()->msg, (wire::Msg{wire::Catalog{5, 1}}));
        sizes.push_back(p.recv()->body.size());
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(sizes, std::vector<std::size_t>{0});
    host_->catalog_payload.reset();
    auto unchanged = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(11)));
        p.recv();
        ASSERT_TRUE(p.send(wire::CatalogRequest{}));
        EXPECT_EQ(p.recv()->msg, wire::Msg{wire::CatalogUnchanged{}});
    });
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->catalog_sent);
}

TEST_F(SessionTest, APendingKeyIsConfirmedOnTheFirstMessageEvenBye) {
    host_->credentials = {pending(4, 44)};
    auto result = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(44)));
        auto w = p.recv();
        ASSERT_TRUE(w);
        EXPECT_FALSE(std::get<wire::Welcome>(w->msg).claim_required);
        ASSERT_TRUE(p.send(wire::Bye{}));
    });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->key_confirmed);
    ASSERT_EQ(host_->confirmations().size(), 1u);
    EXPECT_EQ(host_->confirmations()[0].first, id_of(4));
    EXPECT_TRUE(host_->confirmations()[0].second == key(44));
}

TEST_F(SessionTest, TheQrKeyClaimsThePairingWithANewKeyAndTheSameClaimCode) {
    host_->credentials = {paired(1, 11), offered(3, 33, host_->clock)};  // expiring now still admits
    std::string new_key;
    std::string phone_code;
    std::size_t claiming_in_main_loop = 1;
    auto result = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(33)));
        phone_code = channel::claim_code(p.handshake_hash());
        auto w = p.recv();
        ASSERT_TRUE(w);
        const auto& welcome = std::get<wire::Welcome>(w->msg);
        EXPECT_TRUE(welcome.claim_required);
        EXPECT_FALSE(welcome.refused);
        ASSERT_TRUE(p.send(wire::Claim{"Pixel\u202e"}));
        auto k = p.recv();
        ASSERT_TRUE(k);
        new_key = std::get<wire::NewKey>(k->msg).key;
        ASSERT_TRUE(p.send(wire::KeyStored{}));
        // Once the key is confirmed the offer is no longer being claimed, while the session goes on.
        ASSERT_TRUE(p.send(wire::CatalogRequest{}));
        ASSERT_TRUE(p.recv());
        claiming_in_main_loop = host_->claims_in_progress();
        ASSERT_TRUE(p.send(wire::Bye{}));
    });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(claiming_in_main_loop, 0u);
    EXPECT_EQ(new_key.size(), 43u);
    const auto claims = host_->claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].id, id_of(3));
    EXPECT_EQ(claims[0].device_name, "Pixel\u202e");  // the host cleans it
    EXPECT_EQ(claims[0].code, phone_code);
    EXPECT_EQ(result->claim_code, std::optional<std::string>(phone_code));
    const auto decoded = companion::base64url_decode(new_key);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(noise::SecretKey(*decoded) == claims[0].key);
    ASSERT_EQ(host_->confirmations().size(), 1u);
    EXPECT_TRUE(host_->confirmations()[0].second == claims[0].key);
    EXPECT_TRUE(result->key_confirmed);
    EXPECT_EQ(host_->claims_in_progress(), 0u);
}

TEST_F(SessionTest, AQrKeyIsRefusedWhenThePairingCannotBeClaimedNow) {
    struct Case {
        std::string name;
        std::function<void(TestHost&)> setup;
        desktop::SessionCredential credential;
        wire::RefuseReason reason;
    };
    auto claimed = offered(3, 33, host_->clock + 600);
    claimed.stored_key = key(34);
    auto claimed_long_ago = offered(3, 33, host_->clock - 1);
    claimed_long_ago.stored_key = key(34);
    const std::vector<Case> cases = {
        {"claimed", [](TestHost&) {}, claimed, wire::RefuseReason::AlreadyClaimed},
        // A used code stays "already claimed" once its time has run out too.
        {"claimed and expired", [](TestHost&) {}, claimed_long_ago, wire::RefuseReason::AlreadyClaimed},
        {"expired", [](TestHost&) {}, offered(3, 33, host_->clock - 1), wire::RefuseReason::QrExpired},
        {"claimed elsewhere", [](TestHost& h) { h.begin_claim(id_of(3)); }, offered(3, 33, host_->clock + 600),
         wire::RefuseReason::Busy},
        {"switched off", [](TestHost& h) { h.switched_off = true; }, offered(3, 33, host_->clock + 600),
         wire::RefuseReason::Busy},
    };
    for (const auto& c : cases) {
        host_ = std::make_shared<testing_support::TestHost>(dir_.path() / "s");
        host_->credentials = {c.credential};
        c.setup(*host_);
        std::optional<wire::Welcome> welcome;
        auto result = run([&](Phone& p) {
            ASSERT_TRUE(p.connect(key(33)));
            auto w = p.recv();
            ASSERT_TRUE(w);
            welcome = std::get<wire::Welcome>(w->msg);
            EXPECT_FALSE(p.recv());  // the desktop closes
        });
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), SessionError::refused(c.reason)) << c.name;
        ASSERT_TRUE(welcome) << c.name;
        EXPECT_TRUE(welcome->claim_required);
        EXPECT_EQ(welcome->refused, std::optional<wire::RefuseReason>(c.reason)) << c.name;
        EXPECT_TRUE(host_->claims().empty());
    }
    EXPECT_EQ(SessionError::refused(wire::RefuseReason::QrExpired).to_string(), "refused by the desktop: QrExpired");
}

TEST_F(SessionTest, AClaimThatGoesWrongEndsTheSessionAndGivesTheMarkBack) {
    struct Case {
        std::string name;
        std::function<void(TestHost&)> setup;
        std::function<void(Phone&)> phone;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"offer first", [](TestHost&) {},
         [](Phone& p) { p.send(wire::Offer{}); }, "protocol violation: expected claim"},
        {"silent", [](TestHost&) {}, [](Phone&) {}, "connection timed out"},
        {"claim refused by the store", [](TestHost& h) { h.claim_error = "pairing no longer claimable"; },
         [](Phone& p) { p.send(wire::Claim{"Pixel"}); }, "local storage: pairing no longer claimable"},
        {"bye for key_stored", [](TestHost&) {},
         [](Phone& p) {
             p.send(wire::Claim{"Pixel"});
             p.recv();
             p.send(wire::Bye{});
         },
         "protocol violation: expected key stored, got bye"},
        {"confirmation refused", [](TestHost& h) { h.confirm_error = "pending key changed"; },
         [](Phone& p) {
             p.send(wire::Claim{"Pixel"});
             p.recv();
             p.send(wire::KeyStored{});
         },
         "local storage: pending key changed"},
    };
    for (const auto& c : cases) {
        limits_.claim = c.name == "silent" ? 200ms : 2s;
        host_ = std::make_shared<testing_support::TestHost>(dir_.path() / "s");
        host_->credentials = {offered(3, 33, host_->clock + 600)};
        c.setup(*host_);
        auto result = run([&](Phone& p) {
            ASSERT_TRUE(p.connect(key(33)));
            p.recv();
            c.phone(p);
            p.read_to_end();
        });
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
        EXPECT_EQ(host_->claims_in_progress(), 0u) << c.name;
    }
}

TEST_F(SessionTest, WithoutKeysOrKnownPairingsNothingIsServed) {
    host_->keys = false;
    Bytes seen{1};
    auto locked = run([&](Phone& p) { seen = p.read_to_end(); });
    EXPECT_EQ(locked.error().to_string(), "local storage: keys not available");
    EXPECT_TRUE(seen.empty());

    host_->keys = true;
    auto unknown = run([&](Phone& p) {
        ASSERT_TRUE(p.send_raw_frame(p.hello(key(1))));
        seen = p.read_to_end();
    });
    EXPECT_EQ(unknown.error().to_string(), "pairing not known to the other side");
    EXPECT_EQ(testing_support::to_hex(seen), "0000000101");
}

TEST_F(SessionTest, TheMainLoopEndsInOrderOnlyByTheSessionsOwnWays) {
    host_->credentials = {paired(1, 11)};
    struct Case {
        std::string name;
        std::function<void(Phone&)> phone;
        std::optional<std::string> error;  // none: an orderly end
    };
    const std::vector<Case> cases = {
        {"closed between requests", [](Phone& p) { p.close(); }, std::nullopt},
        {"silent after the welcome", [](Phone& p) { p.read_to_end(); }, "connection timed out"},
        {"key_stored", [](Phone& p) { p.send(wire::KeyStored{}); }, "protocol violation: unexpected key_stored"},
        {"chunk", [](Phone& p) { p.send(wire::Chunk{}); }, "protocol violation: unexpected chunk"},
        {"welcome", [](Phone& p) { p.send(wire::Welcome{}); }, "protocol violation: unexpected welcome"},
    };
    for (const auto& c : cases) {
        limits_.first_request = c.name == "silent after the welcome" ? 150ms : 2s;
        auto result = run([&](Phone& p) {
            ASSERT_TRUE(p.connect(key(11)));
            p.recv();
            c.phone(p);
            if (p.fd() >= 0) p.read_to_end();
        });
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().to_string(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
        }
    }
}

// Only the first request after the greeting has the short deadline; a phone may take longer
// over every later one.
TEST_F(SessionTest, TheShortDeadlineHoldsForTheFirstRequestOnly) {
    host_->credentials = {paired(1, 11)};
    limits_.first_request = 150ms;
    limits_.each = 5s;
    struct Case {
        std::string name;
        std::function<void(Phone&)> phone;
        std::optional<std::string> error;  // none: served to the end
    };
    const std::vector<Case> cases = {
        {"slow first request",
         [](Phone& p) {
             std::this_thread::sleep_for(600ms);
             p.send(wire::Bye{});
         },
         "connection timed out"},
        {"slow second request",
         [](Phone& p) {
             ASSERT_TRUE(p.send(wire::CatalogRequest{}));
             ASSERT_TRUE(p.recv());
             std::this_thread::sleep_for(600ms);
             ASSERT_TRUE(p.send(wire::Bye{}));
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = run([&](Phone& p) {
            ASSERT_TRUE(p.connect(key(11)));
            p.recv();
            c.phone(p);
            p.read_to_end();
        });
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().to_string(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << result.error().to_string();
        }
    }
}

TEST_F(SessionTest, ARevokeIsAnsweredWithByeOrEndsWithTheStoresError) {
    host_->credentials = {paired(1, 11)};
    std::vector<wire::Msg> answers;
    auto revoked = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(11)));
        p.recv();
        ASSERT_TRUE(p.send(wire::Revoke{}));
        while (auto f = p.recv()) answers.push_back(f->msg);
    });
    ASSERT_TRUE(revoked);
    EXPECT_EQ(answers, std::vector<wire::Msg>{wire::Bye{}});
    EXPECT_EQ(host_->revoked(), std::vector<PairingId>{id_of(1)});

    host_->revoke_error = "Diese Kopplung gibt es nicht mehr.";
    answers.clear();
    base::log::Capture log;
    auto failed = run([&](Phone& p) {
        ASSERT_TRUE(p.connect(key(11)));
        p.recv();
        ASSERT_TRUE(p.send(wire::Revoke{}));
        while (auto f = p.recv()) answers.push_back(f->msg);
    });
    EXPECT_EQ(failed.error().to_string(), "local storage: Diese Kopplung gibt es nicht mehr.");
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(testing_support::has_line(log, "rozad azozar: revoke from the phone failed: Diese Kopplung gibt es nicht mehr."));
}

}  // namespace
}  // namespace rerud::remote::desktop
