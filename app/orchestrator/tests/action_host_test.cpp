// The suite action host over a real store: lists, timer starts and stops through the timer
// operations, added entries and projects, guarded edits, and the refusal of every operation
// once the application state is gone, with nothing written.
#include <rure/app/orchestrator/action_host.hpp>

#include "deeplink_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;
using rerud::worker::HostError;

class ActionHostTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        storage::ClientInput client;
        client.name = "Acme";
        client_ = store().create_client(client, utc(2026, 3, 1))->client.id;
        project_ = make_project("Website");
        host_ = std::make_unique<AppActionHost>(state_, hooks());
    }

    std::string make_project(const std::string& name) {
        storage::ProjectInput input;
        input.name = name;
        auto made = store().create_project(client_, input, utc(2026, 3, 1));
        EXPECT_TRUE(made) << made.error().text();
        return made->project.id;
    }

    ActionHostHooks hooks() {
        ActionHostHooks h;
        h.start_timer = [this](const StatePtr&, std::string_view project, std::string_view description,
                               ipc::StartMode mode) -> rerud::base::expected<std::string, std::string> {
            calls_.push_back(std::string(mode == ipc::StartMode::replace ? "start " : "start parallel ") +
                             std::string(project) + " " + std::string(description));
            if (refusal_) return rerud::base::unexpected(*refusal_);
            return std::string("new-entry");
        };
        h.stop_all = [this](const StatePtr&) -> rerud::base::expected<void, std::string> {
            calls_.push_back("stop all");
            if (refusal_) return rerud::base::unexpected(*refusal_);
            return {};
        };
        h.stop_entry = [this](const StatePtr&, std::string_view id) -> rerud::base::expected<void, std::string> {
            calls_.push_back("stop " + std::string(id));
            if (refusal_) return rerud::base::unexpected(*refusal_);
            return {};
        };
        h.edit_guard = [this](const StatePtr&,
                              std::string_view id) -> rerud::base::expected<std::shared_ptr<void>, std::string> {
            calls_.push_back("guard " + std::string(id));
            if (refusal_) return rerud::base::unexpected(*refusal_);
            guard_held_ = true;
            return std::shared_ptr<void>(nullptr, [this](void*) { guard_held_ = false; });
        };
        h.trigger_webhooks = [this](const StatePtr&, std::vector<storage::WebhookTrigger> triggers) {
            for (const auto& trigger : triggers) webhooks_.push_back(trigger.event);
        };
        h.show_panel = [this](const StatePtr&) { calls_.push_back("panel"); };
        h.align_meetings = [this](const StatePtr&, std::string_view id, const std::optional<std::string>& engagement) {
            calls_.push_back("align " + std::string(id) + " " + engagement.value_or("-") +
                             (guard_held_ ? " (guarded)" : ""));
        };
        return h;
    }

    void plant(const std::string& id, std::optional<std::string> project, UtcDateTime start, bool running,
               std::optional<std::string> invoice = std::nullopt) {
        core::TimeEntry entry;
        entry.id = id;
        entry.client_id = client_;
        entry.project_id = std::move(project);
        entry.entry_description = "planted";
        entry.start_time = start;
        if (!running) entry.end_time = start.plus(3600);
        entry.is_running = running;
        entry.kg_invoice_ref = std::move(invoice);
        ASSERT_TRUE(store().save_entry(entry));
    }

    std::size_t entry_count() const {
        std::string out;
        run_command("sqlite3 -batch '" + (dir_ / "rure.sqlite").string() + "' 'SELECT COUNT(*) FROM time_entry'", &out);
        return out.empty() ? 0 : std::stoul(out);
    }

    std::string client_;
    std::string project_;
    std::unique_ptr<AppActionHost> host_;
    std::vector<std::string> calls_;
    std::vector<storage::WebhookEvent> webhooks_;
    std::optional<std::string> refusal_;
    bool guard_held_ = false;
};

