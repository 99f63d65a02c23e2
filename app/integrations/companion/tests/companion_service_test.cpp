// The companion service on its own loop over a real store and a suite container, with the
// companion's keys in an in-memory credential store: opening once, the status, pairing offers
// and their QR code, revocation, the suite switch, and the Python phone end to end; and the quit
// while a keyring that never answers on a private bus is asked for the keys.
#include <optional>

#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/records.hpp>
#include <rerud/remote/companion/remote_folder.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/pairing.hpp>

#include "companion_app_support.hpp"
#include "keyring_peer.hpp"
#include "noticed_reads.hpp"
#include "thread_faults.hpp"

namespace rure::app::integrations::companion {
namespace {

namespace keyring = storage::backup::keyring;
using rerud::remote::companion::RemoteApp;
using testing::json;

class CompanionServiceTest : public testing::CompanionStoreTest {
protected:
    void SetUp() override {
        testing::CompanionStoreTest::SetUp();
        runtime_ = runtime::Runtime::create(runtime::RuntimeOptions{.name = "companion-test"});
    }
    void TearDown() override {
        if (service_) service_->stop();
        service_.reset();
        if (runtime_) runtime_->shutdown(std::chrono::seconds(5));
    }

    CompanionService& service() {
        if (!service_) {
            OpenOptions o;
            o.app_folder = app_folder();
            o.shared_folder = shared();
            o.desktop_name = "Werkbank Süd & Co";
            o.credentials = std::make_shared<RemoteSecrets>(keyring_);
            o.hooks = std::make_shared<AppCompanionHooks>(companion_state());
            o.clock = [this] { return core::time::UtcDateTime::now().unix_seconds() + skew_.load(); };
            o.notify = [this] { ++notified_; };
            o.settings = testing::quick_settings();
            auto made = CompanionService::available(open_companion(std::move(o)), shared(), runtime_);
            EXPECT_TRUE(made) << (made ? "" : made.error());
            service_ = *made;
        }
        return *service_;
    }
    ipc::CompanionStatus status() {
        auto out = testing::on_service<Outcome<ipc::CompanionStatus>>(service(), [](CompanionService& s) {
            return s.status_command();
        });
        EXPECT_TRUE(out) << out.error();
        return out ? *out : ipc::CompanionStatus{};
    }
    Outcome<ipc::PairingOffer> start_pairing() {
        return testing::on_service<Outcome<ipc::PairingOffer>>(service(), [](CompanionService& s) {
            return s.start_pairing();
        });
    }
    Outcome<ipc::CompanionStatus> revoke(const std::string& id) {
        return testing::on_service<Outcome<ipc::CompanionStatus>>(service(), [id](CompanionService& s) {
            return s.revoke(id);
        });
    }
    // The phone's claim of the offer, its new key confirmed with key_stored when `confirm`: its
    // events (the new key in the fourth), or nothing without Python.
    std::optional<std::vector<json>> claim(std::uint16_t port, const ipc::PairingOffer& offer, bool confirm) {
        json script = json::array({
            {{"hello", key_hex("rerud-remote-" + offer.id + "-qr")}},
            {{"recv", 1}},
            {{"send", {{"t", "claim"}, {"device_name", "Pixel\u202e"}}}},
            {{"recv", 1}},
        });
        if (confirm) script.push_back({{"send", {{"t", "key_stored"}}}});
        return testing::run_phone(port, script);
    }
    // The key of a secret entry as hex (for the phone's hello).
    std::string key_hex(const std::string& name) {
        auto text = keyring_->store().read(kSecretService, name);
        if (!text || !*text) return {};
        auto bytes = rerud::remote::companion::base64url_decode(**text);
        return bytes ? rerud::remote::hex_lower(*bytes) : std::string();
    }
    rerud::remote::companion::SuiteFile shared_file() {
        auto file = rerud::remote::companion::pairing_store::load(shared());
        EXPECT_TRUE(file) << file.error();
        return file ? *file : rerud::remote::companion::SuiteFile{};
    }
    bool port_open(std::uint16_t port) {
        std::string out;
        testing::shell("ss -ltnH 'sport = :" + std::to_string(port) + "'", &out);
        return !out.empty();
    }

