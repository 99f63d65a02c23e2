// "rure://" links against a real store: routing by scheme and host, client links opening the
// main window, time-entry highlights and their expiry, and the agent timer links with their
// question (one at a time, only the allow button counts).
#include <atomic>
#include <future>
#include <thread>

#include "deeplink_test_support.hpp"
#include "support/peers.hpp"

namespace rure::app::orchestrator::deeplink {
namespace {

using namespace orchestrator::testing;

// The agent coordinator's view of the app, recording the session timers the links ran.
class LinkAgentHost final : public agents::CoordinatorHost {
public:
    core::settings::AgentSettings agent_settings() override { return {}; }
    bool tracking_allowed() override { return true; }
    std::optional<agents::ProjectRef> resolve_project(std::string_view hint) override {
        const std::lock_guard lock(mutex);
        hints.emplace_back(hint);
        return agents::ProjectRef{"p-" + std::string(hint), std::string(hint)};
    }
    std::vector<agents::RunningEntryRef> running_entries() override { return {}; }
    rerud::base::expected<std::string, std::string> start_timer(std::string_view project_id,
                                                                std::string_view label) override {
        const std::lock_guard lock(mutex);
        started.push_back(std::string(project_id) + " / " + std::string(label));
        return "entry-" + std::to_string(started.size());
    }
    std::optional<agents::StoppedEntry> stop_timer(std::string_view entry_id, std::optional<UtcDateTime>) override {
        const std::lock_guard lock(mutex);
        stopped.emplace_back(entry_id);
        return std::nullopt;
    }
    std::int64_t active_minutes(UtcDateTime, UtcDateTime) override { return 0; }
    void offer_session_review(const agents::SessionReview&) override {}
    void apply_agent_summary(std::string_view, std::string_view) override {}
    void data_changed() override {}
    void request_snapshot() override {}

    std::mutex mutex;
    std::vector<std::string> hints;
    std::vector<std::string> started;
    std::vector<std::string> stopped;
};

class DeepLinks : public LinkTest {
protected:
    std::string add_client(const std::string& name, const std::optional<std::string>& org_id = std::nullopt) {
        storage::ClientInput input;
        input.name = name;
        auto made = store().create_client(input, utc(2026, 3, 1));
        EXPECT_TRUE(made) << made.error().text();
        if (org_id) {
            std::string out;
            run_command("sqlite3 -batch '" + (dir_ / "rure.sqlite").string() + "' \"UPDATE client SET kg_org_id='" +
                            *org_id + "' WHERE id='" + made->client.id + "'\"",
                        &out);
        }
        return made->client.id;
    }
    std::string add_project(const std::string& client_id, const std::string& name) {
        storage::ProjectInput input;
        input.name = name;
        auto made = store().create_project(client_id, input, utc(2026, 3, 1));
        EXPECT_TRUE(made) << made.error().text();
        return made->project.id;
    }
    // A finished entry of an hour, planted as stored.
    void plant_entry(const std::string& id, std::optional<std::string> client_id, std::optional<std::string> project_id) {
        core::TimeEntry entry;
        entry.id = id;
        entry.client_id = std::move(client_id);
        entry.project_id = std::move(project_id);
        entry.start_time = utc(2026, 3, 2, 9);
        entry.end_time = utc(2026, 3, 2, 10);
        entry.duration = 60;
        ASSERT_TRUE(store().save_entry(entry));
    }
    std::shared_ptr<LinkAgentHost> start_agent_tracking() {
        auto host = std::make_shared<LinkAgentHost>();
        coordinator_ = std::make_shared<agents::coordinator::CoordinatorCell>(
            agents::coordinator::Coordinator(host, std::nullopt, nullptr));
        return host;
    }
    std::optional<ipc::EntryHighlight> highlight() const { return state_->lock()->work.highlight; }
};

TEST_F(DeepLinks, LinksAreRoutedByTheirSchemeAndHostOrRefused) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    const std::string beta = add_client("Beta", "abc");
    add_client("Zeta", "ABC");  // the same link key: Beta comes first by name
    const std::string acme = add_client("Acme");
    const std::string long_id(64, 'x');