TEST_F(ActionHostTest, OnceTheStateIsGoneEveryOperationRefusesAndWritesNothing) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    plant("running", project_, utc(2026, 3, 2, 9), true);
    const std::size_t before = entry_count();
    links_.reset();
    state_.reset();  // the app has let go of its state at shutdown
    const AppActionHost& host = *host_;
    const UtcDateTime start = utc(2026, 3, 2, 10);

    const auto error_of = [](const auto& result) { return result ? std::optional<HostError>() : result.error(); };
    const std::vector<std::pair<const char*, std::function<std::optional<HostError>()>>> operations = {
        {"list_active_projects", [&] { return error_of(host.list_active_projects()); }},
        {"list_active_clients", [&] { return error_of(host.list_active_clients()); }},
        {"running_timer_labels", [&] { return error_of(host.running_timer_labels()); }},
        {"show_panel", [&] { return error_of(host.show_panel()); }},
        {"start_timer_replacing", [&] { return error_of(host.start_timer_replacing(project_, "x")); }},
        {"start_timer_alongside", [&] { return error_of(host.start_timer_alongside(project_, "x")); }},
        {"stop_timers", [&] { return error_of(host.stop_timers("running")); }},
        {"add_time_entry",
         [&] { return error_of(host.add_time_entry({project_, "x", std::nullopt, start, *start.plus(60), true})); }},
        {"add_project", [&] { return error_of(host.add_project({client_, "New", std::nullopt, std::nullopt})); }},
        {"edit_time_entry",
         [&] { return error_of(host.edit_time_entry({"running", "y", std::nullopt, std::nullopt, {}, {}, {}})); }},
    };
    for (const auto& [name, operation] : operations) {
        const auto error = operation();
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind(), HostError::Kind::Other) << name;
        EXPECT_EQ(error->to_string(), "Rure is shutting down") << name;
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(webhooks_.empty());
    EXPECT_EQ(entry_count(), before);
    auto reopened = storage::Store::open(dir_ / "rure.sqlite", nullptr);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->store.list_projects()->size(), 1u);
    EXPECT_EQ(reopened->store.get_entry("running")->value().entry_description, "planted");
}

TEST_F(ActionHostTest, ListsShowActiveProjectsAndEachRunningTimersProjectName) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    const std::string archived = make_project("Old");
    run_command("sqlite3 -batch '" + (dir_ / "rure.sqlite").string() + "' \"UPDATE project SET is_active=0 WHERE id='" +
                archived + "'\"");
    plant("oldest", project_, utc(2026, 3, 2, 8), true);
    plant("no-project", std::nullopt, utc(2026, 3, 2, 9), true);
    plant("finished", project_, utc(2026, 3, 2, 7), false);

    const auto projects = host_->list_active_projects();
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0].id, project_);
    const auto clients = host_->list_active_clients();
    ASSERT_TRUE(clients);
    ASSERT_EQ(clients->size(), 1u);
    EXPECT_EQ((*clients)[0].id, client_);
    // Newest start first; none where the entry has no project.
    EXPECT_EQ(*host_->running_timer_labels(),
              (std::vector<std::optional<std::string>>{std::nullopt, std::string("Website")}));

    EXPECT_TRUE(host_->show_panel());
    EXPECT_EQ(calls_, std::vector<std::string>{"panel"});
    const AppActionHost without_surface(state_, {});
    EXPECT_TRUE(without_surface.show_panel());
}

TEST_F(ActionHostTest, TimerStartsCheckTheProjectAndPassTheStartsResultOn) {
    const auto unknown = host_->start_timer_replacing("no-such-project", "x");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), HostError::project_not_found());
    EXPECT_TRUE(calls_.empty());

    EXPECT_EQ(*host_->start_timer_replacing(project_, "Fix"), "new-entry");
    EXPECT_EQ(*host_->start_timer_alongside(project_, "Review"), "new-entry");
    EXPECT_EQ(calls_, (std::vector<std::string>{"start " + project_ + " Fix", "start parallel " + project_ + " Review"}));

    refusal_ = "An update is being installed.";
    const auto refused = start_timer_for_action(state_, hooks(), project_, "x", ipc::StartMode::replace);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HostError::other("An update is being installed."));
}

