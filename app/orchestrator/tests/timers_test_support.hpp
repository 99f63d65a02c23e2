// The timer tests' fixture: a real store file in a temp folder behind a real application
// state with the English UI texts, a wall clock and a monotonic clock moved by hand, and
// hooks that record what the timer operations hand to the rest of the program.
#pragma once

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/storage/catalog_types.hpp>

#include "orchestrator_test_support.hpp"
#include "state_over_store.hpp"
#include "support.hpp"

namespace rure::app::orchestrator::testing {

using timers::StatePtr;

// The English UI texts, as the web UI and the native tables carry them.
inline const nlohmann::json& english_texts() {
    static const nlohmann::json texts = [] {
#ifdef RURE_TEXTS_EN
        // Test programs of other folders name the table: __FILE__ may be relative to the build.
        std::ifstream in(RURE_TEXTS_EN);
#else
        std::ifstream in(fs::path(__FILE__).parent_path() / "../../../texts/en.json");
#endif
        return nlohmann::json::parse(in);
    }();
    return texts;
}

class TimerTest : public TempFolder {
public:
    // The zone the state's calendar uses; UTC unless a test asks for another.
    void SetUp() override { SetUpIn(nullptr); }

    void SetUpIn(const date::time_zone* zone) {
        TempFolder::SetUp();
        auto parts = state::testing::state_parts_over_file(dir_, zone);
        ASSERT_TRUE(parts);
        parts->settings.language = "en";
        parts->texts = [](std::string_view, std::string_view key) {
            const auto& texts = english_texts();
            const auto found = texts.find(std::string(key));
            return found == texts.end() ? std::string(key) : found->template get<std::string>();
        };
        state_ = state::AppState::create(std::move(*parts));
        requests_ = state_->take_request_receiver();
        calls_.clear();
        webhooks_.clear();
        timers::TimerHooks hooks;
        hooks.now = [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
        hooks.monotonic = &clock_;
        hooks.trigger_webhooks = [this](const StatePtr&, std::vector<storage::WebhookTrigger> triggers) {
            record("webhooks " + std::to_string(triggers.size()));
            std::lock_guard lock(mutex_);
            for (auto& t : triggers) webhooks_.push_back(std::move(t));
        };
        hooks.surface_exists = [this](const StatePtr&) { return surface_; };
        hooks.panel_timer_started = [this](const StatePtr&, const std::string&) { record("panel TimerStarted"); };
        hooks.panel_modal_done = [this](const StatePtr&) { record("panel Modal -1"); };
        hooks.show_timer_error = [this](const StatePtr&, const std::string& key, const std::string& detail) {
            record("timer error " + key + ": " + detail);
        };
        hooks.show_recovery_prompt = [this](const StatePtr&) { record("show recovery"); };
        hooks.show_idle_prompt = [this](const StatePtr&) { record("show idle"); };
        hooks.drop_prompt_alerts = [this](const StatePtr&, const std::string& id) { record("drop alerts " + id); };
        hooks.idle_seconds = [this](const StatePtr&) -> std::optional<double> {
            record("idle asked");
            std::lock_guard lock(mutex_);
            return idle_;
        };
        hooks.day_start_nudge = [this](const StatePtr&, UtcDateTime) { record("day start nudge"); };
        timers::install_hooks(std::move(hooks));
    }

    void TearDown() override {
        // The guard and the hooks are process-wide: leave them as a fresh process has them.
        {
            auto guard = timers::lock_guard();
            guard.flags() = {};
        }
        timers::install_hooks({});
        state_.reset();
        TempFolder::TearDown();
    }

    void set_now(UtcDateTime now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    void set_idle(std::optional<double> seconds) {
        std::lock_guard lock(mutex_);
        idle_ = seconds;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The webhook triggers handed on so far.
    std::vector<storage::WebhookTrigger> webhooks() {
        std::lock_guard lock(mutex_);
        return webhooks_;
    }
    // The snapshot requests sent so far (true: data changed).
    std::vector<bool> requests() { return state::testing::sent_requests(*requests_); }

    const storage::Store& store() const { return state_->services().store; }

    // An active client with an active project; the project's id.
    std::string project(const std::string& name = "Website") {
        storage::ClientInput client_input;
        client_input.name = name + " Client";
        const auto client = store().create_client(client_input, now_);
        EXPECT_TRUE(client) << client.error().text();
        storage::ProjectInput project_input;
        project_input.name = name;
        const auto project = store().create_project(client->client.id, project_input, now_);
        EXPECT_TRUE(project) << project.error().text();
        return project->project.id;
    }

    // A timer started directly in the store (no timer operation involved).
    std::string running(const std::string& project_id, UtcDateTime start, const std::string& title = "Work") {
        auto started = store().start_timer(project_id, title, start, true, start);
        EXPECT_TRUE(started) << started.error().text();
        return started->entry.id;
    }

    storage::TimeEntry entry(const std::string& id) const {
        auto found = store().get_entry(id);
        EXPECT_TRUE(found && *found) << id;
        return found && *found ? **found : storage::TimeEntry{};
    }
    bool exists(const std::string& id) const {
        auto found = store().get_entry(id);
        return found && found->has_value();
    }
    std::size_t entry_count() const { return store().list_entries().value().size(); }

    // One statement through the sqlite3 shell on the store file.
    std::string sqlite(const std::string& statement) const {
        std::string out;
        run_command("sqlite3 -batch '" + (dir_ / "data" / "rure.sqlite").string() + "' \"" + statement + "\"", &out);
        return out;
    }
    // Plants the last heartbeat of an entry as another process would have left it.
    void plant_heartbeat(const std::string& id, std::optional<UtcDateTime> at) const {
        const std::string value = at ? "'" + core::time::format_db_timestamp(*at) + "'" : "NULL";
        sqlite("UPDATE time_entry SET last_heartbeat = " + value + " WHERE id = '" + id + "'");
    }

    // The entries of the pending recovery prompt, in its order.
    std::vector<std::string> pending_entries() const {
        std::vector<std::string> out;
        if (const auto pending = state_->lock()->work.pending_recovery) {
            for (const auto& o : pending->orphans) out.push_back(o.entry_id);
        }
        return out;
    }

    std::vector<std::string> logged(std::string_view part) const { return lines_with(log_, part); }

    std::shared_ptr<state::AppState> state_;
    runtime::ManualClock clock_;
    rerud::base::log::Capture log_;
    bool surface_ = true;

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    UtcDateTime now_ = utc(2026, 3, 2, 10, 0, 0);
    std::optional<double> idle_;
    std::vector<std::string> calls_;
    std::vector<storage::WebhookTrigger> webhooks_;
    std::optional<runtime::Receiver<bool>> requests_;
};

}  // namespace rure::app::orchestrator::testing