    struct Case {
        std::string link;
        std::vector<std::string> lines;
        std::optional<std::optional<std::string>> opened_section;  // none: no window opened
    };
    const std::vector<Case> cases = {
        {"RURE://client/abc/", {}, "client-" + beta},
        {"rure://client/ABC//", {}, "client-" + beta},
        {"rure://client/" + acme, {}, "client-" + acme},
        // A client with an organisation id is found only by it, not by its own id.
        {"rure://client/" + beta, {"info rure://client: client not found"}, std::optional<std::string>()},
        {"rure://client/" + long_id, {"info rure://client: client not found"}, std::optional<std::string>()},
        {"rure://client/" + long_id + "x", {"warning rure://client without a valid id"}, std::nullopt},
        {"rure://client/abc/def", {"warning rure://client without a valid id"}, std::nullopt},
        {"rure://client", {"warning rure://client without a valid id"}, std::nullopt},
        {"rure://client/", {"warning rure://client without a valid id"}, std::nullopt},
        {"rure://client/a.b", {"warning rure://client without a valid id"}, std::nullopt},
        {"rure://client/a_b-9", {"info rure://client: client not found"}, std::optional<std::string>()},
        {"rure://Client/abc", {"warning unknown rure:// host ignored"}, std::nullopt},
        {"rure://elsewhere", {"warning unknown rure:// host ignored"}, std::nullopt},
        {"mailto://x", {}, std::nullopt},
        {"rure:/x", {"warning rure:// link not parseable"}, std::nullopt},
        {"rure://client/a b", {"warning rure:// link not parseable"}, std::nullopt},
        {"rure://timeentry?id=%20%20", {"warning rure://timeentry without a valid id"}, std::nullopt},
        {"rure://timeentry?id", {"warning rure://timeentry without a valid id"}, std::nullopt},
        {"rure://timeentry?id=" + std::string(161, 'e'), {"warning rure://timeentry without a valid id"}, std::nullopt},
        {"rure://timeentry?id=missing", {"info rure://timeentry: entry not found"}, std::nullopt},
    };
    for (const auto& c : cases) {
        log_.clear();
        recorded_.opened.clear();
        link(c.link);
        EXPECT_EQ(link_lines(), c.lines) << c.link;
        if (!c.opened_section) {
            EXPECT_TRUE(recorded_.opened.empty()) << c.link;
            continue;
        }
        ASSERT_EQ(recorded_.opened.size(), 1u) << c.link;
        EXPECT_EQ(recorded_.opened[0].page, ipc::MainPage::kunden) << c.link;
        EXPECT_EQ(recorded_.opened[0].section, *c.opened_section) << c.link;
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(DeepLinks, AClientSectionTheMainWindowWouldNotKeepIsDroppedAndAFailedOpenIsLogged) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    // "client-" and a 60-character id make a section longer than 64 characters.
    const std::string long_id(60, 'k');
    const std::string made = add_client("Long");
    run_command("sqlite3 -batch '" + (dir_ / "rure.sqlite").string() + "' \"UPDATE client SET id='" + long_id +
                "' WHERE id='" + made + "'\"");
    link("rure://client/" + long_id);
    ASSERT_EQ(recorded_.opened.size(), 1u);
    EXPECT_EQ(recorded_.opened[0].page, ipc::MainPage::kunden);
    EXPECT_EQ(recorded_.opened[0].section, std::nullopt);
    EXPECT_TRUE(link_lines().empty());

    open_fails_ = true;
    link("rure://client/nobody");
    EXPECT_EQ(link_lines(), (std::vector<std::string>{
                                "info rure://client: client not found",
                                "error rure://client: opening the main window failed: no display"}));
}

TEST_F(DeepLinks, AnEntryLinkHighlightsTheEntryWithItsClientUntilItExpires) {
    const std::string client = add_client("Acme");
    const std::string project = add_project(client, "Website");
    plant_entry("entry-1", std::nullopt, project);  // the client comes from the project
    plant_entry("entry-2", client, std::nullopt);

    const auto before = state_->now();
    link("rure://timeentry?id=other&id=%20entry-1%20");  // the last id wins, trimmed
    auto shown = highlight();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->entry_id, "entry-1");
    EXPECT_EQ(shown->project_id, project);
    EXPECT_EQ(shown->client_id, client);
    EXPECT_GE(shown->until.unix_millis() - before.unix_millis(), 3000);
    EXPECT_LT(shown->until.unix_millis() - before.unix_millis(), 4000);
    EXPECT_EQ(requests(), (std::vector<bool>{false}));

