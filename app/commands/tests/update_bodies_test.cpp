// The update, feedback and what's-new commands through the real command frame, against a local
// HTTPS server (the network test switch) and Debian's minisign as the signer.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <rure/app/commands/update_bodies.hpp>
#include <rure/app/integrations/agents/host.hpp>
#include <rure/app/integrations/agents/tracking.hpp>
#include <rure/app/integrations/updater/updater.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/surface/text.hpp>

#include "file_size_limit.hpp"
#include "scoped_env.hpp"
#include "support.hpp"
#include "updater_test_support.hpp"

namespace rure::app::commands::testing {
namespace {

namespace fs = std::filesystem;
namespace svc = app::integrations::updater;
using ::rerud::support::testing::HttpsReceiver;
using ::rerud::support::testing::Received;
using ::rure::updater::testing::MinisignKey;
using ::rure::updater::testing::read_file;
using ::rure::updater::testing::to_base64;
using ::rure::updater::testing::write_file;

std::string update_text(std::string_view key) { return surface::text::text("en", key); }

// Commands over a state, one updater service per test and the receiver shared by the suite.
class UpdateCommands : public CommandApp {
protected:
    static void SetUpTestSuite() { receiver_ = new HttpsReceiver(); }
    static void TearDownTestSuite() {
        delete receiver_;
        receiver_ = nullptr;
    }

    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        if (!receiver_->ok()) GTEST_SKIP() << "no local HTTPS receiver: " << receiver_->why();
        if (!::rerud::support::testing::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
        ASSERT_TRUE(key_.ok());
        before_ = receiver_->requests().size();
        use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); });
        appimage_ = dir.path() / "Rure.AppImage";
        write_file(appimage_, "the running AppImage");
        ::chmod(appimage_.c_str(), 0751);
        release_ = "release-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        install(true);
    }
    void TearDown() override {
        // An installation keeps the process's install mark until the end: this test's ends here.
        if (state && restarts_ > 0) orchestrator::timers::end_install(state, orchestrator::timers::InstallToken{});
        svc::install_service(nullptr);
        set_outbound_setup(update_bodies::default_outbound_setup());
        CommandApp::TearDown();
    }

    // A service for this test's release endpoint, run from the test's AppImage when `appimage`.
    void install(bool appimage) {
        svc::UpdaterSetup setup;
        setup.plugins.emplace("updater", Json{{"endpoints", {receiver_->url("/scripted/" + release_)}},
                                              {"pubkey", key_.pubkey_text()},
                                              {"requireSignedVersion", true}});
        const std::optional<std::string> env = appimage ? std::optional(appimage_.string()) : std::nullopt;
        setup.appimage_env = [env] { return env; };
        setup.app_version = "0.19.4";
        setup.download.staging_base = dir.path() / "staging";
        setup.install.package_kind = ::rure::updater::PackageKind::appimage;
        setup.install.candidate_folders = {dir.path()};
        setup.emit_progress = [this](const std::string& json) {
            const std::lock_guard lock(events_mutex_);
            events_.push_back(json);
        };
        setup.restart = [this] { ++restarts_; };
        service_ = std::make_shared<svc::UpdaterService>(std::move(setup));
        svc::install_service(service_);
    }

    // Announces `announced`, serving `body` signed for `signed_for` in `chunks` (sizes), the
    // file's bytes flipped at `flip` when given.
    void announce(const std::string& announced, const std::string& body, const std::string& signed_for,
                  std::vector<std::size_t> chunks = {}, std::optional<std::size_t> flip = std::nullopt) {
        const auto file = dir.path() / ("signed-" + announced);
        write_file(file, body);
        const std::string signature = to_base64(key_.sign(file, "timestamp:1\tversion:" + signed_for));
        std::string served = body;
        if (flip) served[*flip] = static_cast<char>(served[*flip] ^ 0x01);
        if (chunks.empty()) chunks = {served.size()};
        Json encoded = Json::array();
        std::size_t at = 0;
        for (const auto n : chunks) {
            encoded.push_back(to_base64(served.substr(at, n)));
            at += n;
        }
        const std::string download = receiver_->url(receiver_->script(
            release_ + "-file", Json{{"status", 200},
                                     {"headers", Json::array({Json::array({"Content-Length", std::to_string(served.size())})})},
                                     {"chunks", encoded},
                                     {"pauseMs", 120}}));
        const Json platform = {{"url", download}, {"signature", signature}};
        receiver_->script(release_, Json{{"status", 200},
                                         {"headers", Json::array({Json::array({"Content-Type", "application/json"})})},
                                         {"chunks", Json::array({to_base64(Json{{"version", announced},
                                                                                {"notes", "Fixes"},
                                                                                {"pub_date", "2026-11-02T10:00:00Z"},
                                                                                {"platforms",
                                                                                 {{"linux-x86_64-appimage", platform},
                                                                                  {"linux-x86_64", platform}}}}
                                                                               .dump())})}});
    }
    void no_release() { receiver_->script(release_, Json{{"status", 204}}); }

    std::vector<Received> received() const { return receiver_->requests_since(before_); }
    std::vector<std::string> events() {
        const std::lock_guard lock(events_mutex_);
        return events_;
    }
    ino_t inode(const fs::path& p) const {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_ino;
    }
    mode_t mode(const fs::path& p) const {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    bool staging_empty() const {
        std::error_code ec;
        const auto base = dir.path() / "staging";
        return !fs::exists(base) || fs::is_empty(base, ec);
    }
    void add_running_timer(const std::string& id) {
        auto held = state->store().lock();
        auto done = held->execute_batch("INSERT INTO time_entry (id, entry_description, start_time, is_running, duration) "
                                        "VALUES ('" + id + "', 'Running', '2026-12-14 08:00:00.000', 1, 0);");
        ASSERT_TRUE(done) << done.error().message;
    }

    static inline HttpsReceiver* receiver_ = nullptr;
    ::rure::updater::testing::TempFolder keys_;
    MinisignKey key_{keys_ / "key"};
    std::size_t before_ = 0;
    std::string release_;
    fs::path appimage_;
    std::shared_ptr<svc::UpdaterService> service_;
    std::mutex events_mutex_;
    std::vector<std::string> events_;  // as sent
    std::atomic<int> restarts_{0};
};