    std::shared_ptr<keyring::KeyringHandle> keyring_ =
        std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::MemoryCredentialStore>());
    std::shared_ptr<runtime::Runtime> runtime_;
    std::shared_ptr<CompanionService> service_;
    std::atomic<int> notified_{0};
    std::atomic<std::int64_t> skew_{0};  // seconds added to the companion's clock

    // What the welcome's refused holds for a phone greeting with the QR key `key`; such a phone
    // is never handed a new key. Nothing without Python.
    std::optional<json> refusal_for(std::uint16_t port, const std::string& key) {
        auto events = testing::run_phone(port, json::array({{{"hello", key}}, {{"recv", 1}}, {{"read_to_end", true}}}));
        if (!events) return std::nullopt;
        for (const auto& e : *events) {
            EXPECT_FALSE(e.contains("msg") && e["msg"].value("t", "") == "new_key") << json(*events).dump();
        }
        if (events->size() < 3) {
            ADD_FAILURE() << "no welcome: " << json(*events).dump();
            return json();
        }
        return (*events)[2]["msg"]["refused"];
    }
};

// The phone's key as hex, from the base64url text of a new_key message.
std::string phone_key_hex(const std::string& text) {
    const auto bytes = rerud::remote::companion::base64url_decode(text);
    return bytes ? rerud::remote::hex_lower(*bytes) : std::string();
}


TEST_F(CompanionServiceTest, WithoutPairingsNothingListensAndTheStatusIsEmpty) {
    service().spawn_start();
    const auto s = status();
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.listening);
    EXPECT_EQ(s.port, std::nullopt);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_TRUE(s.pairings.empty());
    EXPECT_EQ(s.received_this_session, 0u);
    EXPECT_FALSE(std::filesystem::exists(shared() / "apps" / "rure.port"));
    // The start's maintenance published this app's public key.
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(shared() / "apps" / "rure.pub"); }));
}

TEST_F(CompanionServiceTest, AnOfferIsAWaitingPairingWhoseQrCodeCarriesTheKeyOfItsQrSecret) {
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_EQ(offer->id.size(), 32u);
    EXPECT_EQ(offer->id.find_first_not_of("0123456789abcdef"), std::string::npos) << offer->id;

    const auto s = status();
    ASSERT_EQ(s.pairings.size(), 1u);
    EXPECT_EQ(s.pairings[0].id, offer->id);
    EXPECT_EQ(s.pairings[0].state, ipc::PairingState::waiting);
    EXPECT_EQ(offer->expires_at, s.pairings[0].created_at + 600);
    EXPECT_TRUE(s.listening);
    ASSERT_TRUE(s.port);
    EXPECT_EQ(rerud::remote::companion::read_port_file(shared(), RemoteApp::Rure), s.port);

    const auto link = testing::read_qr(offer->qr_svg, dir.path());
    if (!link) GTEST_SKIP() << "rsvg-convert or zbarimg is not installed: the QR image is not read back";
    EXPECT_TRUE(link->starts_with("rerud-remote://pair?v=2&app=rure&name=Werkbank+S%C3%BCd+%26+Co&id=" + offer->id + "&key="))
        << *link;
    const std::string key = testing::link_value(*link, "key");
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(testing::link_value(*link, "exp"), std::to_string(offer->expires_at));
    EXPECT_EQ(keyring_->store().read(kSecretService, "rerud-remote-" + offer->id + "-qr").value(),
              std::optional<std::string>(key));
}