TEST_F(ActionHostTest, StopsEndAllTimersOnABlankIdAndOnlyARunningEntryOtherwise) {
    plant("running", project_, utc(2026, 3, 2, 9), true);
    plant("finished", project_, utc(2026, 3, 2, 7), false);
    struct Case {
        std::string id;
        std::optional<HostError> error;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, {"stop all"}},
        {" \t", std::nullopt, {"stop all"}},
        {" running ", std::nullopt, {"stop running"}},
        {"finished", HostError::entry_not_running(), {}},
        {"missing", HostError::entry_not_running(), {}},
    };
    for (const auto& c : cases) {
        calls_.clear();
        const auto stopped = host_->stop_timers(c.id);
        if (c.error) {
            ASSERT_FALSE(stopped) << c.id;
            EXPECT_EQ(stopped.error(), *c.error) << c.id;
        } else {
            EXPECT_TRUE(stopped) << c.id;
        }
        EXPECT_EQ(calls_, c.calls) << c.id;
    }
    refusal_ = "The end cannot be in the future.";
    EXPECT_EQ(host_->stop_timers("running").error(), HostError::other("The end cannot be in the future."));
}

TEST_F(ActionHostTest, AddedEntriesAndProjectsAreWrittenAnnouncedAndPublished) {
    const UtcDateTime start = utc(2026, 3, 2, 9);
    const auto added = host_->add_time_entry({project_, "Call", std::string("notes"), start, *start.plus(1800), false});
    ASSERT_TRUE(added) << added.error().to_string();
    const auto entry = store().get_entry(*added)->value();
    EXPECT_EQ(entry.entry_description, "Call");
    EXPECT_EQ(entry.notes, "notes");
    EXPECT_EQ(entry.end_time, start.plus(1800));
    EXPECT_FALSE(entry.billable);

    const auto made = host_->add_project({client_, "Shop", std::string("Online shop"), 90.0});
    ASSERT_TRUE(made) << made.error().to_string();
    const auto project = store().get_project(*made)->value();
    EXPECT_EQ(project.name, "Shop");
    EXPECT_EQ(project.client_id, client_);
    EXPECT_EQ(project.hourly_rate, 90.0);
    EXPECT_TRUE(project.billable_default);
    EXPECT_EQ(project.rounding_increment_minutes, 0);
    EXPECT_EQ(project.rounding_mode, std::nullopt);
    EXPECT_EQ(project.budget_type, std::nullopt);

    EXPECT_EQ(webhooks_, (std::vector<storage::WebhookEvent>{storage::WebhookEvent::time_entry_created,
                                                             storage::WebhookEvent::project_created}));
    EXPECT_EQ(requests(), (std::vector<bool>{true, true}));

    // Store refusals come back as their text and announce nothing.
    const auto orphan = host_->add_project({"no-such-client", "X", std::nullopt, std::nullopt});
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().kind(), HostError::Kind::Other);
    EXPECT_FALSE(orphan.error().to_string().empty());
    EXPECT_EQ(webhooks_.size(), 2u);
    EXPECT_TRUE(requests().empty());
}

// A project an AI client or the palette names is saved under the name the user sees, as one made
// in the app's own sheet is: blanks around it are no part of it, so "Website " is the project
// that is already there, not a second one that looks the same.
TEST_F(ActionHostTest, AProjectNameIsTakenWithoutTheBlanksAroundIt) {
    struct Case {
        std::string name;
        std::string stored;  // empty: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {" Shop\t", "Shop", ""},
        {"\u00A0Blog\u3000", "Blog", ""},
        {"Website ", "", "A project with this name already exists for this client"},
        {"  WEBSITE", "", "A project with this name already exists for this client"},
        {" \u2003 ", "", "Project name is required"},
    };
    for (const Case& c : cases) {
        const auto made = host_->add_project({client_, c.name, std::nullopt, std::nullopt});
        if (c.stored.empty()) {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.error().to_string(), c.error) << c.name;
        } else {
            ASSERT_TRUE(made) << c.name << ": " << made.error().to_string();
            EXPECT_EQ(store().get_project(*made)->value().name, c.stored);
        }
    }
    EXPECT_EQ(store().list_projects()->size(), 3u);
}