TEST_F(UpdateCommands, CheckFindsTheAnnouncedVersionAndRecordsIt) {
    announce("v2.0.0", "new build", "2.0.0");
    const auto answer = call("main", "check_for_updates");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (Json{{"available", true}, {"version", "2.0.0"}, {"notes", "Fixes"}, {"message", nullptr}}));
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].header("user-agent"), "revir-plugin-updater/2.13.2");
    EXPECT_TRUE(state->runtime().last_update_check_at.has_value());
    ASSERT_TRUE(state->available_update().has_value());
    EXPECT_EQ(state->available_update()->version, "2.0.0");

    no_release();
    const auto later = call("main", "check_for_updates");
    ASSERT_TRUE(later.ok) << later.value.dump();
    EXPECT_EQ(later.value, (Json{{"available", false},
                                 {"version", nullptr},
                                 {"notes", nullptr},
                                 {"message", update_text("settings.general.updates.notice.upToDate")}}));
    EXPECT_FALSE(state->available_update().has_value());
}

TEST_F(UpdateCommands, WithoutAnAppImageNothingIsAskedAndNothingInstalls) {
    install(false);
    announce("2.0.0", "new build", "2.0.0");
    const std::string refusal = update_text("settings.general.updates.notice.noInAppUpdater");
    const auto checked = call("main", "check_for_updates");
    ASSERT_TRUE(checked.ok);
    EXPECT_EQ(checked.value,
              (Json{{"available", false}, {"version", nullptr}, {"notes", nullptr}, {"message", refusal}}));
    for (const auto& [command, args] : {std::pair<std::string, Json>{"download_update", Json::object()},
                                        {"install_update", Json{{"confirmedTimerIds", Json::array()}}}}) {
        const auto answer = call("main", command, args);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.value, refusal) << command;
    }
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(UpdateCommands, DownloadReportsProgressStagesOnceAndInstallReplacesTheAppImage) {
    const std::string body = std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c');
    announce("2.0.0", body, "2.0.0", {10, 20, 5});
    const auto old_inode = inode(appimage_);

    const auto downloaded = call("main", "download_update");
    ASSERT_TRUE(downloaded.ok) << downloaded.value.dump();
    EXPECT_EQ(downloaded.value, "2.0.0");
    const auto seen = events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), R"({"downloaded":35,"total":35,"installing":false})");
    EXPECT_EQ(seen.front(), R"({"downloaded":10,"total":35,"installing":false})");
    EXPECT_EQ(service_->stage().staged_version(), "2.0.0");

    // The staged version answers at once: no request, no event.
    const auto requests = received().size();
    EXPECT_EQ(call("main", "download_update").value, "2.0.0");
    EXPECT_EQ(received().size(), requests + 1) << "only the check asks the endpoint";
    EXPECT_EQ(events().size(), seen.size());

    const auto installed = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
    ASSERT_TRUE(installed.ok) << installed.value.dump();
    EXPECT_EQ(installed.value, nullptr);
    EXPECT_EQ(read_file(appimage_), body);
    EXPECT_NE(inode(appimage_), old_inode);
    EXPECT_EQ(mode(appimage_), 0751u);
    EXPECT_EQ(restarts_.load(), 1);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("revir_current_app")) << entry.path();
    }
}