TEST_F(CompanionServiceTest, AnOfferPastItsExpiryIsListedAsExpired) {
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    skew_ = offer->expires_at - core::time::UtcDateTime::now().unix_seconds() + 1;
    const auto s = status();
    ASSERT_EQ(s.pairings.size(), 1u);
    EXPECT_EQ(s.pairings[0].id, offer->id);
    EXPECT_EQ(s.pairings[0].state, ipc::PairingState::expired);
}

TEST_F(CompanionServiceTest, RevokingTheLastPairingClosesThePortAndASecondRevokeFails) {
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    const auto port = status().port;
    ASSERT_TRUE(port);
    const int before = notified_.load();

    const auto revoked = revoke(offer->id);
    ASSERT_TRUE(revoked) << revoked.error();
    EXPECT_TRUE(revoked->pairings.empty());
    EXPECT_FALSE(revoked->listening);
    EXPECT_FALSE(std::filesystem::exists(shared() / "apps" / "rure.port"));
    EXPECT_FALSE(port_open(*port));
    EXPECT_GT(notified_.load(), before);
    EXPECT_EQ(keyring_->store().read(kSecretService, "rerud-remote-" + offer->id + "-qr").value(), std::nullopt);

    const auto again = revoke(offer->id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Diese Kopplung gibt es nicht mehr.");
}

TEST_F(CompanionServiceTest, SwitchedOffRefusesOffersAndRevocationsAndReportsDisabled) {
    testing::put_file(shared() / "disabled", "");
    const auto offer = start_pairing();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), kSwitchedOff);
    EXPECT_TRUE(shared_file().pairings.empty());
    const auto removal = revoke("0123456789abcdef0123456789abcdef");
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), kSwitchedOff);
    const auto s = status();
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.listening);
}

// Secrets in memory; the switch goes off as the offer's QR key is written, that is after the
// offer found it on and before its listener is up.
class SwitchingOffAtTheQrKey final : public keyring::CredentialStore {
public:
    explicit SwitchingOffAtTheQrKey(std::filesystem::path marker) : marker_(std::move(marker)) {}
    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                         std::string_view account) override {
        return inner_.read(service, account);
    }
    rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                   std::string_view value) override {
        if (account.ends_with("-qr")) testing::put_file(marker_, "");
        return inner_.write(service, account, value);
    }
    rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        return inner_.remove(service, account);
    }

private:
    std::filesystem::path marker_;
    keyring::MemoryCredentialStore inner_;
};

TEST_F(CompanionServiceTest, AnOfferWhoseSwitchGoesOffMeanwhileIsWithdrawn) {
    keyring_ = std::make_shared<keyring::KeyringHandle>(std::make_shared<SwitchingOffAtTheQrKey>(shared() / "disabled"));
    const auto offer = start_pairing();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), kSwitchedOff);
    EXPECT_TRUE(shared_file().pairings.empty()) << "the pending pairing stayed behind";
}

TEST_F(CompanionServiceTest, TheSwitchGoingOffWhileListeningClosesThePortWithinATick) {
    service().spawn_start();
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    const auto port = status().port;
    ASSERT_TRUE(port);
    ASSERT_TRUE(port_open(*port));

    testing::put_file(shared() / "disabled", "");
    // The listener task's next tick (100 ms here) stops it; no status call needed.
    EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(shared() / "apps" / "rure.port"); }, 3));
    EXPECT_FALSE(port_open(*port));
    const auto s = status();
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.listening);
    EXPECT_TRUE(s.pairings.empty()) << "switched off, the pairings are not read";
}

TEST_F(CompanionServiceTest, AFailedOpeningIsReportedInTheStatusAndRefusesTheOtherCommandsForGood) {
    testing::put_file(app_folder() / "pairings.json", "{\"pairings\": 5}");
    for (int round = 0; round < 2; ++round) {
        const auto s = status();
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.error, std::optional<std::string>(std::string(kPairingsUnreadable)));
        EXPECT_TRUE(s.pairings.empty());
    }
    // Mended meanwhile: the opening is not tried again in this process.
    testing::put_file(app_folder() / "pairings.json", "{}");
    const auto offer = start_pairing();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), kPairingsUnreadable);
    const auto removal = revoke("0123456789abcdef0123456789abcdef");
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error(), kPairingsUnreadable);
    testing::put_file(shared() / "disabled", "");
    EXPECT_FALSE(status().enabled);
}