    // The expiry check only clears a highlight whose time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(highlight());
    state_->lock()->work.highlight->until = state_->now();
    link("rure://timeentry?id=entry-2");
    EXPECT_EQ(highlight()->entry_id, "entry-2");
    EXPECT_EQ(highlight()->client_id, client);
    EXPECT_EQ(highlight()->project_id, std::nullopt);
    state_->lock()->work.highlight->until = state_->now();
    for (int i = 0; i < 100 && highlight(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(highlight());
    EXPECT_EQ(requests(), (std::vector<bool>{false, false}));
}

TEST_F(DeepLinks, AnEntrysOwnClientIsHighlightedOverItsProjectsClient) {
    const std::string project = add_project(add_client("Acme"), "Website");
    const std::string billed = add_client("Billed");
    plant_entry("entry-1", billed, project);
    link("rure://timeentry?id=entry-1");
    ASSERT_TRUE(highlight());
    EXPECT_EQ(highlight()->client_id, billed);
    EXPECT_EQ(highlight()->project_id, project);
}

// With the app's task runtime the expiry check is one of its timers, not a thread of its own
// per link: it runs when the runtime's clock reaches it.
TEST_F(DeepLinks, AnEntryHighlightsExpiryIsATimerOfTheAppsRuntime) {
    runtime::ManualClock clock;
    tasks_ = runtime::Runtime::create(runtime::RuntimeOptions{.name = "link-rt", .clock = &clock});
    make_state("en");
    plant_entry("entry-1", std::nullopt, std::nullopt);

    link("rure://timeentry?id=entry-1");
    ASSERT_TRUE(surface::testing::wait_until([&] { return highlight().has_value(); }));
    state_->lock()->work.highlight->until = state_->now();  // due, so the check clears it
    ASSERT_TRUE(surface::testing::wait_until([&] { return clock.waiting() == 1; }))
        << "the check waits on the runtime's clock";
    EXPECT_TRUE(highlight()) << "nothing runs before the runtime's clock reaches the check";
    clock.advance(links_->hooks.highlight_check_after);
    EXPECT_TRUE(surface::testing::wait_until([&] { return !highlight(); }));
    EXPECT_EQ(requests(), (std::vector<bool>{false, false}));
    EXPECT_TRUE(tasks_->shutdown(std::chrono::seconds(5)));  // before the clock goes
}

// An entry link and a client link read the store, where a write under way (one waiting for
// another program's lock) holds them up: the thread that hands the links over (the event
// loop's, for a second start) is not held with them, and once the store is free the entry
// lights up and the main window opens on each client in the links' order. The holder lets go
// once the links have returned, or after 5 s when they wait for the store.
TEST_F(DeepLinks, EntryAndClientLinksLeaveTheHandingThreadFreeWhileTheStoreIsBusy) {
    tasks_ = runtime::Runtime::create(runtime::RuntimeOptions{.name = "link-rt"});
    make_state("en");
    const std::string acme = add_client("Acme");
    const std::string beta = add_client("Beta");
    plant_entry("entry-1", acme, std::nullopt);

    std::atomic<bool> returned{false};
    bool let_go_after_the_return = false;
    std::promise<void> held;
    std::thread holder([&] {
        auto lock = store().lock();
        held.set_value();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!returned.load() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        let_go_after_the_return = returned.load();
    });
    held.get_future().wait();
    link("rure://timeentry?id=entry-1");
    link("rure://client/" + acme);
    link("rure://client/" + beta);
    returned.store(true);
    holder.join();
    EXPECT_TRUE(let_go_after_the_return) << "a link held the handing thread until the store was free";

    EXPECT_TRUE(surface::testing::wait_until([&] { return highlight().has_value(); }));
    EXPECT_EQ(highlight()->entry_id, "entry-1");
    EXPECT_TRUE(surface::testing::wait_until([&] {
        const std::lock_guard lock(recorded_.mutex);
        return recorded_.opened.size() == 2;
    }));
    const std::lock_guard lock(recorded_.mutex);
    ASSERT_EQ(recorded_.opened.size(), 2u);
    EXPECT_EQ(recorded_.opened[0].section, "client-" + acme);
    EXPECT_EQ(recorded_.opened[1].section, "client-" + beta);
}

TEST_F(DeepLinks, TimerLinksNeedAValidLinkAndRunningAgentTracking) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rure://timer/start?session=s1&project=%20%20", "error rure://timer: invalid deep link"},
        {"rure://timer/start?session=s1&project=" + std::string(201, 'p'), "error rure://timer: invalid deep link"},
        {"rure://timer/stop?session=" + std::string(161, 's'), "error rure://timer: invalid deep link"},
        {"rure://timer/Stop?session=s1", "error rure://timer: invalid deep link"},
        {"rure://timer/stop?session=s1", "warning rure://timer ignored: agent tracking is not running"},
        {"rure://timer/start?session=s1&project=" + std::string(200, 'p'),
         "warning rure://timer ignored: agent tracking is not running"},
    };
    for (const auto& [text, line] : cases) {
        log_.clear();
        link(text);
        EXPECT_EQ(link_lines(), std::vector<std::string>{line}) << text;
    }
    EXPECT_TRUE(recorded_.questions.empty());
}

TEST_F(DeepLinks, AStartLinkRunsOnlyAfterTheUserAllowedIt) {
    const auto agent = start_agent_tracking();
    wayland_ = true;
    link("rure://timer/start?session=s1&project=%20%20my%20%20%20project%20&note=Fix%20it#frag");
    ASSERT_EQ(recorded_.questions.size(), 1u);
    const LinkQuestion& question = recorded_.questions[0];
    EXPECT_EQ(question.label, "timer/start");
    EXPECT_EQ(question.title, "Start timer?");
    EXPECT_EQ(question.message,
              "A link wants to start a timer for the project “my project”. Only allow this if you opened the link "
              "yourself.");
    EXPECT_EQ(question.allow, "Allow");
    EXPECT_EQ(question.decline, "Decline");
    EXPECT_EQ(recorded_.notified, 1);
    EXPECT_TRUE(agent->started.empty());

    recorded_.answer(0, true);
    EXPECT_EQ(agent->hints, std::vector<std::string>{"my   project"});
    EXPECT_EQ(agent->started, std::vector<std::string>{"p-my   project / Fix it"});

    // The next one is declined: nothing runs, and the one after that is asked again.
    link("rure://timer/start?session=s2&project=other");
    recorded_.answer(1, false);
    EXPECT_EQ(agent->started.size(), 1u);
    link("rure://timer/start?session=s3&project=third");
    EXPECT_EQ(recorded_.questions.size(), 3u);
    EXPECT_EQ(link_lines(), std::vector<std::string>{"info rure://timer/start declined: nothing written"});
}

TEST_F(DeepLinks, AStartLinksProjectWrittenRightToLeftOrCarryingMarksIsSetApartFromTheWarningAfterIt) {
    // An override the name leaves open would otherwise turn the warning after it around.
    const auto agent = start_agent_tracking();
    const auto& cases = names_of_either_direction();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [project, quoted] = cases[i];
        link("rure://timer/start?session=s" + std::to_string(i) + "&project=" + link_value(project));
        ASSERT_EQ(recorded_.questions.size(), i + 1) << project;
        EXPECT_EQ(recorded_.questions[i].message, "A link wants to start a timer for the project " + quoted +
                                                      ". Only allow this if you opened the link yourself.");
        recorded_.answer(i, true);
        // The session's project is looked up as the link named it.
        if (agent->hints.size() == i + 1) {
            EXPECT_EQ(agent->hints[i], project);
        } else {
            ADD_FAILURE() << "no project looked up for " << project;
        }
    }
}

