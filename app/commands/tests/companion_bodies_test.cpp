// The companion commands through the real command frame, as the settings pane calls them: the
// refusals without a companion, and pairing offers whose key goes into a real Secret Service
// (gnome-keyring-daemon on a private bus, read back with secret-tool) and into the QR code only
// (read back with rsvg-convert and zbarimg), also with the keyring locked.
#include <fstream>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/companion.hpp>
#include <rure/app/commands/companion_bodies.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/storage/backup/keyring.hpp>

#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/window.hpp>

#include "../../services/tests/clock_zone.hpp"
#include "entry_bodies_support.hpp"
#include "keyring_peer.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

namespace keyring = storage::backup::keyring;
using ::rerud::support::testing::PrivateKeyring;
using ::rerud::support::testing::shell;
using testing::Answer;
using testing::Json;

// The text the QR image of an SVG holds, or nothing when the tools are missing.
std::optional<std::string> companion_qr_text(const std::string& svg, const std::filesystem::path& dir) {
    if (shell("command -v rsvg-convert >/dev/null && command -v zbarimg >/dev/null") != 0) {
        return std::nullopt;
    }
    std::ofstream(dir / "qr.svg") << svg;
    std::string out;
    if (shell("rsvg-convert -o '" + (dir / "qr.png").string() + "' '" + (dir / "qr.svg").string() +
                  "' && zbarimg --raw -q '" + (dir / "qr.png").string() + "'",
              &out) != 0) {
        return std::nullopt;
    }
    return out;
}

class CompanionCommands : public testing::CommandApp {
protected:
    void SetUp() override {
        testing::CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); });
    }
    void TearDown() override {
        if (service_) service_->stop();
        service_.reset();
        testing::CommandApp::TearDown();
    }

    // The service as the start makes it, with a short listener tick and no announcement.
    void start(bool with_container = true) {
        rerud::remote::companion::ServerSettings settings;
        settings.tick = std::chrono::milliseconds(100);
        settings.local_network = false;
        auto made = companion_bodies::start_service(
            state, with_container ? std::optional(dir.path() / "container") : std::nullopt, settings);
        ASSERT_TRUE(made) << made.error();
        ASSERT_FALSE(state->services().companion.offer(*made));
        service_ = *made;
    }
    std::filesystem::path shared() const { return dir.path() / "container" / "remote"; }
    std::size_t pending_pairings() const {
        auto file = rerud::remote::companion::pairing_store::load(shared());
        return file ? file->pairings.size() : 0;
    }

    std::shared_ptr<state::RunningService> service_;
};

TEST_F(CompanionCommands, WithoutACompanionServiceOrSuiteEveryCommandIsRefusedWithItsText) {
    struct Case {
        const char* command;
        Json args;
    };
    const std::vector<Case> cases{{"companion_status", Json::object()},
                                  {"companion_start_pairing", Json::object()},
                                  {"companion_revoke", Json{{"id", "0123456789abcdef0123456789abcdef"}}}};
    for (const auto& c : cases) {
        const Answer refused = call("main", c.command, c.args);
        EXPECT_FALSE(refused.ok) << c.command;
        EXPECT_EQ(refused.value, Json(state->text("remote.unavailable"))) << c.command;
    }
    start(false);
    for (const auto& c : cases) {
        const Answer refused = call("main", c.command, c.args);
        EXPECT_FALSE(refused.ok) << c.command;
        EXPECT_EQ(refused.value, Json(state->text("remote.noSuite"))) << c.command;
        EXPECT_NE(state->text("remote.noSuite"), "remote.noSuite");
    }
    EXPECT_FALSE(std::filesystem::exists(shared()));
}

TEST_F(CompanionCommands, RevokingAPairingTwiceAnswersThatItIsGone) {
    state->services().keyring = std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::MemoryCredentialStore>());
    start();
    const Answer offer = call("main", "companion_start_pairing");
    ASSERT_TRUE(offer.ok) << offer.value.dump();
    const std::string id = offer.value["id"];
    const Answer listed = call("main", "companion_status");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value["pairings"].size(), 1u);
    EXPECT_EQ(listed.value["pairings"][0]["state"], "waiting");
    EXPECT_EQ(listed.value["listening"], true);

    const Answer revoked = call("main", "companion_revoke", Json{{"id", id}});
    ASSERT_TRUE(revoked.ok) << revoked.value.dump();
    EXPECT_EQ(revoked.value["pairings"], Json::array());
    EXPECT_EQ(revoked.value["listening"], false);
    EXPECT_EQ(revoked.value["port"], nullptr);
    const Answer again = call("main", "companion_revoke", Json{{"id", id}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, Json("Diese Kopplung gibt es nicht mehr."));
}