// A system at its thread limit: without the thread of its loop the service is not made, and
// nothing waits for that loop on the way out.
TEST_F(CompanionServiceTest, AServiceWhoseLoopThreadCannotStartIsRefusedAndGoesAtOnce) {
    bool opened = false;
    Outcome<std::shared_ptr<CompanionService>> made = rerud::base::unexpected(std::string("not tried"));
    {
        const rerud::support::testing::FailingThreads refused;
        made = CompanionService::available(
            [&opened](rerud::remote::IoLoop&, rerud::remote::BlockingPool&) -> Opened {
                opened = true;
                return rerud::base::unexpected(std::string("not opened"));
            },
            shared(), runtime_);
        EXPECT_EQ(refused.refused(), 1);
    }
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.error().empty());
    EXPECT_FALSE(opened);
}

TEST_F(CompanionServiceTest, ThePhoneClaimsConfirmsAndBooksItsEntryOnceIntoTheStore) {
    if (!testing::have_tool("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    service().spawn_start();
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    const std::uint16_t port = *status().port;

    // The claim: the phone names itself and gets its new key, but does not confirm it yet.
    auto claimed = claim(port, *offer, false);
    if (!claimed) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    ASSERT_GE(claimed->size(), 4u) << json(*claimed).dump();
    const std::string code = (*claimed)[1]["claim_code"];
    const std::string new_key = (*claimed)[3]["msg"]["key"];
    const auto waiting = status();
    ASSERT_EQ(waiting.pairings.size(), 1u);
    EXPECT_EQ(waiting.pairings[0].state, ipc::PairingState::waiting);
    EXPECT_EQ(waiting.pairings[0].device_name, std::optional<std::string>("Pixel"));
    EXPECT_EQ(waiting.pairings[0].claim_code, std::optional<std::string>(code));

    // Back with its new key, the first message confirms it: an entry, then the catalog twice.
    const auto key_bytes = rerud::remote::companion::base64url_decode(new_key);
    ASSERT_TRUE(key_bytes);
    const testing::PhoneEntry entry{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","start":1700000000,"end":1700003600,)"
                                    R"("utcOffsetSecs":3600,"note":"Baustelle"})"};
    const std::string phone_key = rerud::remote::hex_lower(*key_bytes);
    auto session = testing::run_phone(port, json::array({
        {{"hello", phone_key}},
        {{"recv", 1}},
        {{"offer", entry.offer()}, {"content", entry.content}},
        {{"send", {{"t", "catalog_request"}, {"have", nullptr}}}},
        {{"recv", 2}},
        {{"send", {{"t", "catalog_request"}, {"have", nullptr}}}},
        {{"recv", 2}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    ASSERT_TRUE(session);
    // reply, claim code, welcome, need, delivered, catalog, its part, catalog, its part, the rest
    ASSERT_GE(session->size(), 9u) << json(*session).dump();
    EXPECT_EQ((*session)[4]["msg"]["t"], "delivered") << json(*session).dump();
    EXPECT_EQ((*session)[5]["msg"]["t"], "catalog");
    EXPECT_EQ((*session)[7]["msg"]["t"], "catalog");
    EXPECT_EQ((*session)[5]["msg"]["generated_at"], (*session)[7]["msg"]["generated_at"]);
    EXPECT_EQ(json::parse(testing::slurp(app_folder() / "catalog-state.json"))["generatedAt"],
              (*session)[5]["msg"]["generated_at"]);

    // The session's end is recorded after the phone saw the connection close.
    EXPECT_TRUE(testing::eventually([&] { return status().received_this_session == 1u; }));
    const auto active = status();
    ASSERT_EQ(active.pairings.size(), 1u);
    EXPECT_EQ(active.pairings[0].state, ipc::PairingState::active);
    EXPECT_EQ(shared_file().pairings[0].holders, std::vector<RemoteApp>{RemoteApp::Rure});
    EXPECT_EQ(sql("SELECT entry_description FROM time_entry WHERE id = 'remote-0f8fad5b-d9cb-469f-a165-70867728950e'"),
              "Baustelle");

    // Sent again: answered delivered, still one entry.
    auto resent = testing::run_phone(port, json::array({
        {{"hello", phone_key}},
        {{"recv", 1}},
        {{"offer", entry.offer()}, {"content", entry.content}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    ASSERT_TRUE(resent);
    ASSERT_GE(resent->size(), 4u) << json(*resent).dump();
    EXPECT_EQ((*resent)[3]["msg"]["t"], "delivered") << json(*resent).dump();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM time_entry"), "1");
    EXPECT_EQ(notice->booked().size(), 1u);
}


// One session's items each get their own answer: an unreadable entry and one from the future are
// refused with their texts while the entries around them land; the same entry under a second
// item id is answered stored and booked once.
TEST_F(CompanionServiceTest, EveryItemOfABatchIsAnsweredOnItsOwnAndEachEntryBookedOnce) {
    service().spawn_start();
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    const std::uint16_t port = *status().port;
    auto claimed = claim(port, *offer, true);
    if (!claimed) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    ASSERT_GE(claimed->size(), 4u) << json(*claimed).dump();
    const std::string phone_key = phone_key_hex((*claimed)[3]["msg"]["key"]);

    const std::int64_t now = core::time::UtcDateTime::now().unix_seconds();
    const auto content = [&](const char* uuid, std::int64_t start, const char* note) {
        return std::string(R"({"id":")") + uuid + R"(","start":)" + std::to_string(start) + R"(,"end":)" +
               std::to_string(start + 1800) + R"(,"utcOffsetSecs":0,"note":")" + note + R"("})";
    };
    const char* first = "11111111-1111-4111-8111-111111111111";
    const char* last = "55555555-5555-4555-8555-555555555555";
    const std::vector<testing::PhoneEntry> batch{
        {"a0000000-0000-4000-8000-000000000001", content(first, now - 7200, "Erste")},
        {"a0000000-0000-4000-8000-000000000002", "{\"id\":"},
        {"a0000000-0000-4000-8000-000000000003", content(first, now - 3600, "Erste, noch einmal")},
        {"a0000000-0000-4000-8000-000000000004",
         content("44444444-4444-4444-8444-444444444444", now + 7200, "Morgen")},
        {"a0000000-0000-4000-8000-000000000005", content(last, now - 1800, "Letzte")},
    };
    json script = json::array({{{"hello", phone_key}}, {{"recv", 1}}});
    for (const auto& item : batch) script.push_back({{"offer", item.offer()}, {"content", item.content}});
    script.push_back({{"send", {{"t", "bye"}}}});
    script.push_back({{"read_to_end", true}});
    auto session = testing::run_phone(port, script);
    ASSERT_TRUE(session);

    std::vector<std::string> answers;
    for (const auto& e : *session) {
        if (!e.contains("msg") || e["msg"].value("t", "") == "need" || e["msg"].value("t", "") == "welcome") continue;
        const json& msg = e["msg"];
        answers.push_back(msg.value("t", "") + " " + msg.value("item_id", "") +
                          (msg.contains("reason") ? " " + msg.value("reason", "") : ""));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "delivered a0000000-0000-4000-8000-000000000001",
                           "rejected a0000000-0000-4000-8000-000000000002 " + std::string(kUnreadableEntry),
                           "delivered a0000000-0000-4000-8000-000000000003",
                           "rejected a0000000-0000-4000-8000-000000000004 " + std::string(kInTheFuture),
                           "delivered a0000000-0000-4000-8000-000000000005",
                       }))
        << json(*session).dump();
    EXPECT_EQ(sql("SELECT group_concat(entry_description, '|') FROM (SELECT entry_description FROM time_entry "
                  "ORDER BY start_time)"),
              "Erste|Letzte");
    EXPECT_EQ(notice->booked().size(), 2u);
    EXPECT_TRUE(testing::eventually([&] { return status().received_this_session == 3u; }));
}

// A QR code admits one phone, and only while it is valid. Strangers, a forged key, a second phone
// replaying the code after the claim, and a phone too late are all turned away; the pairing, its
// keys and the device name stay as the first phone left them.
TEST_F(CompanionServiceTest, AQrCodeAdmitsOnePhoneOnceAndNoStranger) {
    service().spawn_start();
    const auto offer = start_pairing();
    ASSERT_TRUE(offer) << offer.error();
    const std::uint16_t port = *status().port;
    const std::string qr = key_hex("rerud-remote-" + offer->id + "-qr");
    ASSERT_EQ(qr.size(), 64u);

    std::string forged = qr;
    forged[0] = forged[0] == '0' ? '1' : '0';
    for (const std::string& key : {std::string(64, '7'), forged}) {
        SCOPED_TRACE(key);
        auto stranger = testing::run_phone(port, json::array({{{"hello", key}}, {{"read_to_end", true}}}));
        if (!stranger) GTEST_SKIP() << "python3 with the cryptography module is not installed";
        ASSERT_FALSE(stranger->empty());
        EXPECT_EQ((*stranger)[0]["reply"], "0000000101") << json(*stranger).dump();
    }

    auto first = testing::run_phone(port, json::array({
        {{"hello", qr}},
        {{"recv", 1}},
        {{"send", {{"t", "claim"}, {"device_name", "Pixel"}}}},
        {{"recv", 1}},
        {{"send", {{"t", "key_stored"}}}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    ASSERT_TRUE(first);
    ASSERT_GE(first->size(), 4u) << json(*first).dump();
    ASSERT_EQ((*first)[3]["msg"]["t"], "new_key") << json(*first).dump();
    const std::string new_key = (*first)[3]["msg"]["key"];
    ASSERT_TRUE(testing::eventually([&] {
        const auto s = status();
        return s.pairings.size() == 1 && s.pairings[0].state == ipc::PairingState::active;
    }));

    EXPECT_EQ(refusal_for(port, qr), json("already_claimed"));

    const auto after = status();
    ASSERT_EQ(after.pairings.size(), 1u);
    EXPECT_EQ(after.pairings[0].state, ipc::PairingState::active);
    EXPECT_EQ(after.pairings[0].device_name, std::optional<std::string>("Pixel"));
    EXPECT_EQ(keyring_->store().read(kSecretService, "rerud-remote-" + offer->id + "-key").value(),
              std::optional<std::string>(new_key));

    // The first phone is still served with its own key.
    auto back = testing::run_phone(port, json::array({
        {{"hello", phone_key_hex(new_key)}},
        {{"recv", 1}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    ASSERT_TRUE(back);
    ASSERT_GE(back->size(), 3u) << json(*back).dump();
    EXPECT_EQ((*back)[2]["msg"]["t"], "welcome");
    EXPECT_TRUE((*back)[2]["msg"]["refused"].is_null()) << json(*back).dump();
}

TEST_F(CompanionServiceTest, AnExpiredQrCodeClaimsNothing) {
    service().spawn_start();
    const auto expired = start_pairing();
    ASSERT_TRUE(expired) << expired.error();
    const std::string qr = key_hex("rerud-remote-" + expired->id + "-qr");
    skew_ = expired->expires_at - core::time::UtcDateTime::now().unix_seconds() + 1;
    // A second, fresh offer keeps the listener open for the late phone.
    const auto fresh = start_pairing();
    ASSERT_TRUE(fresh) << fresh.error();
    const std::uint16_t port = *status().port;

    const auto refused = refusal_for(port, qr);
    if (!refused) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    EXPECT_EQ(*refused, json("qr_expired"));
    for (const auto& p : status().pairings) {
        EXPECT_NE(p.state, ipc::PairingState::active) << p.id;
        EXPECT_EQ(p.device_name, std::nullopt) << p.id;
    }
    EXPECT_EQ(keyring_->store().read(kSecretService, "rerud-remote-" + expired->id + "-pending").value(), std::nullopt);
}

// A command handed over from another thread while the quit stops the service either reaches the
// loop before it goes or is dropped: the stop runs right inside the hand-over here, and no answer
// comes after the stop has returned.
TEST_F(CompanionServiceTest, ACommandHandedOverWhileTheServiceStopsIsDroppedOrAnsweredBeforeTheStopReturns) {
    service().spawn_start();
    EXPECT_TRUE(status().enabled);

    std::atomic<bool> stop_returned{false};
    std::atomic<int> answered{0};
    std::atomic<int> answered_after_stop{0};
    std::thread quit;
    std::atomic<bool> probed{false};
    service_->set_post_probe([&] {
        if (probed.exchange(true)) return;
        auto stopped = std::make_shared<std::promise<void>>();
        auto done = stopped->get_future();
        quit = std::thread([this, &stop_returned, stopped] {
            service_->stop();
            stop_returned = true;
            stopped->set_value();
        });
        // The stop cannot end while a hand-over is under way; give it the time it would need.
        (void)done.wait_for(std::chrono::milliseconds(500));
    });
    auto answer = [&](bool) {
        ++answered;
        if (stop_returned.load()) ++answered_after_stop;
    };
    auto trivial = [](CompanionService&) -> Task<bool> { co_return true; };

    std::thread worker([&] { service_->run<bool>(trivial, answer); });
    worker.join();
    ASSERT_TRUE(quit.joinable());
    quit.join();
    EXPECT_TRUE(stop_returned.load());
    EXPECT_LE(answered.load(), 1);

    // Once stopped, commands are dropped.
    const int before = answered.load();
    service_->run<bool>(trivial, answer);
    EXPECT_EQ(answered.load(), before);
    EXPECT_EQ(answered_after_stop.load(), 0);
}

// A quit while the companion's start waits for its app key from a keyring that takes its name on
// the bus and never answers goes on with the rest of the quit instead of waiting out the read
// and the start's next one (each given up at 8 s), and the start's work, which ends after the
// service has gone, ends without it.
TEST_F(CompanionServiceTest, AQuitWhileTheStartWaitsForAKeyringThatNeverAnswersGoesOnAtOnce) {
    std::optional<::rerud::support::testing::SilentSecretService> silent(std::in_place, dir.path());
    if (!silent->ok()) GTEST_SKIP() << silent->why();
    keyring::SecretServiceStore::disconnect();  // an earlier test's connection
    const auto reads = std::make_shared<storage::testing::NoticedReads>(std::chrono::seconds(8));
    keyring_ = std::make_shared<keyring::KeyringHandle>(reads);
    service().spawn_start();
    ASSERT_TRUE(reads->wait_for_read(std::chrono::seconds(10)));

    auto stopped = std::async(std::launch::async, [this] { service_->stop(); });
    const bool quit_went_on = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(quit_went_on) << "the quit still waits for the keyring's answer";
    stopped.wait();
    EXPECT_TRUE(runtime_->shutdown(std::chrono::seconds(40))) << "the start's round did not end";
    keyring::SecretServiceStore::disconnect();
    silent.reset();
}

}  // namespace
}  // namespace rure::app::integrations::companion