TEST_F(DeepLinks, WhileAQuestionWaitsFurtherAskingLinksAreDroppedAndStopLinksStillRun) {
    const auto agent = start_agent_tracking();
    link("rure://timer/start?session=s1&project=web");
    recorded_.answer(0, true);  // s1 now runs an entry
    link("rure://timer/start?session=s2&project=web");
    ASSERT_EQ(recorded_.questions.size(), 2u);
    log_.clear();

    link("rure://timer/start?session=s3&project=web");
    link("rure://meeting?source=riri&id=m1&start=1767261600&end=1767265200");
    link("rure://timer/stop?session=s1");
    EXPECT_EQ(link_lines(), (std::vector<std::string>{
                                "warning rure://timer/start dropped: another link still waits for its answer",
                                "warning rure://meeting dropped: another link still waits for its answer"}));
    EXPECT_EQ(recorded_.questions.size(), 2u);
    EXPECT_EQ(agent->stopped, std::vector<std::string>{"entry-1"});
    EXPECT_EQ(recorded_.notified, 0) << "outside Wayland the question needs no notification";
}

TEST_F(DeepLinks, QuestionsNobodyCanAnswerCountAsDeclined) {
    const auto agent = start_agent_tracking();
    {
        const AlertsVariable webview("webview");
        link("rure://timer/start?session=s1&project=web");
    }
    EXPECT_EQ(link_lines(), (std::vector<std::string>{
                                "warning question not shown (RURE_ALERTS=webview has no dialog for it): declined",
                                "info rure://timer/start declined: nothing written"}));
    EXPECT_TRUE(recorded_.questions.empty());

    {
        const AlertsVariable other("WebView");  // only the exact value means web alerts
        link("rure://timer/start?session=s1&project=web");
    }
    ASSERT_EQ(recorded_.questions.size(), 1u);
    recorded_.answer(0, false);  // a dialog gone with its parent answers like a decline

    links_->hooks.ask = nullptr;
    log_.clear();
    link("rure://timer/start?session=s1&project=web");
    EXPECT_EQ(link_lines(), (std::vector<std::string>{"warning decision dialog not shown: no dialogs in this build",
                                                      "info rure://timer/start declined: nothing written"}));
    EXPECT_FALSE(links_->waiting.is_set());
    EXPECT_TRUE(agent->started.empty());
}

TEST_F(DeepLinks, TheSurfaceHostHandsItsLinksToTheLinkHandling) {
    host::OrchestratorHost surface_host(state_, link_router(links_));
    surface_host.handle_deep_link("rure://client/nobody");
    ASSERT_EQ(recorded_.opened.size(), 1u);
    EXPECT_EQ(recorded_.opened[0].page, ipc::MainPage::kunden);
    EXPECT_EQ(link_lines(), std::vector<std::string>{"info rure://client: client not found"});
}

TEST_F(DeepLinks, LinksAfterTheStateIsGoneAreDroppedSilently) {
    state_.reset();
    link("rure://client/abc");
    link("rure:/x");
    EXPECT_TRUE(link_lines().empty());
    EXPECT_TRUE(recorded_.opened.empty());
}

TEST(DeepLinkText, WhiteSpaceRunsCollapseToOneBlank) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  my   project ", "my project"},
        {"Stand-up\n\tweekly", "Stand-up weekly"},
        {"\u00a0a\u2003b\u00a0", "a b"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(collapse_whitespace(in), out) << in;
}

}  // namespace
}  // namespace rure::app::orchestrator::deeplink
