// The agent tests' fixture: a real store file in a temporary folder behind a real application
// state with the English UI texts, the timer operations' wall clock moved by hand, and the
// snapshot requests and webhook hand-overs recorded.
#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/storage/catalog_types.hpp>
#include <rure/storage/store.hpp>

#include "ai_test_support.hpp"

namespace rure::app::services::agents::testing {

namespace fs = std::filesystem;
using core::time::UtcDateTime;
using ::rerud::ai::testing::TempDir;

inline UtcDateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s).value();
}

inline const nlohmann::json& agents_english_texts() {
    static const nlohmann::json texts = [] {
        std::ifstream in(RURE_TEXTS_EN);
        return nlohmann::json::parse(in);
    }();
    return texts;
}

// The captured lines that contain `part`.
inline std::vector<std::string> lines_with_text(const ::rerud::base::log::Capture& capture, std::string_view part) {
    std::vector<std::string> out;
    for (auto& line : capture.lines()) {
        if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

// Polls `done` every 10 ms for up to 10 s.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class AgentAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "data");
        auto opened = storage::Store::open(dir_.path() / "data" / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        auto services = std::make_shared<state::Services>(std::move(opened->store));
        services->status = std::make_shared<state::SharedStatus>();
        core::settings::AppSettings settings;
        settings.language = "en";
        state_ = state::AppState::create(state::AppStateParts{
            .dirs = {dir_.path() / "data", dir_.path() / "config"},
            .services = std::move(services),
            .settings = std::move(settings),
            .runtime = {},
            .demo = false,
            .texts = [](std::string_view, std::string_view key) {
                const auto& texts = agents_english_texts();
                const auto found = texts.find(std::string(key));
                return found == texts.end() ? std::string(key) : found->template get<std::string>();
            },
            .emit = nullptr,
            .application = nullptr,
        });
        requests_ = state_->take_request_receiver();
        orchestrator::timers::TimerHooks hooks;
        hooks.now = [this] {
            std::lock_guard lock(mutex_);
            return now_;
        };
        hooks.monotonic = &monotonic_;
        hooks.trigger_webhooks = [this](const orchestrator::timers::StatePtr&,
                                        std::vector<storage::WebhookTrigger> triggers) {
            std::lock_guard lock(mutex_);
            webhooks_ += triggers.size();
        };
        orchestrator::timers::install_hooks(std::move(hooks));
    }

    void TearDown() override {
        {
            auto guard = orchestrator::timers::lock_guard();
            guard.flags() = {};
        }
        orchestrator::timers::install_hooks({});
        state_.reset();
    }

    void set_now(UtcDateTime now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    std::size_t webhooks() {
        std::lock_guard lock(mutex_);
        return webhooks_;
    }
    // The snapshot requests sent so far (true: data changed), leaving none.
    std::vector<bool> requests() {
        std::vector<bool> out;
        for (;;) {
            auto got = requests_->recv_until(runtime::Clock::steady().now());
            if (!got.value) return out;
            out.push_back(*got.value);
        }
    }

    const storage::Store& store() const { return state_->services().store; }

    // An active project of the client (made when missing); the project's id.
    std::string project(const std::string& client_name, const std::string& name) {
        std::string client_id;
        const auto clients = store().list_clients().value();
        for (const auto& client : clients) {
            if (client.name == client_name) client_id = client.id;
        }
        if (client_id.empty()) {
            storage::ClientInput client_input;
            client_input.name = client_name;
            const auto client = store().create_client(client_input, utc(2026, 3, 2, 8));
            EXPECT_TRUE(client) << client.error().text();
            client_id = client->client.id;
        }
        storage::ProjectInput project_input;
        project_input.name = name;
        const auto created = store().create_project(client_id, project_input, utc(2026, 3, 2, 8));
        EXPECT_TRUE(created) << created.error().text();
        return created->project.id;
    }

    storage::TimeEntry entry(const std::string& id) const {
        auto found = store().get_entry(id);
        EXPECT_TRUE(found && *found) << id;
        return found && *found ? **found : storage::TimeEntry{};
    }
    std::vector<storage::TimeEntry> entries() const { return store().list_entries().value(); }

    // A state of its own over another store file, already released again.
    std::weak_ptr<state::AppState> released_state() {
        fs::create_directories(dir_.path() / "released");
        auto opened = storage::Store::open(dir_.path() / "released" / "rure.sqlite", nullptr);
        EXPECT_TRUE(opened);
        if (!opened) return {};
        auto services = std::make_shared<state::Services>(std::move(opened->store));
        std::weak_ptr<state::AppState> weak = state::AppState::create(
            state::AppStateParts{.dirs = {dir_.path() / "released", dir_.path() / "released"},
                                 .services = std::move(services),
                                 .settings = {},
                                 .runtime = {},
                                 .demo = false,
                                 .texts = nullptr,
                                 .emit = nullptr,
                                 .application = nullptr});
        EXPECT_TRUE(weak.expired());
        return weak;
    }

    void set_capture(bool on) {
        state_->lock()->settings.activity_capture_enabled = on;
    }

    TempDir dir_{"rure-agents-app"};
    std::shared_ptr<state::AppState> state_;
    runtime::ManualClock monotonic_;

private:
    std::mutex mutex_;
    UtcDateTime now_ = utc(2026, 3, 2, 10, 0, 0);
    std::size_t webhooks_ = 0;
    std::optional<runtime::Receiver<bool>> requests_;
};

}  // namespace rure::app::services::agents::testing