TEST_F(UpdateCommands, ARefusedSignatureLeavesTheSlotEmpty) {
    struct Case {
        const char* name;
        std::string announced;
        std::string signed_for;
        std::optional<std::size_t> flip;
        std::string error;
    };
    const Case cases[] = {
        {"signed for another version", "2.0.1", "2.0.0", std::nullopt,
         "The update was signed for version 2.0.0 but the update endpoint announced version 2.0.1."},
        {"flipped byte", "2.0.2", "2.0.2", 3, "The signature verification failed"},
    };
    // A staged update of another version goes too.
    announce("2.0.0", "staged build", "2.0.0");
    ASSERT_TRUE(call("main", "download_update").ok);
    for (const auto& c : cases) {
        announce(c.announced, "candidate build", c.signed_for, {}, c.flip);
        const auto answer = call("main", "download_update");
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.error)) << c.name << ": " << answer.value.dump();
        EXPECT_EQ(service_->stage().state(), svc::UpdateStage::State::empty) << c.name;
        EXPECT_TRUE(staging_empty()) << c.name;
    }
    const auto install = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
    EXPECT_EQ(install.value, update_text("settings.general.updates.notice.notDownloaded"));
}

TEST_F(UpdateCommands, AWithdrawnReleaseEmptiesTheSlotAndTheRecordedUpdate) {
    struct Case {
        const char* command;
        bool ok;
        Json answer;
        bool records_check;
    };
    const Case cases[] = {
        {"check_for_updates", true,
         Json{{"available", false},
              {"version", nullptr},
              {"notes", nullptr},
              {"message", update_text("settings.general.updates.notice.upToDate")}},
         true},
        {"download_update", false, Json(update_text("settings.general.updates.notice.noUpdate")), false},
    };
    for (const auto& c : cases) {
        announce("2.0.0", "staged build", "2.0.0");
        ASSERT_TRUE(call("main", "check_for_updates").ok) << c.command;
        ASSERT_TRUE(call("main", "download_update").ok) << c.command;
        ASSERT_TRUE(state->available_update().has_value()) << c.command;
        state->update_runtime([](auto& runtime) { runtime.last_update_check_at.reset(); });

        no_release();
        const auto answer = call("main", c.command);
        EXPECT_EQ(answer.ok, c.ok) << c.command;
        EXPECT_EQ(answer.value, c.answer) << c.command;
        EXPECT_EQ(service_->stage().state(), svc::UpdateStage::State::empty) << c.command;
        EXPECT_FALSE(state->available_update().has_value()) << c.command;
        EXPECT_EQ(state->runtime().last_update_check_at.has_value(), c.records_check) << c.command;
        EXPECT_EQ(call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}}).value,
                  update_text("settings.general.updates.notice.notDownloaded"))
            << c.command;
    }
    EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(UpdateCommands, AFailedCheckRecordsNothingAndKeepsTheStagedUpdate) {
    announce("2.0.0", "staged build", "2.0.0");
    ASSERT_TRUE(call("main", "download_update").ok);
    ASSERT_FALSE(state->runtime().last_update_check_at.has_value());

    receiver_->script(release_, Json{{"status", 500}});
    const auto answer = call("main", "check_for_updates");
    EXPECT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
    EXPECT_FALSE(answer.value.get<std::string>().empty());
    EXPECT_FALSE(state->runtime().last_update_check_at.has_value());
    EXPECT_EQ(service_->stage().staged_version(), "2.0.0");
}

