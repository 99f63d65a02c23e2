// What the command tests share: a temporary folder, a shared state over a real store file
// with its own task runtime, and a real web-view application (under the test's display) with
// the generated grants and the commands installed, called as a window would call them, also
// while another program of the suite holds the writer lock or another thread the store.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/commands/install.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/context/generated_context.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/webview/application.hpp>
#include <rure/webview/testing/test_assets.hpp>

#include "../../services/tests/store_fixture.hpp"

namespace rure::app::commands::testing {

using webview::Json;

class CommandTempDir {
public:
    CommandTempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("rure-commands-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~CommandTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    CommandTempDir(const CommandTempDir&) = delete;
    CommandTempDir& operator=(const CommandTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The snapshot requests waiting on `requests` (their data-changed flags), taken off it.
inline std::vector<bool> take_snapshot_requests(runtime::Receiver<bool>& requests) {
    std::vector<bool> out;
    for (;;) {
        auto got = requests.recv_until(runtime::Clock::time_point::min());
        if (!got.value) return out;
        out.push_back(*got.value);
    }
}

// A shared state over "rure.sqlite" in a temporary data folder, with a task runtime; its
// application is `application` (none by default), on demo data when `demo` is set.
inline std::shared_ptr<state::AppState> make_command_state(const std::filesystem::path& dir,
                                                           state::TextSource texts = nullptr,
                                                           webview::Application* application = nullptr,
                                                           bool demo = false) {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "config");
    auto opened = storage::Store::open(dir / "data" / "rure.sqlite", nullptr);
    if (!opened) {
        ADD_FAILURE() << opened.error().text();
        return nullptr;
    }
    auto services = std::make_shared<state::Services>(std::move(opened->store));
    // An unreadable store found at the opening went aside, as at the program's start.
    services->moved_aside = opened->moved_to;
    services->status = std::make_shared<state::SharedStatus>();
    services->tasks = runtime::Runtime::create(runtime::RuntimeOptions{.name = "cmd-test"});
    return state::AppState::create(state::AppStateParts{
        .dirs = {dir / "data", dir / "config"},
        .services = std::move(services),
        .settings = {},
        .runtime = {},
        .demo = demo,
        .texts = std::move(texts),
        .emit = nullptr,
        .application = application,
    });
}

// How many of the snapshot requests sent since the last look said the data changed; the
// channel is left empty.
inline int data_snapshot_requests(runtime::Receiver<bool>& requests) {
    const auto taken = take_snapshot_requests(requests);
    return static_cast<int>(std::count(taken.begin(), taken.end(), true));
}

// A test whose program quit (a quit, or the stop before an update's restart) leaves the
// process's quit state claimed and, after an install, the install mark set, as the program leaves
// them until it ends. The next test in the same process (the whole program run at once) starts as
// a new program would: both are put back once that quit has released its waiters. For the tests
// only: the program's own quit is never undone.
inline void forget_ended_quit() {
    auto& quit = orchestrator::quit::QuitState::process();
    if (!quit.started() || !quit.wait_done(std::chrono::seconds(5))) return;
    std::destroy_at(&quit);
    std::construct_at(&quit);
    orchestrator::timers::lock_guard()->install_running = false;
}

// Before each test of the command tests' program, whatever its fixture.
class ForgetEndedQuit final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { forget_ended_quit(); }
};
inline const bool forget_ended_quit_before_each_test = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetEndedQuit);  // the listeners own it
    return true;
}();

// A quit host that counts the quits it is asked for.
class CountingQuitHost final : public orchestrator::quit::QuitHost {
public:
    std::optional<orchestrator::ServiceStops> service_stops() override { return std::nullopt; }
    void hide_panel() override {}
    void exit_event_loop(int) override { ++exits; }
    std::atomic<int> exits{0};
};

struct Answer {
    bool ok = false;
    Json value;
};

