// A stand-in for the app around the session-end signals: it listens for them as the app does,
// and its service stop either returns at once, takes a while ("--stop-ms N"), lasts until a
// file appears ("--stop-until PATH", at most 30 s) or never ends ("--hang"); with
// "--first-signal-throws" the hand-off of the first signal throws before it quits. Log lines go to
// standard output; "probe: ready" says the listener is set up.
// The exit code is the one the quit asked for (0), or the watchdog's.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <spdlog/sinks/stdout_sinks.h>

#include <rerud/base/log.hpp>

#include "rure/app/orchestrator/quit.hpp"
#include "rure/app/orchestrator/session_end.hpp"

namespace {

class ProbeApp : public rure::app::orchestrator::quit::QuitHost {
public:
    ProbeApp(bool hang, int stop_ms, std::string stop_until)
        : hang_(hang), stop_ms_(stop_ms), stop_until_(std::move(stop_until)) {}

    std::optional<rure::app::orchestrator::ServiceStops> service_stops() override {
        rure::app::orchestrator::ServiceStops stops;
        stops.heartbeat = [this] {
            if (hang_) {
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(stop_ms_));
            if (!stop_until_.empty()) {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!std::filesystem::exists(stop_until_) && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        };
        stops.store_checkpoint = [] { return rure::storage::StoreResult<void>(); };
        return stops;
    }
    void hide_panel() override {}
    void exit_event_loop(int code) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            exit_code_ = code;
        }
        exited_.notify_all();
    }
    int wait_for_exit() {
        std::unique_lock<std::mutex> lock(mutex_);
        exited_.wait(lock, [this] { return exit_code_ >= 0; });
        return exit_code_;
    }

private:
    bool hang_;
    int stop_ms_;
    std::string stop_until_;
    std::mutex mutex_;
    std::condition_variable exited_;
    int exit_code_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    bool hang = false;
    bool first_throws = false;
    int stop_ms = 0;
    std::string stop_until;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hang") == 0) hang = true;
        if (std::strcmp(argv[i], "--first-signal-throws") == 0) first_throws = true;
        if (std::strcmp(argv[i], "--stop-ms") == 0 && i + 1 < argc) stop_ms = std::stoi(argv[++i]);
        if (std::strcmp(argv[i], "--stop-until") == 0 && i + 1 < argc) stop_until = argv[++i];
    }
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_pattern("%l %n: %v");
    rerud::base::log::set_sinks({sink});
    rerud::base::log::set_level("debug");

    auto app = std::make_shared<ProbeApp>(hang, stop_ms, stop_until);
    if (first_throws) {
        auto thrown = std::make_shared<bool>(false);
        rure::app::orchestrator::quit::listen_session_end([app, thrown](std::string_view signal) {
            if (!std::exchange(*thrown, true)) throw std::runtime_error("quit host not reachable");
            rure::app::orchestrator::quit::quit_on_signal(app, signal);
        });
    } else {
        rure::app::orchestrator::quit::listen_session_end(app);
    }
    std::printf("probe: ready\n");
    std::fflush(stdout);
    const int code = app->wait_for_exit();
    // What the application's exit hook does once the event loop has ended.
    rure::app::orchestrator::quit::shutdown_on_exit(app);
    std::fflush(stdout);
    return code;
}