TEST_F(UpdateCommands, InstallRefusesUnconfirmedTimersAndAFailedWriteKeepsTheOldFile) {
    announce("2.0.0", std::string(4096, 'n'), "2.0.0");
    ASSERT_TRUE(call("main", "download_update").ok);
    add_running_timer("Run-1");
    const std::string old_bytes = read_file(appimage_);
    const std::string unconfirmed = update_text("settings.general.updates.notice.unconfirmedTimers");
    for (const Json& ids : {Json::array(), Json::array({"run-1"}), Json::array({"other"})}) {
        const auto answer = call("main", "install_update", Json{{"confirmedTimerIds", ids}});
        EXPECT_FALSE(answer.ok) << ids.dump();
        EXPECT_EQ(answer.value, unconfirmed) << ids.dump();
    }
    EXPECT_EQ(read_file(appimage_), old_bytes);

    // The new file cannot be written in full: the running one stays as it was.
    const auto failed = [&] {
        const rerud::support::testing::FileSizeLimit limit(1024);
        return call("main", "install_update", Json{{"confirmedTimerIds", Json::array({"other", "Run-1"})}});
    }();
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.value.get<std::string>().ends_with("File too large")) << failed.value.dump();
    EXPECT_EQ(read_file(appimage_), old_bytes);
    EXPECT_EQ(restarts_.load(), 0);
    // The confirmed timer runs on through the failed install as it ran before.
    const auto timer = state->store().get_entry("Run-1");
    ASSERT_TRUE(timer && *timer);
    EXPECT_TRUE((*timer)->is_running);
    EXPECT_FALSE((*timer)->end_time.has_value());

    // The same staged bytes install on the next try, without a new download.
    const auto requests = received().size();
    const auto installed = call("main", "install_update", Json{{"confirmedTimerIds", Json::array({"Run-1"})}});
    ASSERT_TRUE(installed.ok) << installed.value.dump();
    EXPECT_EQ(read_file(appimage_), std::string(4096, 'n'));
    EXPECT_EQ(received().size(), requests);
    EXPECT_EQ(restarts_.load(), 1);
}

TEST_F(UpdateCommands, AnUnsavedDraftRefusesTheInstallBeforeTheTimersAreLookedAt) {
    announce("2.0.0", "new build", "2.0.0");
    ASSERT_TRUE(call("main", "download_update").ok);
    add_running_timer("Run-1");
    const std::string old_bytes = read_file(appimage_);
    for (const auto label : {orchestrator::windows::kMainLabel, orchestrator::windows::kPanelLabel}) {
        orchestrator::windows::set_unsaved_changes(label, true);
        const auto answer = call("main", "install_update", Json{{"confirmedTimerIds", Json::array({"Run-1"})}});
        const auto unconfirmed = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
        orchestrator::windows::set_unsaved_changes(label, false);
        EXPECT_FALSE(answer.ok) << label;
        EXPECT_EQ(answer.value, update_text("settings.general.updates.notice.finishDraft")) << label;
        EXPECT_EQ(unconfirmed.value, update_text("settings.general.updates.notice.finishDraft")) << label;
    }
    EXPECT_EQ(read_file(appimage_), old_bytes);
    EXPECT_EQ(restarts_.load(), 0);
    EXPECT_FALSE(orchestrator::timers::lock_guard()->install_running);
}