// A real application with the program's grants and the commands installed; the state the
// commands see is `state` (none until a test sets it).
class CommandApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        config.assets = &assets();
        config.access = context::generated_context(assets()).access;
        extra_grants(config.access);
        auto created = webview::Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app = std::move(*created);
        host = std::make_shared<CommandHost>();
        host->state = [this] { return state; };
        configure(*host);
        install_commands(*app, host);
    }
    void TearDown() override {
        app.reset();
        if (state) state->services().tasks->shutdown(std::chrono::seconds(5));
        state.reset();
    }

    // Hooks for a test fixture: the web UI served, more grants, a host with more parts.
    virtual const webview::AssetTable& assets() { return webview::testing::test_assets(); }
    virtual void extra_grants(webview::AccessTable&) {}
    virtual void configure(CommandHost&) {}

    void use_state(state::TextSource texts = nullptr, webview::Application* application = nullptr) {
        state = make_command_state(dir.path(), std::move(texts), application);
    }

    // Calls `command` as the window `label` would and runs the loop until it is answered.
    Answer call(const std::string& label, const std::string& command, Json args = Json::object(),
                int timeout_seconds = 20) {
        std::optional<Answer> answer;
        app->invoke(label, command, std::move(args),
                    [&](bool ok, Json value) { answer = Answer{ok, std::move(value)}; });
        if (!answer) run_loop_for(timeout_seconds, [&] { return answer.has_value(); });
        if (!answer) return Answer{false, Json("test: no answer in time")};
        return *answer;
    }

    // Runs the main loop until `done` holds (checked every 20 ms) or the time is up.
    bool run_loop_for(int seconds, const std::function<bool()>& done) {
        struct Poll {
            webview::Application* app;
            const std::function<bool()>* done;
            std::chrono::steady_clock::time_point deadline;
            bool removed = false;
        } poll{app.get(), &done, std::chrono::steady_clock::now() + std::chrono::seconds(seconds)};
        const guint id = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Poll*>(data);
                if ((*p->done)() || std::chrono::steady_clock::now() > p->deadline) {
                    p->removed = true;
                    p->app->quit(0);
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            },
            &poll);
        app->run();
        if (!poll.removed) g_source_remove(id);
        return done();
    }

    // One call made while another program of the suite holds the writer lock: whether the event
    // loop turned before its answer came, the answer, and its place among the answers (0 for the
    // first to come).
    struct LockedCall {
        bool turned_before_the_answer = false;
        std::optional<Answer> answer;
        int answered_as = -1;
    };
    struct CommandCall {
        std::string command;
        Json args;
    };
    // Makes the calls one after another while another program of the suite holds the writer lock
    // of `container` for 2 s, and runs the loop until all are answered.
    std::vector<LockedCall> calls_while_locked(const std::filesystem::path& container,
                                               const std::vector<CommandCall>& calls) {
        std::vector<LockedCall> out(calls.size());
        bool turned = false;
        int answers = 0;
        // The holder's mark of the lock taken, left by a call before, goes first.
        std::filesystem::remove(container / "catalog.oslock.held");
        services::testing::FlockHolder holder(container / "catalog.oslock", 2);
        EXPECT_TRUE(holder.holding());
        if (!holder.holding()) return out;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            app->invoke("main", calls[i].command, calls[i].args, [&, i](bool ok, Json value) {
                out[i].turned_before_the_answer = turned;
                out[i].answer = Answer{ok, std::move(value)};
                out[i].answered_as = answers++;
            });
        }
        run_loop_for(20, [&] {
            turned = true;
            return answers == static_cast<int>(calls.size());
        });
        return out;
    }
    LockedCall call_while_locked(const std::filesystem::path& container, const std::string& command, const Json& args) {
        return calls_while_locked(container, {CommandCall{command, args}}).front();
    }

    // Calls `command` while another thread holds the store (a long read or a write under way): the
    // command's store work waits for it. The holder lets go once the event loop has turned, or
    // after 5 s when the loop is stuck behind the command.
    LockedCall call_while_store_busy(const std::string& command, const Json& args) {
        LockedCall out;
        std::atomic<bool> turned{false};
        std::promise<void> held;
        std::thread holder([&] {
            auto lock = state->store().lock();
            held.set_value();
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!turned.load() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        held.get_future().wait();
        app->invoke("main", command, args, [&](bool ok, Json value) {
            out.turned_before_the_answer = turned.load();
            out.answer = Answer{ok, std::move(value)};
            out.answered_as = 0;
        });
        run_loop_for(20, [&] {
            turned.store(true);
            return out.answer.has_value();
        });
        holder.join();
        return out;
    }

    CommandTempDir dir;
    std::unique_ptr<webview::Application> app;
    std::shared_ptr<CommandHost> host;
    std::shared_ptr<state::AppState> state;
};

}  // namespace rure::app::commands::testing
