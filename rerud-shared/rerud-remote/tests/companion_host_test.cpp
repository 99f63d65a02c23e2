// The companion as session and listener host, and the opened server with its listener: host
// answers from the real pairing files, and the Python phone end to end against a real companion.
#include <gtest/gtest.h>

#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/remote_folder.hpp>
#include <rerud/remote/companion/server.hpp>
#include <rerud/remote/hex.hpp>

#include "companion_fixture.hpp"
#include "support/listener_fixture.hpp"

namespace rerud::remote {
namespace {

using companion::RemoteApp;
using desktop::ItemVerdict;
using nlohmann::json;
using testing_support::Bytes;
using testing_support::key_of;

// The app's answers: time entries only, up to 64 KiB, each import recorded.
class RecordingHooks final : public companion::CompanionHooks {
public:
    bool accepts_kind(ItemKind kind) override { return kind == ItemKind::TimeEntry; }
    ItemVerdict import_item(const ItemMeta& item, const std::filesystem::path& staged_file) override {
        std::lock_guard guard(mutex_);
        std::ifstream in(staged_file, std::ios::binary);
        imported_.emplace_back(item.item_id, std::string(std::istreambuf_iterator<char>(in), {}));
        return verdict;
    }
    std::optional<wire::LaterCode> item_readiness() override { return std::nullopt; }
    std::uint64_t max_item_size(ItemKind) override { return 65536; }
    std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(std::optional<std::int64_t> have) override {
        if (have && *have >= 1700000123) return std::nullopt;
        return std::make_pair(std::int64_t{1700000123}, Bytes(10, 'c'));
    }
    std::vector<std::pair<Uuid, std::string>> imported() {
        std::lock_guard guard(mutex_);
        return imported_;
    }
    ItemVerdict verdict = ItemVerdict::delivered();

private:
    std::mutex mutex_;
    std::vector<std::pair<Uuid, std::string>> imported_;
};

const char* kHostPairing = "0123456789abcdef0123456789abcdef";

desktop::PairingId host_pairing_id(const char* hex) { return Uuid{*parse_hex16(hex)}; }

ItemMeta host_time_entry(std::uint8_t n) {
    ItemMeta meta;
    meta.item_id = testing_support::id_of(n);
    meta.kind = ItemKind::TimeEntry;
    return meta;
}

class CompanionHostTest : public testing_support::CompanionFixture {
protected:
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();