// What the timer guard refuses comes first, before the staged update and the running timers
// are looked at; a second install leaves the mark of the one that runs in place.
TEST_F(UpdateCommands, AWaitingPromptOrARunningInstallRefusesBeforeAnythingElse) {
    add_running_timer("Run-1");  // not confirmed, and nothing is staged
    const std::string old_bytes = read_file(appimage_);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* text;
        bool marked_after;
    };
    const std::vector<Case> cases = {
        {"a recovery prompt", [&] { state->lock()->work.pending_recovery = snapshot::PendingRecovery{"rec-1", {}}; },
         "settings.general.updates.notice.finishRecovery", false},
        {"an idle prompt",
         [&] { state->lock()->work.pending_idle_recovery = snapshot::PendingIdleRecovery{"idle-1", state->now(), {}}; },
         "settings.general.updates.notice.finishRecovery", false},
        {"an install under way", [] { orchestrator::timers::lock_guard()->install_running = true; },
         "settings.general.updates.notice.installRunning", true},
    };
    for (const auto& c : cases) {
        c.arrange();
        const auto answer = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
        const bool marked = orchestrator::timers::lock_guard()->install_running;
        {
            auto locked = state->lock();
            locked->work.pending_recovery.reset();
            locked->work.pending_idle_recovery.reset();
        }
        orchestrator::timers::lock_guard()->install_running = false;
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.value, update_text(c.text)) << c.name;
        EXPECT_EQ(marked, c.marked_after) << c.name;
    }
    EXPECT_EQ(read_file(appimage_), old_bytes);
    EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(UpdateCommands, ADownloadUnderWayRefusesASecondAndLeavesNothingToInstallYet) {
    const std::string body = std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c');
    // Seven pieces 120 ms apart keep the download under way for most of a second, so the calls
    // below land inside it even on a slow, busy machine.
    announce("2.0.0", body, "2.0.0", std::vector<std::size_t>(7, 5));
    std::optional<Answer> first;
    app->invoke("main", "download_update", Json::object(),
                [&](bool ok, Json value) { first = Answer{ok, std::move(value)}; });
    ASSERT_TRUE(run_loop_for(20, [&] { return !events().empty() || first.has_value(); }));
    ASSERT_FALSE(first.has_value()) << "ended before it could be joined: " << first->value.dump();
    ASSERT_EQ(service_->stage().state(), svc::UpdateStage::State::downloading);

    const auto second = call("main", "download_update");
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, update_text("settings.general.updates.notice.downloadRunning"));
    const auto early = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
    EXPECT_EQ(early.value, update_text("settings.general.updates.notice.notDownloaded"));
    EXPECT_EQ(restarts_.load(), 0);

    run_loop_for(20, [&] { return first.has_value(); });
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->ok) << first->value.dump();
    EXPECT_EQ(first->value, "2.0.0");
    EXPECT_EQ(service_->stage().staged_version(), "2.0.0");
}

