#include "rure/app/run.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <rerud/ai/cli.hpp>
#include <rerud/base/log.hpp>
#include <rerud/desktop/bus_connect.hpp>
#include <rerud/support/files.hpp>
#include <rure/app/context/embedded_web_ui.hpp>
#include <rure/app/entry.hpp>
#include <rure/app/context/generated_context.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/private_files.hpp>
#include <rure/webview/plugins/single_instance.hpp>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace rure::app {

namespace {
const std::shared_ptr<spdlog::logger>& run_log() {
    static const auto logger = rerud::base::log::get("rure_app");
    return logger;
}

constexpr std::uintmax_t kLogRotateBytes = 5ULL * 1024 * 1024;
constexpr std::size_t kContextStackBytes = 8ULL * 1024 * 1024;

std::mutex g_presence_mutex;
std::optional<PresenceOutcome> g_presence;

// ---- the generated context, built on a thread with an 8 MiB stack

struct ContextJob {
    std::optional<context::GeneratedContext> context;
    bool failed = false;
    std::string failure;
};

void* run_build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context.emplace(context::generated_context(context::embedded_web_ui()));
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "(no message)";
    }
    return nullptr;
}

context::GeneratedContext run_generated_context() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, run_build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_setname_np(thread, "rure-context");
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fprintf(stderr, "rure: the generated context panicked while it was created: %s\n", job.failure.c_str());
        std::exit(101);
    }
    return std::move(*job.context);
}

// ---- logging

// The log file, written through at every line so that nothing is lost when the process ends
// without a quit.
class RunLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The log names the user's clients and projects: it is the user's alone from its first line.
    explicit RunLogFileSink(const std::filesystem::path& path) {
        (void)core::paths::make_private_file(path);
        file_.open(path.string(), false);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        file_.write(formatted);
        file_.flush();
    }
    void flush_() override { file_.flush(); }

private:
    spdlog::details::file_helper file_;
};

void run_install_logging(const std::filesystem::path& log_file) {
    std::vector<spdlog::sink_ptr> sinks;
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = no_color == nullptr || *no_color == '\0';
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colour ? spdlog::color_mode::automatic
                                                                                 : spdlog::color_mode::never);
    console->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %v");
    sinks.push_back(console);
    try {
        auto file = std::make_shared<RunLogFileSink>(log_file);
        file->set_pattern("%Y-%m-%dT%H:%M:%S.%e %-5l %n: %v");
        sinks.push_back(file);
    } catch (const std::exception&) {
        // Without a log file only the console logs.
    }
    rerud::base::log::set_sinks(std::move(sinks));
    rerud::base::log::set_level("info");
    if (const char* filter = std::getenv("RURE_LOG")) rerud::base::log::set_level(filter);
}

// ---- the panic hook: an uncaught exception or a fatal stop is logged before the process ends

std::terminate_handler g_previous_terminate = nullptr;

std::string run_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (getpid() == static_cast<pid_t>(gettid())) return name[0] != '\0' ? std::string(name) : "main";
    return name[0] != '\0' ? std::string(name) : "unnamed";
}

[[noreturn]] void run_panic_hook() {
    std::string message = "(no message)";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    void* frames[64];
    const int count = backtrace(frames, 64);
    std::string trace;
    if (char** symbols = backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i) trace += fmt::format("  {}: {}\n", i, symbols[i]);
        std::free(symbols);
    }
    run_log()->error("panic in thread '{}' at {}: {}\n{}", run_thread_name(), "(unknown location)", message, trace);
    run_log()->flush();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

bool run_is_spike(std::string_view identifier) { return identifier == "app.ziduve.rure.spike"; }
}  // namespace

void store_presence_outcome(PresenceOutcome outcome) {
    const std::lock_guard lock(g_presence_mutex);
    g_presence = std::move(outcome);
}

std::optional<PresenceOutcome> take_presence_outcome() {
    const std::lock_guard lock(g_presence_mutex);
    std::optional<PresenceOutcome> out = std::move(g_presence);
    g_presence.reset();
    return out;
}

void rotate_log_file(const std::filesystem::path& log_file) {
    // A log that cannot be rotated is written on; logging does not exist yet to say so.
    (void)rerud::support::rotate_if_larger(log_file, kLogRotateBytes);
}

// Once the quit has begun nothing carries a later start out.
bool later_starts_accepted() noexcept { return !orchestrator::quit::QuitState::process().started(); }