    std::shared_ptr<companion::CompanionHost> host(RemoteApp app = RemoteApp::Rure) {
        companion::CompanionOptions o;
        o.app_folder = app_folder(app);
        o.shared_folder = shared();
        o.app = app;
        o.desktop_name = "Werkbank";
        o.credentials = creds;
        o.clock = [this] { return now; };
        o.notify = [this] { ++notified; };
        o.hooks = hooks;
        auto opened = companion::Companion::open(std::move(o));
        if (!opened) ADD_FAILURE() << opened.error();
        return std::make_shared<companion::CompanionHost>(std::shared_ptr<companion::Companion>(std::move(*opened)));
    }
    std::filesystem::path staged(const std::string& text) {
        const auto path = dir.path() / "staged.part";
        put(path, text);
        return path;
    }
};

TEST_F(CompanionHostTest, ClaimsAndTransfersAreGuardedOncePerIdAndClaimsNotWhileSwitchedOff) {
    auto h = host();
    const auto a = host_pairing_id(kHostPairing);
    const auto b = host_pairing_id("ffffffffffffffffffffffffffffffff");
    EXPECT_TRUE(h->begin_claim(a));
    EXPECT_FALSE(h->begin_claim(a));
    EXPECT_TRUE(h->begin_claim(b));
    h->end_claim(a);
    EXPECT_TRUE(h->begin_claim(a));

    const Uuid item = testing_support::id_of(7);
    EXPECT_TRUE(h->begin_item(item));
    EXPECT_FALSE(h->begin_item(item));
    h->end_item(item);
    EXPECT_TRUE(h->begin_item(item));

    put(shared() / "disabled", "off\n");
    EXPECT_FALSE(h->begin_claim(host_pairing_id("00000000000000000000000000000001")));
}

TEST_F(CompanionHostTest, TheGreetingNamesAppsWithAPublicKeyAndThePortsOfThoseWithAValidPortFile) {
    auto h = host();
    const companion::PublicKeyBytes key{1, 2, 3};
    struct Case {
        std::vector<std::pair<RemoteApp, std::string>> ports;  // port files written
        std::vector<RemoteApp> keys;                           // public keys published
        std::vector<RemoteApp> reachable;
        std::vector<std::pair<RemoteApp, std::uint16_t>> app_ports;
    } const cases[] = {
        {{{RemoteApp::Rure, "47213"}}, {}, {RemoteApp::Rure}, {}},
        {{{RemoteApp::Riri, "80"}}, {RemoteApp::Riri}, {RemoteApp::Riri, RemoteApp::Rure}, {}},
        {{{RemoteApp::Riri, "+47000\n"}, {RemoteApp::Rure, "47213"}},
         {RemoteApp::Rure, RemoteApp::Riri},
         {RemoteApp::Riri, RemoteApp::Rure},
         {{RemoteApp::Riri, 47000}, {RemoteApp::Rure, 47213}}},
        {{{RemoteApp::Zuruz, "abc"}, {RemoteApp::Riri, "70000"}},
         {RemoteApp::Zuruz, RemoteApp::Riri, RemoteApp::Rure},
         {RemoteApp::Zuruz, RemoteApp::Riri, RemoteApp::Rure},
         {}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(shared() / "apps");
        std::filesystem::create_directories(shared() / "apps");
        for (const auto& [app, text] : c.ports) put(shared() / "apps" / (std::string(companion::app_name(app)) + ".port"), text);
        for (const RemoteApp app : c.keys) ASSERT_TRUE(companion::write_public_key(shared(), app, key));
        EXPECT_EQ(h->reachable_apps(), c.reachable);
        EXPECT_EQ(h->app_ports(), c.app_ports);
    }
}

TEST_F(CompanionHostTest, AReceivedItemIsImportedOnceForAKnownPairingAndRememberedAcrossRestarts) {
    {
        auto h = host();
        ASSERT_TRUE(h->companion().record_pending_pairing(offer(kHostPairing, now)));
        const auto pairing = host_pairing_id(kHostPairing);
        // Unknown pairing, unaccepted kind: refused without asking the app.
        auto gone = h->receive_item(host_pairing_id("ffffffffffffffffffffffffffffffff"), host_time_entry(1), staged("{}"));
        EXPECT_EQ(gone.kind, ItemVerdict::Kind::Rejected);
        EXPECT_EQ(gone.reason, "rejected.gone");
        ItemMeta receipt = host_time_entry(2);
        receipt.kind = ItemKind::Receipt;
        auto refused = h->receive_item(pairing, receipt, staged("{}"));
        EXPECT_EQ(refused.reason, "rejected.notAccepted");
        EXPECT_TRUE(hooks->imported().empty());

        // The app's later is passed on and nothing is remembered.
        hooks->verdict = ItemVerdict::later(wire::LaterCode::NotReady);
        EXPECT_EQ(h->receive_item(pairing, host_time_entry(3), staged("{\"n\":3}")).kind, ItemVerdict::Kind::Later);
        EXPECT_FALSE(h->already_received(host_time_entry(3).item_id));

        hooks->verdict = ItemVerdict::delivered();
        EXPECT_EQ(h->receive_item(pairing, host_time_entry(4), staged("{\"n\":4}")).kind, ItemVerdict::Kind::Delivered);
        EXPECT_TRUE(h->already_received(host_time_entry(4).item_id));
        ASSERT_EQ(hooks->imported().size(), 2u);
        EXPECT_EQ(hooks->imported()[1].second, "{\"n\":4}");
    }
    auto reopened = host();
    EXPECT_TRUE(reopened->already_received(host_time_entry(4).item_id));
    EXPECT_FALSE(reopened->already_received(host_time_entry(3).item_id));
}

// A phone revoked on the desktop while its session stays open gets no catalog any more: the
// session answers "unchanged" as for a current one.
TEST_F(CompanionHostTest, TheCatalogIsServedOnlyWhileThePairingIsInTheSharedFile) {
    auto h = host();
    ASSERT_TRUE(h->companion().record_pending_pairing(offer(kHostPairing, now)));
    const auto pairing = host_pairing_id(kHostPairing);
    struct Case {
        const char* when;
        std::optional<std::int64_t> have;
        bool served;
    } const paired[] = {
        {"no catalog yet", std::nullopt, true},
        {"an older one", 1700000000, true},
        {"the current one", 1700000123, false},
    };
    for (const auto& c : paired) EXPECT_EQ(h->catalog(pairing, c.have).has_value(), c.served) << c.when;
    EXPECT_FALSE(h->catalog(host_pairing_id("ffffffffffffffffffffffffffffffff"), std::nullopt)) << "unknown pairing";

    ASSERT_TRUE(h->companion().revoke(kHostPairing));
    for (const auto& c : paired) EXPECT_FALSE(h->catalog(pairing, c.have).has_value()) << "revoked, " << c.when;
}

TEST_F(CompanionHostTest, RevokingFromThePhoneNotifiesAndASecondRevokeFails) {
    auto h = host();
    ASSERT_TRUE(h->companion().record_pending_pairing(offer(kHostPairing, now)));
    ASSERT_TRUE(h->revoke_pairing(host_pairing_id(kHostPairing)));
    EXPECT_EQ(notified, 1);
    auto again = h->revoke_pairing(host_pairing_id(kHostPairing));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Diese Kopplung gibt es nicht mehr.");
    EXPECT_EQ(notified, 1);
}

TEST_F(CompanionHostTest, TheListenerPortIsRememberedInTheLocalFile) {
    auto h = host();
    EXPECT_EQ(h->remembered_port(), std::nullopt);
    ASSERT_TRUE(h->remember_port(47000));
    EXPECT_EQ(host()->remembered_port(), std::optional<std::uint16_t>(47000));
}

TEST_F(CompanionHostTest, TheStartUpMaintenancePublishesTheAppKeyAndLoadsTheKeyCache) {
    auto h = host();
    h->prepare_once();
    EXPECT_TRUE(companion::read_public_key(shared(), RemoteApp::Rure));
    EXPECT_TRUE(creds->has("rerud-remote-app-private"));
    const int reads = creds->reads;
    EXPECT_TRUE(h->keys_readable());
    EXPECT_EQ(creds->reads, reads) << "the key cache was loaded by the maintenance";
}

// The server on a loop thread of its own, with the real companion and the Python phone.
class CompanionServerTest : public testing_support::CompanionFixture {
protected:
    CompanionServerTest() { runner_ = std::thread([this] { loop_.run(); }); }
    ~CompanionServerTest() override {
        on_loop([this] { server_.reset(); });
        loop_.stop();
        runner_.join();
    }
    void on_loop(std::function<void()> fn) { testing_support::run_on_loop(loop_, std::move(fn)); }
    base::expected<std::shared_ptr<companion::CompanionServer>, std::string> open_server(
        std::shared_ptr<companion::CompanionHooks> with_hooks, companion::ServerSettings settings) {
        companion::CompanionOptions o;
        o.app_folder = app_folder();
        o.shared_folder = shared();
        o.desktop_name = "Werkbank";
        o.credentials = creds;
        o.clock = [this] { return now.load(); };
        o.notify = [] {};
        o.hooks = std::move(with_hooks);
        return companion::CompanionServer::open(std::move(o), loop_, pool_, settings);
    }
    static companion::ServerSettings quick() {
        companion::ServerSettings s;
        s.tick = std::chrono::milliseconds(50);
        s.local_network = false;
        return s;
    }
    std::uint16_t port() {
        std::optional<SocketAddress> a;
        on_loop([&] { a = server_->listener_service().local_address(); });
        return a ? a->port : 0;
    }

    std::atomic<std::int64_t> now{1'700'000'000};
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    testing_support::ThreadPool pool_{3};
    IoLoop loop_;
    std::thread runner_;
    std::shared_ptr<companion::CompanionServer> server_;
};

TEST_F(CompanionServerTest, OpeningNeedsTheHooksAndAReadableLocalFile) {
    auto without = open_server(nullptr, quick());
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "companion hooks missing");
    put(app_folder() / "pairings.json", "{\"pairings\": 5}");
    auto corrupt = open_server(hooks, quick());
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(corrupt.error().starts_with("pairings.json: ")) << corrupt.error();
}

TEST_F(CompanionServerTest, EnsureRunningStartsTheListenerTaskOnceFromAnyThreadUnlessSwitchedOff) {
    auto opened = open_server(hooks, quick());
    ASSERT_TRUE(opened) << opened.error();
    server_ = *opened;
    server_->ensure_running();
    server_->ensure_running();
    bool supervising = false;
    for (int i = 0; i < 200 && !supervising; ++i) {
        on_loop([&] { supervising = server_->listener_service().supervising(); });
    }
    EXPECT_TRUE(supervising);

    auto settings = quick();
    settings.keep_running = false;
    auto idle = open_server(hooks, settings);
    ASSERT_TRUE(idle);
    (*idle)->ensure_running();
    on_loop([&] { supervising = (*idle)->listener_service().supervising(); });
    EXPECT_FALSE(supervising);
    on_loop([&] { idle->reset(); });
}

TEST_F(CompanionServerTest, APhoneClaimsThePairingThenDeliversAnEntryOnceThroughTheRealCompanion) {
    auto opened = open_server(hooks, quick());
    ASSERT_TRUE(opened) << opened.error();
    server_ = *opened;
    auto& companion = server_->companion();
    const noise::SecretKey qr = key_of(0x33);
    ASSERT_TRUE(companion.register_offer(kHostPairing, qr, now + 600, now));
    (void)loop_.block_on(server_->listener_service().start_listener());
    ASSERT_NE(port(), 0);
    EXPECT_EQ(companion::read_port_file(shared(), RemoteApp::Rure), std::optional<std::uint16_t>(port()));

    const std::string entry = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","start":1700000000,"end":1700003600})";
    const json item = {{"item_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                       {"kind", "time_entry"},
                       {"created_at", 1700000000},
                       {"name_hint", nullptr}};
    auto events = testing_support::run_phone(port(), json::array({
        {{"hello", hex_lower(qr.view())}},
        {{"recv", 1}},
        {{"send", {{"t", "claim"}, {"device_name", "Pixel\u202e"}}}},
        {{"recv", 1}},
        {{"send", {{"t", "key_stored"}}}},
        {{"offer", item}, {"content", entry}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    if (!events) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    ASSERT_GE(events->size(), 5u) << json(*events).dump();
    const std::string code = (*events)[1]["claim_code"];
    const std::string new_key_text = (*events)[3]["msg"]["key"];
    EXPECT_EQ((*events)[5]["msg"]["t"], "delivered") << json(*events).dump();

    const auto rows = companion.pairing_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, companion::CompanionPairing::State::Active);
    EXPECT_EQ(rows[0].device_name, std::optional<std::string>("Pixel"));
    EXPECT_EQ(rows[0].claim_code, std::optional<std::string>(code));
    EXPECT_EQ(companion.read_shared().pairings[0].holders, std::vector<RemoteApp>{RemoteApp::Rure});
    ASSERT_EQ(hooks->imported().size(), 1u);
    EXPECT_EQ(hooks->imported()[0].second, entry);

    // Sent again with the confirmed key: answered delivered, not imported a second time.
    auto new_key = companion::base64url_decode(new_key_text);
    ASSERT_TRUE(new_key && new_key->size() == 32);
    auto again = testing_support::run_phone(port(), json::array({
        {{"hello", hex_lower(*new_key)}},
        {{"recv", 1}},
        {{"offer", item}, {"content", entry}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    ASSERT_TRUE(again);
    ASSERT_GE(again->size(), 4u) << json(*again).dump();
    EXPECT_EQ((*again)[2]["msg"]["claim_required"], false);
    EXPECT_EQ((*again)[3]["msg"]["t"], "delivered") << json(*again).dump();
    EXPECT_EQ(hooks->imported().size(), 1u);
    // The session's end recorded when this app last saw the phone.
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        seen = companion.read_shared().pairings[0].last_seen_at.contains(RemoteApp::Rure);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);

    // Revoked: nothing needs the listener any more; the next stop check closes it.
    ASSERT_TRUE(companion.revoke(kHostPairing));
    (void)loop_.block_on(server_->listener_service().stop_listener_if_unpaired());
    bool listening = true;
    on_loop([&] { listening = server_->listener_service().listening(); });
    EXPECT_FALSE(listening);
    EXPECT_FALSE(std::filesystem::exists(shared() / "apps" / "rure.port"));
}

TEST_F(CompanionServerTest, SwitchingTheSuiteOffStopsTheListenerWithinATickAndRemovesThePortFile) {
    auto opened = open_server(hooks, quick());
    ASSERT_TRUE(opened) << opened.error();
    server_ = *opened;
    ASSERT_TRUE(server_->companion().register_offer(kHostPairing, key_of(0x33), now + 600, now));
    (void)loop_.block_on(server_->listener_service().refresh());
    bool listening = false;
    on_loop([&] { listening = server_->listener_service().listening(); });
    ASSERT_TRUE(listening) << "a waiting offer needs the listener";
    EXPECT_TRUE(std::filesystem::exists(shared() / "apps" / "rure.port"));
    server_->ensure_running();

    put(shared() / "disabled", "off\n");
    // The listener stops first, then its port file goes: wait for both, up to 20 s.
    const auto port_file = shared() / "apps" / "rure.port";
    for (int i = 0; i < 2000 && (listening || std::filesystem::exists(port_file)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        on_loop([&] { listening = server_->listener_service().listening(); });
    }
    EXPECT_FALSE(listening);
    EXPECT_FALSE(std::filesystem::exists(port_file));
    bool enabled = true;
    on_loop([&] { enabled = server_->listener_service().enabled(); });
    EXPECT_FALSE(enabled);
    // A phone's claim is refused while switched off.
    EXPECT_FALSE(server_->host()->begin_claim(host_pairing_id(kHostPairing)));
}

}  // namespace
}  // namespace rerud::remote