// A suite action's date with a four-digit year can still name a time before the year 1 or, with
// its offset, after 9999: the store refuses the entry and the action answers with its text.
TEST_F(ActionHostTest, AnEntryOutsideTheYears0001To9999IsRefusedWithTheStoresText) {
    plant("open", project_, utc(2026, 3, 2, 9), false);
    const UtcDateTime year0 = utc(0, 12, 31, 23, 30);
    const std::optional<HostError> refused =
        HostError::other("Validation failed: Start and end times must lie in the years 0001 to 9999");
    const auto error_of = [](const auto& result) { return result ? std::optional<HostError>() : result.error(); };
    EXPECT_EQ(error_of(host_->add_time_entry({project_, "Call", std::nullopt, year0, *year0.plus(1800), false})), refused);
    EXPECT_EQ(error_of(host_->edit_time_entry({"open", std::nullopt, std::nullopt, std::nullopt, year0, {}, {}})), refused);
    EXPECT_EQ(store().get_entry("open")->value().start_time, utc(2026, 3, 2, 9));
    EXPECT_EQ(store().list_entries()->size(), 1u);
    EXPECT_TRUE(webhooks_.empty());
}

TEST_F(ActionHostTest, EditsTakeTheTimerGuardAndMapTheStoresRefusals) {
    plant("open", project_, utc(2026, 3, 2, 9), false);
    plant("billed", project_, utc(2026, 3, 2, 7), false, std::string("INV-1"));
    const std::string other = make_project("Shop");

    const auto edited = host_->edit_time_entry({"open", "Renamed", other, std::nullopt, {}, {}, {}});
    ASSERT_TRUE(edited) << edited.error().to_string();
    EXPECT_EQ(*edited, "open");
    EXPECT_EQ(store().get_entry("open")->value().entry_description, "Renamed");
    EXPECT_EQ(store().get_entry("open")->value().project_id, other);
    // The meeting links follow the new project once the guard is released.
    EXPECT_EQ(calls_, (std::vector<std::string>{"guard open", "align open -"}));
    EXPECT_EQ(webhooks_, std::vector<storage::WebhookEvent>{storage::WebhookEvent::time_entry_updated});
    EXPECT_EQ(requests(), (std::vector<bool>{true}));

    calls_.clear();
    EXPECT_TRUE(host_->edit_time_entry({"open", "Again", std::nullopt, std::nullopt, {}, {}, {}}));
    EXPECT_EQ(calls_, std::vector<std::string>{"guard open"});  // no project named: nothing to align

    EXPECT_EQ(host_->edit_time_entry({"billed", "X", std::nullopt, std::nullopt, {}, {}, {}}).error(),
              HostError::entry_invoiced());
    EXPECT_EQ(host_->edit_time_entry({"missing", "X", std::nullopt, std::nullopt, {}, {}, {}}).error(),
              HostError::entry_not_found());

    refusal_ = "Not while an update installs.";
    EXPECT_EQ(host_->edit_time_entry({"open", "Blocked", std::nullopt, std::nullopt, {}, {}, {}}).error(),
              HostError::other("Not while an update installs."));
    EXPECT_EQ(store().get_entry("open")->value().entry_description, "Again");
    EXPECT_EQ(store().get_entry("billed")->value().entry_description, "planted");
}

TEST_F(ActionHostTest, TheAppsHooksStartStopAndEditRealTimersForSuiteActions) {
    const std::string other = make_project("Shop");
    const AppActionHost host(state_, app_action_host_hooks());
    const auto first = host.start_timer_replacing(project_, "From an action");
    ASSERT_TRUE(first) << first.error().to_string();
    const auto second = host.start_timer_alongside(other, "Beside it");
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(store().running_entries()->size(), 2u);
    EXPECT_EQ(store().get_entry(*first)->value().entry_description, "From an action");
    // A suite action's start is not the user's: the recent projects stay as they were.
    EXPECT_TRUE(state_->runtime().recent_project_ids.empty());

    ASSERT_TRUE(host.stop_timers(*first));
    EXPECT_EQ(store().running_entries()->size(), 1u);
    ASSERT_TRUE(host.stop_timers(" "));
    EXPECT_TRUE(store().running_entries()->empty());
    const auto edited = host.edit_time_entry({*first, "Renamed", std::nullopt, std::nullopt, {}, {}, {}});
    ASSERT_TRUE(edited) << edited.error().to_string();
    EXPECT_EQ(store().get_entry(*first)->value().entry_description, "Renamed");
}

}  // namespace
}  // namespace rure::app::orchestrator