TEST_F(UpdateCommands, InstallIsMarkedOnlyBetweenTwoAgentTrackingPasses) {
    // Agent tracking runs (without a runner thread: the test makes the passes).
    namespace coordinator = ::rure::agents::coordinator;
    auto cell = std::make_shared<coordinator::CoordinatorCell>(
        coordinator::Coordinator(std::make_shared<app::integrations::agents::AppAgentHost>(state), std::nullopt,
                                 nullptr));
    auto ids = cell->with_lock([](coordinator::Coordinator& c) { return c.agent_entry_ids_handle(); });
    ASSERT_FALSE(state->services().agent_tracking.offer(std::make_shared<app::integrations::agents::AgentTracking>(
        cell, std::move(ids), nullptr, dir.path() / "ai-sessions", std::chrono::milliseconds(1000))));

    // A pass is under way when the install is asked for: the install waits for its end.
    std::promise<void> entered;
    std::promise<void> finish;
    std::thread pass([&] {
        cell->with_lock([&](coordinator::Coordinator&) {
            entered.set_value();
            finish.get_future().wait();
        });
    });
    entered.get_future().wait();
    std::optional<Answer> answer;
    app->invoke("main", "install_update", Json{{"confirmedTimerIds", Json::array()}},
                [&](bool ok, Json value) { answer = Answer{ok, std::move(value)}; });
    run_loop_for(1, [&] { return answer.has_value(); });
    EXPECT_FALSE(answer.has_value()) << "answered during the pass: " << answer->value.dump();
    EXPECT_FALSE(orchestrator::timers::lock_guard()->install_running);
    finish.set_value();
    pass.join();

    run_loop_for(20, [&] { return answer.has_value(); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, update_text("settings.general.updates.notice.notDownloaded"));
    EXPECT_FALSE(orchestrator::timers::lock_guard()->install_running);
}

// ---- the restart after an install

// The install stops the services through a quit host, as in the program.
class UpdateRestartCommands : public UpdateCommands {
protected:
    void configure(CommandHost& h) override { h.quit = quit; }
    std::shared_ptr<CountingQuitHost> quit = std::make_shared<CountingQuitHost>();
};

TEST_F(UpdateRestartCommands, ARestartThatComesBackEndsTheProgramWhoseServicesAreStopped) {
    announce("2.0.0", "new build", "2.0.0");
    ASSERT_TRUE(call("main", "download_update").ok);
    const auto installed = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
    ASSERT_TRUE(installed.ok) << installed.value.dump();
    EXPECT_EQ(read_file(appimage_), "new build");
    // The fixture's restart returns, as one that could not start the new version does. The
    // quit is claimed by then: a later quit from the tray or a signal would only log.
    EXPECT_EQ(restarts_.load(), 1);
    EXPECT_TRUE(orchestrator::quit::QuitState::process().done());
    EXPECT_EQ(quit->exits.load(), 1) << "the program would run on without its services, and no quit could end it";
}

TEST_F(UpdateRestartCommands, AnInstallWhileTheProgramQuitsAnswersWithoutARestartOrASecondQuit) {
    announce("2.0.0", "new build", "2.0.0");
    ASSERT_TRUE(call("main", "download_update").ok);
    auto& quitting = orchestrator::quit::QuitState::process();
    ASSERT_TRUE(quitting.claim());
    const auto installed = call("main", "install_update", Json{{"confirmedTimerIds", Json::array()}});
    quitting.release_waiters();
    ASSERT_TRUE(installed.ok) << installed.value.dump();
    EXPECT_EQ(installed.value, nullptr);
    EXPECT_EQ(read_file(appimage_), "new build");
    EXPECT_EQ(restarts_.load(), 0) << "the quit under way ends the program; the new version starts next time";
    EXPECT_EQ(quit->exits.load(), 0);
    EXPECT_TRUE(orchestrator::timers::lock_guard()->install_running) << "no timer may start before the program ends";
}

// ---- feedback

class FeedbackCommands : public UpdateCommands {
protected:
    void SetUp() override {
        UpdateCommands::SetUp();
        if (IsSkipped()) return;
        auto setup = update_bodies::default_outbound_setup();
        setup.feedback_base = receiver_->url("/scripted/feedback");
        setup.home = [this] { return std::optional<fs::path>(dir.path() / "home"); };
        set_outbound_setup(std::move(setup));
    }
    void answer_with(int status) { receiver_->script("feedback", Json{{"status", status}}); }
    // The bodies uploaded in this test, as sent.
    std::vector<std::string> uploads() const {
        std::vector<std::string> out;
        for (const auto& r : received()) {
            if (r.path == "/scripted/feedback/v1/feedback") out.push_back(r.body);
        }
        return out;
    }
};

TEST_F(FeedbackCommands, ChecksTheInputAndReportsTheServiceAnswer) {
    answer_with(200);
    // A log on disk goes out only when the user asks for it.
    fs::create_directories(dir.path() / "data" / "logs");
    write_file(dir.path() / "data" / "logs" / "rure.log", "a private line\n");
    struct Case {
        const char* name;
        Json args;
        int status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"capital kind", Json{{"kind", "Bug"}, {"message", "x"}, {"includeLogs", false}}, 200,
         "unknown feedback kind: Bug"},
        {"blank message", Json{{"kind", "idea"}, {"message", " \n "}, {"includeLogs", true}}, 200,
         "feedback message is empty"},
        {"server error", Json{{"kind", "bug"}, {"message", "crash"}, {"includeLogs", false}}, 500,
         "feedback not sent: HTTP 500"},
        {"sent", Json{{"kind", "other"}, {"message", "  thanks  "}, {"email", "   "}, {"system", " Debian "},
                      {"includeLogs", false}},
         200, std::nullopt},
    };
    for (const auto& c : cases) {
        answer_with(c.status);
        const auto answer = call("main", "send_feedback", c.args);
        EXPECT_EQ(answer.ok, !c.error.has_value()) << c.name << ": " << answer.value.dump();
        EXPECT_EQ(answer.value, c.error ? Json(*c.error) : Json(nullptr)) << c.name;
    }
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u) << "refused input is never sent";
    EXPECT_EQ(sent[1],
              R"({"app":"rure","version":"0.19.4","kind":"other","message":"thanks","system":"Debian"})");
}