class CompanionKeyringCommands : public CompanionCommands {
protected:
    void SetUp() override {
        CompanionCommands::SetUp();
        if (IsSkipped()) return;
        keyring_ = std::make_unique<PrivateKeyring>(dir.path() / "home", &keyring::SecretServiceStore::disconnect);
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();
        state->services().keyring = std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::SecretServiceStore>());
        start();
        // The start's maintenance stores this app's private key; wait for it, so that nothing
        // else writes to the keyring while a test looks.
        for (int i = 0; i < 500 && lookup("rerud-remote-app-private").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(lookup("rerud-remote-app-private").empty());
    }
    void TearDown() override {
        CompanionCommands::TearDown();
        keyring_.reset();
    }
    std::string lookup(const std::string& account) const { return keyring_->lookup("app.ziduve.rure.remote", account); }
    // How many entries of the companion's service the keyring holds, locked or not.
    std::size_t keyring_items() const {
        std::string out;
        shell(keyring_->env() +
                  "timeout 20 dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                  "/org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems "
                  "dict:string:string:service,app.ziduve.rure.remote 2>/dev/null | grep -c 'object path'",
              &out);
        return out.empty() ? 0 : static_cast<std::size_t>(std::stoul(out));
    }

    std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(CompanionKeyringCommands, TheOffersKeyLivesInTheSecretServiceAndTheQrCodeOnly) {
    const Answer offer = call("main", "companion_start_pairing", Json::object(), 60);
    ASSERT_TRUE(offer.ok) << offer.value.dump();
    const std::string id = offer.value["id"];
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    const Answer listed = call("main", "companion_status");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value["pairings"].size(), 1u);
    EXPECT_EQ(offer.value["expiresAt"].get<std::int64_t>(), listed.value["pairings"][0]["createdAt"].get<std::int64_t>() + 600);

    const std::string key = lookup("rerud-remote-" + id + "-qr");
    ASSERT_EQ(key.size(), 43u);
    const auto link = companion_qr_text(offer.value["qrSvg"], dir.path());
    if (link) {
        EXPECT_TRUE(link->starts_with("rerud-remote://pair?v=2&app=rure&name=")) << *link;
        EXPECT_NE(link->find("&id=" + id + "&key=" + key + "&exp=" + std::to_string(offer.value["expiresAt"].get<std::int64_t>())),
                  std::string::npos)
            << *link;
    }
    // No file of the data folder or the container holds the key.
    for (const auto& root : {dir.path() / "data", dir.path() / "container"}) {
        for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
            if (!file.is_regular_file()) continue;
            std::ifstream in(file.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find(key), std::string::npos) << file.path();
        }
    }
    if (!link) GTEST_SKIP() << "rsvg-convert or zbarimg is not installed: the QR image was not read back";
}

TEST_F(CompanionKeyringCommands, ALockedKeyringRefusesTheOfferAndWritesNothing) {
    const std::size_t items = keyring_items();
    ASSERT_TRUE(keyring_->lock());
    rerud::base::log::Capture capture;
    const Answer refused = call("main", "companion_start_pairing", Json::object(), 60);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json("Der QR-Code konnte nicht erstellt werden. Ist der Schlüsselspeicher des Systems entsperrt?"));
    EXPECT_EQ(pending_pairings(), 0u);
    EXPECT_EQ(keyring_items(), items);
    bool logged = false;
    for (const auto& line : capture.lines()) {
        logged = logged || line.starts_with("error rure_app::services::companion: rozad azozar: pairing failed: ");
    }
    EXPECT_TRUE(logged);
}

// ---- after a phone entry was booked