int run(const std::vector<std::string>& args, const RunHooks& hooks) {
    const context::GeneratedContext ctx = run_generated_context();
    const std::string& identifier = ctx.config.identifier;
    if (run_is_spike(identifier)) {
        std::fprintf(stderr,
                     "Rure: bundle identifier %s does not fit this build: the test-build feature is off, so Rure is "
                     "not starting. A test build needs its build feature and its own configuration file.\n",
                     identifier.c_str());
        return 1;
    }

    std::optional<std::string> notices[3];
    if (hooks.init_variant) notices[0] = hooks.init_variant(identifier);
    if (hooks.apply_demo_dirs) notices[2] = hooks.apply_demo_dirs();

    PresenceOutcome presence = surface::announce_presence(std::nullopt, kProductVersion);
    const bool presence_held_elsewhere = presence.kind == PresenceOutcome::Kind::held_elsewhere;

    auto dirs = core::paths::AppDirs::from_env();
    if (!dirs) {
        std::fprintf(stderr, "Rure: no data folder: %s\n", dirs.error().message.c_str());
        return 1;
    }
    const std::filesystem::path log_file = core::paths::log_file(*dirs);
    // A folder that cannot be made stops the start at the state's load, which says why.
    (void)core::paths::ensure_log_dir(*dirs);
    rotate_log_file(log_file);
    run_install_logging(log_file);
    g_previous_terminate = std::set_terminate(run_panic_hook);
    if (hooks.install_gdk_log) hooks.install_gdk_log();

    run_log()->info("Rure {} starting (data: {})", kProductVersion, dirs->data_dir.string());
    for (const auto& notice : notices) {
        if (notice) run_log()->warn("{}", *notice);
    }
    switch (presence.kind) {
        case PresenceOutcome::Kind::announced: run_log()->info("rerud presence announced"); break;
        case PresenceOutcome::Kind::held_elsewhere:
            run_log()->warn("another Rure instance holds the rerud presence — handing over");
            break;
        case PresenceOutcome::Kind::no_container:
        case PresenceOutcome::Kind::no_executable:
        case PresenceOutcome::Kind::not_announced:
            run_log()->warn("rerud presence not announced: {}", presence.text);
            break;
    }
    store_presence_outcome(std::move(presence));
    rerud::ai::cli::set_claude_workspace(dirs->data_dir / "claude-workspace");

    webview::AppConfig web = context::webview_config(ctx);
    // The web views' local storage (the folded sidebar, the panel's folded sections, the palette's
    // recent commands, the version whose news were read) lives in the data folder and outlives the
    // run; its folder is the user's alone, as the app's others are (the engine makes its own below
    // it readable).
    web.web_data_directory = dirs->data_dir / "webview";
    (void)core::paths::make_private_dir(*web.web_data_directory);
    auto created = webview::Application::create(web);
    if (!created) {
        run_log()->error("error while building Rure: {}",
                         entry::no_display_message(entry::Environment::process(), created.error()));
        return 1;
    }
    std::unique_ptr<webview::Application> app = std::move(*created);
    webview::Application* app_ptr = app.get();
    // A session bus that goes away leaves the program running on what remains.
    rerud::desktop::keep_process_past_session_bus();
#if RURE_WEBDRIVER_ALLOWED
    // WebKitWebDriver starts the program with "--automation"; only test builds let it drive.
    if (std::find(args.begin(), args.end(), "--automation") != args.end()) {
        app->allow_automation("main");
        run_log()->warn("automation: a WebDriver session may drive this test build");
    }
#endif

    // A later start hands its arguments to this one and ends.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    // A start that found the presence taken ends at the setup step, so it never takes the name
    // later starts are handed to: the start holding the presence may not have reached it yet (a
    // double click on the launcher) and would then hand itself to this one and end with it. It
    // only hands its arguments to the name's holder, when there is one.
    std::unique_ptr<webview::SingleInstance> single;
    bool handed_over = false;
    std::optional<webview::HandOverError> failure;
    if (presence_held_elsewhere) {
        auto handed = webview::SingleInstance::hand_over(identifier, args, cwd);
        if (handed) {
            handed_over = *handed;
        } else {
            failure = std::move(handed.error());
        }
    } else {
        auto acquired = webview::SingleInstance::acquire(
            identifier, args, cwd,
            [app_ptr, &hooks](const std::vector<std::string>& later, const std::string& folder) {
                if (startup_failed()) return;
                if (hooks.on_second_instance) hooks.on_second_instance(*app_ptr, later, folder);
            },
            [] { return later_starts_accepted(); });
        if (acquired) {
            handed_over = (*acquired)->role() == webview::SingleInstance::Role::Secondary;
            single = std::move(*acquired);
        } else {
            failure = std::move(acquired.error());
        }
    }
    if (handed_over) {
        run_log()->info("second instance: arguments handed to the running Rure");
        return 0;
    }
    if (failure && failure->running) {
        run_log()->error("{}", webview::unanswered_start_text(failure->text));
        return 1;
    }
    if (failure) run_log()->warn("single instance: {}", failure->text);

    if (hooks.install_quit) hooks.install_quit(*app);
    const bool probe = hooks.is_probe_build && hooks.is_probe_build();
    if (!probe && context::updater_configured(ctx.config.plugins) && hooks.install_updater) {
        hooks.install_updater(*app);
    } else {
        run_log()->info("in-app updater not enabled (no plugins.updater pubkey/endpoints, or a probe build) — disabled");
    }
    app->on_window_event([&hooks](webview::Window& window, webview::WindowEvent& event) {
        if (hooks.surface_window_event) hooks.surface_window_event(window, event);
        orchestrator::windows::on_window_event(window, event);
    });
    if (hooks.install_commands) hooks.install_commands(*app);
    app->on_exit([](int code) {
        run_log()->debug("shutdown: exit requested (code {})", code);
        run_log()->debug("shutdown: event loop exit");
    });
    // The panel's web process starts now, beside the store and the services, unless this start
    // ends in the setup step (another instance holds the presence) or a WebDriver session is to
    // find the main window first. The page's first command reaches the main loop only after
    // the setup step: it is posted first and runs as one task, and the page needs the loop to
    // serve its documents before it runs.
    if (hooks.prepare_panel && !presence_held_elsewhere && !app->automation_allowed()) hooks.prepare_panel(*app);
    app->post([app_ptr, dirs = *dirs, &hooks] { setup(*app_ptr, dirs, hooks); });
    const int code = app->run();
    rerud::base::log::get("rure_app")->flush();
    return code;
}

}  // namespace rure::app