TEST_F(FeedbackCommands, LogsAreBoundedNewestFirstAndRedacted) {
    answer_with(200);
    const auto logs = dir.path() / "data" / "logs";
    fs::create_directories(logs);
    const std::string home = (dir.path() / "home").string();
    // Three logs of 300,000 bytes in lines of 100 bytes, the home folder in each first line.
    const auto log_of = [&](char fill) {
        std::string text = "open " + home + "/notes\n";
        while (text.size() < 300'000) {
            text.append(99, fill);
            text += '\n';
        }
        text.resize(300'000);
        text.back() = '\n';
        return text;
    };
    const auto now = fs::file_time_type::clock::now();
    const std::pair<const char*, char> files[] = {{"rure.log", 'n'}, {"rure.log.1", 'o'}, {"rure.log.2", 'x'}};
    for (int i = 0; i < 3; ++i) {
        write_file(logs / files[i].first, log_of(files[i].second));
        fs::last_write_time(logs / files[i].first, now - std::chrono::hours(i + 1));
    }
    const auto answer = call("main", "send_feedback", Json{{"kind", "bug"}, {"message", "slow"}, {"includeLogs", true}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    const std::string text = Json::parse(sent[0])["logs"];
    EXPECT_LE(text.size(), 512'000u + 1);
    EXPECT_EQ(text.find(home), std::string::npos);
    EXPECT_EQ(text.find("rure.log.2"), std::string::npos) << "the oldest file is left out";
    const auto second = text.find("===== rure.log.1 =====\n");
    const auto newest = text.find("===== rure.log =====\n");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(newest, std::string::npos);
    EXPECT_LT(second, newest) << "oldest file first";
    const std::string newest_text = text.substr(newest + std::string("===== rure.log =====\n").size());
    std::string expected_newest = log_of('n');
    expected_newest.replace(5, home.size(), "~");
    EXPECT_EQ(newest_text, expected_newest);
    const std::string second_text = text.substr(second + std::string("===== rure.log.1 =====\n").size(), 100);
    EXPECT_EQ(second_text, std::string(99, 'o') + "\n") << "the cut starts at a whole line";
}

// ---- what's new

class MediaCommands : public UpdateCommands {
protected:
    void SetUp() override {
        UpdateCommands::SetUp();
        if (IsSkipped()) return;
        auto setup = update_bodies::default_outbound_setup();
        setup.media_base = receiver_->url("/scripted/media/whatsnew/");
        setup.user_cache = [this] { return std::optional<fs::path>(dir.path() / "cache"); };
        set_outbound_setup(std::move(setup));
        cache_ = dir.path() / "cache" / app->config().identifier / "whatsnew" / "rure";
    }
    fs::path cache_;
};

// The media cache lies in the user's cache folder: XDG_CACHE_HOME when it names an absolute
// folder, else ".cache" in the home folder; a relative value would put it below whatever folder
// the program was started in.
TEST(MediaCache, IsTheUsersCacheFolderAndNeverARelativeOne) {
    const struct {
        std::optional<std::string> xdg;
        fs::path folder;
    } cases[] = {
        {"/var/cache/alice", "/var/cache/alice"},
        {"cache/alice", "/home/alice/.cache"},
        {"", "/home/alice/.cache"},
        {std::nullopt, "/home/alice/.cache"},
    };
    for (const auto& c : cases) {
        const ::rerud::support::testing::ScopedEnv env{{"HOME", "/home/alice"}, {"XDG_CACHE_HOME", c.xdg}};
        const auto setup = update_bodies::default_outbound_setup();
        ASSERT_TRUE(setup.user_cache);
        EXPECT_EQ(setup.user_cache(), std::optional<fs::path>(c.folder)) << c.xdg.value_or("(unset)");
    }
}

// The page shows the media through a data address whose type the file's extension names, in
// any letter case; a type the page does not know it would not play.
TEST(MediaCache, TheAnswerNamesTheMediaTypeOfTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"banner.png", "image/png"},   {"photo.JPG", "image/jpeg"}, {"photo.jpeg", "image/jpeg"},
        {"loop.gif", "image/gif"},     {"still.WebP", "image/webp"}, {"clip.MP4", "video/mp4"},
        {"clip.webm", "video/webm"},
    };
    for (const auto& [file, type] : cases) {
        EXPECT_EQ(update_bodies::media_data_url(file, "abc"), std::string("data:") + type + ";base64,YWJj") << file;
    }
}

TEST_F(MediaCommands, FetchesCachesAndPrunesOtherVersions) {
    const std::string png = std::string("\x89PNG\r\n", 6) + std::string(100, 'p');
    receiver_->script("media", Json{{"status", 200}, {"chunks", Json::array({to_base64(png)})},
                                    {"headers", Json::array({Json::array({"Content-Length", std::to_string(png.size())})})}});
    fs::create_directories(cache_ / "0.19.4");
    write_file(cache_ / "0.19.4" / "banner.png", "old");

    const auto answer = call("main", "whats_new_media", Json{{"version", "0.20.0"}, {"file", "banner.png"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, "data:image/png;base64," + to_base64(png));
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].path, "/scripted/media/whatsnew/rure/0.20.0/banner.png");
    EXPECT_FALSE(fs::exists(cache_ / "0.19.4"));
    EXPECT_EQ(read_file(cache_ / "0.20.0" / "banner.png"), png);

    // The cached file answers without a request.
    receiver_->script("media", Json{{"status", 500}});
    EXPECT_EQ(call("main", "whats_new_media", Json{{"version", "0.20.0"}, {"file", "banner.png"}}).value, answer.value);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(MediaCommands, RefusesBadNamesAndOversizedFiles) {
    receiver_->script("media", Json{{"status", 200},
                                    {"headers", Json::array({Json::array({"Content-Length", "8388609"})})},
                                    {"chunks", Json::array({to_base64("tiny")})}});
    struct Case {
        const char* version;
        const char* file;
        const char* error;
        std::size_t requests;
    };
    const Case cases[] = {
        {"1..2", "banner.png", "invalid media name rure/1..2/banner.png", 0},
        {"latest", "banner.png", "invalid media name rure/latest/banner.png", 0},
        {"1.2.0", "../x.png", "invalid media name rure/1.2.0/../x.png", 0},
        {"1.2.0", "clip.mov", "invalid media name rure/1.2.0/clip.mov", 0},
        {"1.2.0", "banner.png", "media file too large", 1},
    };
    for (const auto& c : cases) {
        const auto seen = received().size();
        const auto answer = call("main", "whats_new_media", Json{{"version", c.version}, {"file", c.file}});
        EXPECT_FALSE(answer.ok) << c.version << "/" << c.file;
        EXPECT_EQ(answer.value, c.error) << c.version << "/" << c.file;
        EXPECT_EQ(received().size() - seen, c.requests) << c.version << "/" << c.file;
    }
    EXPECT_FALSE(fs::exists(cache_ / "1.2.0" / "banner.png"));

    auto unknown = update_bodies::default_outbound_setup();
    unknown.user_cache = [] { return std::optional<fs::path>(); };
    set_outbound_setup(std::move(unknown));
    EXPECT_EQ(call("main", "whats_new_media", Json{{"version", "1.2.0"}, {"file", "banner.png"}}).value, "unknown path");
}

}  // namespace
}  // namespace rure::app::commands::testing