TEST(CompanionEntryTime, TheToastsTimeIsTheEntrysDayAndTimesInTheLocalZone) {
    const services::testing::ClockZone zone("UTC-2");  // two hours ahead of UTC
    const auto start = core::time::UtcDateTime::from_ymd_hms(2025, 5, 6, 22, 30, 0);
    const auto end = core::time::UtcDateTime::from_ymd_hms(2025, 5, 6, 23, 15, 0);
    ASSERT_TRUE(start && end);
    struct Case {
        std::optional<core::time::UtcDateTime> start, end;
        const char* shown;
    };
    for (const Case& c : {Case{start, end, "07.05. 00:30–01:15"}, Case{start, std::nullopt, "00:30"},
                          Case{std::nullopt, end, "01:15"}, Case{std::nullopt, std::nullopt, ""}}) {
        EXPECT_EQ(companion_bodies::entry_time_text(c.start, c.end), c.shown) << c.shown;
    }
}

class CompanionBookingNotice : public testing::EntryBodyApp {
protected:
    void SetUp() override {
        state_with_application = true;
        testing::EntryBodyApp::SetUp();
        if (IsSkipped()) return;
        webview::WindowOptions panel;
        panel.label = std::string(orchestrator::windows::kPanelLabel);
        panel.url = "index.html";
        panel.visible = false;
        ASSERT_TRUE(app->create_window(panel));
        app->listen_text(std::string(orchestrator::alerts::kToastEvent),
                         [this](const std::string&, std::string_view text) { toasts.push_back(Json::parse(text)); });
    }
    // The phone's entry of 07:00 to 08:30 UTC as the store booked it, with its webhook event.
    static storage::RemoteBookingOutcome booked_entry() {
        storage::RemoteBookingOutcome booking;
        booking.entry.id = "remote-0f8fad5b-d9cb-469f-a165-70867728950e";
        booking.entry.start_time = at("2025-05-06T07:00:00Z");
        booking.entry.end_time = at("2025-05-06T08:30:00Z");
        booking.triggers.push_back(storage::WebhookTrigger{
            storage::EntryWithRelations{booking.entry, std::nullopt, std::nullopt}, storage::WebhookEvent::time_entry_created});
        return booking;
    }
    std::vector<Json> toasts;
};

// Every booking brings its webhooks and a data snapshot; the toast comes only for an entry that
// overlaps another of its project or has no project, and names the entry's time.
TEST_F(CompanionBookingNotice, EveryBookingIsAnnouncedAndOnlyAnOverlapOrAMissingProjectIsToasted) {
    const services::testing::ClockZone zone("UTC-2");
    storage::RemoteBookingOutcome booking = booked_entry();
    const storage::RemoteBookingStatus statuses[] = {
        storage::RemoteAssigned{false},
        storage::RemoteAssigned{true},
        storage::RemoteUnassigned{std::string("Phone project")},
    };
    companion_bodies::BookingNoticeOverState notice(state);
    for (const auto& status : statuses) {
        booking.status = status;
        notice.entry_booked(booking);
    }
    EXPECT_EQ(webhook_passes, std::vector<std::size_t>(std::size(statuses), 1));
    EXPECT_EQ(data_snapshot_requests(), static_cast<int>(std::size(statuses)));
    run_loop_for(10, [&] { return toasts.size() >= 2; });
    EXPECT_EQ(toasts, (std::vector<Json>{
                          Json{{"kind", "error"}, {"key", "remote.toast.overlap"}, {"args", Json::array({"06.05. 09:00–10:30"})}},
                          Json{{"kind", "error"}, {"key", "remote.toast.needsProject"}, {"args", Json::array({"06.05. 09:00–10:30"})}},
                      }));

    // Once the state is gone nothing more is announced.
    companion_bodies::BookingNoticeOverState orphan{std::weak_ptr<state::AppState>()};
    orphan.entry_booked(booking);
    EXPECT_EQ(webhook_passes.size(), std::size(statuses));
}

// An entry the phone sent just before the quit is booked on a thread of the task runtime, which
// the companion's stop does not wait for, so its notice may come once the program has destroyed
// its application on the way to the process end: the booking is still announced to the webhooks
// and the data, and the toast that has no panel left is dropped without touching the application.
TEST_F(CompanionBookingNotice, ABookingNoticedAfterTheApplicationIsGoneIsAnnouncedWithoutAToast) {
    storage::RemoteBookingOutcome booking = booked_entry();
    booking.status = storage::RemoteAssigned{true};
    companion_bodies::BookingNoticeOverState notice(state);
    app.reset();
    notice.entry_booked(booking);
    EXPECT_EQ(webhook_passes, std::vector<std::size_t>{1});
    EXPECT_EQ(data_snapshot_requests(), 1);
    EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace rure::app::commands
