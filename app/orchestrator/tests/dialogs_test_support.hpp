// Shared by the prompt, nudge and reminder tests: an application state over a real store file
// in Europe/Berlin with the app's English and German texts, a desktop surface that records
// what it was told, and the instants the cases are written in.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/graph/action_worker.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/time.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/storage/store.hpp>

#include "orchestrator_test_support.hpp"

namespace rure::app::orchestrator::testing {

namespace cal = core::calc::calendar;

inline const date::time_zone* berlin() { return cal::LocalCalendar::for_zone("Europe/Berlin")->zone(); }

// The instant of a Berlin wall-clock time.
inline UtcDateTime berlin_at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
    const auto calendar = *cal::LocalCalendar::for_zone("Europe/Berlin");
    const auto date = core::time::Date::from_ymd(y, mo, d).value();
    return cal::from_local(calendar, cal::LocalDateTime::at(date, h, mi, s));
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline UtcDateTime plus_seconds(UtcDateTime t, double seconds) { return core::calc::offset_by_seconds(t, seconds); }

// The surface as the prompts see it, recording every call.
class RecordingSurface final : public alerts::SurfacePort {
public:
    void modal(std::int32_t delta) override {
        modal_count += delta;
        ++modal_calls;
    }
    void ensure_panel(ipc::OpenReason reason) override {
        const std::lock_guard lock(mutex);
        ensured.push_back(reason);
    }
    bool panel_page_ready() const override { return ready.load(); }
    bool panel_engaged() const override { return engaged.load(); }
    bool wayland_session() const override { return wayland.load(); }
    void notify_decision_needed() override { ++decision_notices; }

    std::vector<ipc::OpenReason> ensured_reasons() {
        const std::lock_guard lock(mutex);
        return ensured;
    }

    std::atomic<int> modal_count{0};
    std::atomic<int> modal_calls{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> engaged{false};
    std::atomic<bool> wayland{false};
    std::atomic<int> decision_notices{0};
    std::mutex mutex;
    std::vector<ipc::OpenReason> ensured;
};

// AI requests as the suite's action worker hands them to the app: each a row "confirming" in a
// real suite folder, answered through a live worker whose handler counts the actions it runs.
class AiRequests {
public:
    explicit AiRequests(fs::path folder) : folder_(std::move(folder)) {
        EXPECT_TRUE(::rerud::graph::CoreStore::open(folder_));  // creates the suite's core store
        worker_ = ::rerud::graph::ActionWorker::create(
            folder_, ::rerud::graph::SuiteApp::rure,
            [this](std::string_view, std::string_view) -> ::rerud::graph::ActionOutcome {
                ++runs;
                return std::string("{}");
            });
    }
    ::rerud::graph::ConfirmationRequest next(const std::string& id) {
        EXPECT_EQ(sql("INSERT INTO action_queue (id, actionId, paramsJSON, state, createdAt, updatedAt) VALUES ('" + id +
                      "', 'rure.timer.start', '{}', 'confirming', '" + now() + "', '" + now() + "'); SELECT changes();"),
                  "1");
        return ::rerud::graph::ConfirmationRequest(id, "rure.timer.start", "{}", worker_);
    }
    // "state|errorText" of the request's row.
    std::string outcome(const std::string& id) const {
        return sql("SELECT state || '|' || coalesce(errorText, '') FROM action_queue WHERE id = '" + id + "';");
    }
    std::atomic<int> runs{0};

private:
    static std::string now() { return ::rerud::graph::format_graph_time(::rerud::graph::graph_now()); }
    std::string sql(const std::string& statement) const {
        return sqlite_shell(::rerud::graph::RerudContainer::core_path(folder_), statement);
    }
    fs::path folder_;
    std::shared_ptr<::rerud::graph::ActionWorker> worker_;
};

// A state over the test's "rure.sqlite" (a connection of its own, in Europe/Berlin), English,
// Monday first; "state.json" goes to the folder "data".
class PromptsStateTest : public TempStore {
public:
    void SetUp() override {
        TempStore::SetUp();
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "config");
        alerts::install_surface(nullptr);
        alerts::set_prompt_resolvers({});
    }
    void TearDown() override {
        alerts::install_surface(nullptr);
        alerts::set_prompt_resolvers({});
        // An alert delivery thread that is still handing over holds the state: the store closes
        // (and removes its side files) when the last holder lets go, which must come before the
        // folder is removed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (state_ && state_.use_count() > 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state_.reset();
        TempStore::TearDown();
    }

    // Builds the state; call once the settings and runtime below are as the case wants them.
    void make_state(webview::Application* application = nullptr) {
        auto opened = storage::Store::open(dir_ / "rure.sqlite", berlin());
        ASSERT_TRUE(opened) << opened.error().text();
        auto services = std::make_shared<state::Services>(std::move(opened->store));
        services->time_zone = berlin();
        services->status = std::make_shared<state::SharedStatus>();
        services->locale = core::locale::LocaleFacts{"en-GB", core::locale::HourCycle::h23, 2};
        settings_.language = language_;
        state_ = state::AppState::create(state::AppStateParts{
            .dirs = {dir_ / "data", dir_ / "config"},
            .services = std::move(services),
            .settings = settings_,
            .runtime = runtime_,
            .demo = false,
            .texts = [](std::string_view language, std::string_view key) { return surface::text::text(language, key); },
            .emit = nullptr,
            .application = application,
        });
    }

    const storage::Store& store() const { return state_->store(); }

    // An active client with one active project; the project's id.
    std::string project(const std::string& name) {
        storage::ClientInput client_input;
        client_input.name = "Client of " + name;
        auto client = store().create_client(client_input, utc(2026, 1, 1));
        EXPECT_TRUE(client) << client.error().text();
        storage::ProjectInput project_input;
        project_input.name = name;
        auto project = store().create_project(client->client.id, project_input, utc(2026, 1, 1));
        EXPECT_TRUE(project) << project.error().text();
        return project->project.id;
    }

    // A time entry saved as it is; running when it has no end.
    core::TimeEntry entry(const std::string& id, UtcDateTime start, std::optional<UtcDateTime> end,
                          std::optional<std::string> project_id = {}) {
        core::TimeEntry e;
        e.id = id;
        e.project_id = project_id;
        if (project_id) e.client_id = store().project_with_client(*project_id).value();
        e.entry_description = "work";
        e.start_time = start;
        e.end_time = end;
        e.is_running = !end;
        e.created_at = start;
        e.updated_at = start;
        EXPECT_TRUE(store().save_entry(e));
        return e;
    }

    std::string language_ = "en";
    core::settings::AppSettings settings_;
    core::settings::PersistedRuntime runtime_;
    std::shared_ptr<state::AppState> state_;
};

}  // namespace rure::app::orchestrator::testing
