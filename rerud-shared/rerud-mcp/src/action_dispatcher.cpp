#include <rerud/mcp/action_dispatcher.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <rerud/base/log.hpp>
#include <rerud/base/thread_name.hpp>
#include <rerud/graph/action_definitions.hpp>
#include <rerud/graph/action_queue.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/read_stop.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/uuid.hpp>

#include "path_inside.hpp"

extern char** environ;

namespace rerud::mcp::action_dispatcher {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::base::unexpected;
using rerud::graph::GraphError;
using rerud::graph::IoError;
using rerud::graph::Result;
using rerud::graph::SuiteApp;

namespace {

std::shared_ptr<spdlog::logger> dispatcher_log() { return rerud::base::log::get("rerud_mcp::action_dispatcher"); }

// Variables a started app must not inherit from this process: loader, toolkit, Python and
// bundle settings that belong to this program's own packaging.
constexpr std::array<const char*, 17> kDispatcherDroppedVariables = {
    "LD_LIBRARY_PATH",      "LD_PRELOAD",         "GTK_PATH",       "GTK_EXE_PREFIX", "GTK_IM_MODULE_FILE",
    "GIO_MODULE_DIR",       "GIO_EXTRA_MODULES",  "GDK_PIXBUF_MODULE_FILE", "GDK_PIXBUF_MODULEDIR",
    "GSETTINGS_SCHEMA_DIR", "LOCPATH",            "PYTHONHOME",     "ELECTRON_RUN_AS_NODE", "APPDIR",
    "APPIMAGE",             "ARGV0",              "OWD"};

IoError invalid_input(const char* text) { return IoError::custom(EINVAL, text); }

bool is_final_state(std::string_view state) { return state == "done" || state == "failed"; }

// Waits for the child to end and collects its status, so that it leaves no zombie.
void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> launch_environment(const fs::path& container, bool default_container) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        if (name == "RERUD_CONTAINER_DIR") continue;
        if (std::find(kDispatcherDroppedVariables.begin(), kDispatcherDroppedVariables.end(), name) !=
            kDispatcherDroppedVariables.end()) {
            continue;
        }
        env.emplace_back(text);
    }
    if (!default_container) env.push_back("RERUD_CONTAINER_DIR=" + container.string());
    return env;
}

json dispatcher_result(const std::optional<std::string>& text) {
    if (!text) return json::object();
    json value = json::parse(*text, nullptr, false);
    if (value.is_discarded()) return json(*text);
    return value;
}

InvokeOutcome outcome_of(InvokeOutcome::Kind kind) {
    InvokeOutcome outcome;
    outcome.kind = kind;
    return outcome;
}

Result<std::string> enqueue(const fs::path& container, const rerud::graph::RegisteredAction& action,
                            std::string_view params_json, bool confirm_in_app) {
    auto store = rerud::graph::CoreStore::open(container);
    if (!store) return rerud::graph::fail(store.error());
    if (!confirm_in_app) return store->enqueue_action(action.actionId, params_json);
    const std::string id = rerud::graph::new_uuid_string();
    const std::string now = rerud::graph::db::format_time(rerud::graph::graph_now());
    RERUD_TRY(store->write_transaction(rerud::graph::kGraphWriteDeadline,
                                       [&](rerud::sqlite::Connection& conn) -> rerud::graph::VoidResult {
                                           RERUD_TRY(rerud::graph::core_store::insert_queued_action(
                                               conn, id, action.actionId, params_json, now));
                                           RERUD_TRY(conn.execute("UPDATE action_queue SET state = ?1 WHERE id = ?2",
                                                                  rerud::graph::action_queue::kPendingConfirm, id));
                                           return {};
                                       }));
    return id;
}

void wake_app(const fs::path& container, SuiteApp app, bool default_container) {
    using rerud::graph::AppRegistry;
    const std::string name(rerud::graph::suite_app_name(app));
    if (app == SuiteApp::core || AppRegistry::is_running(container, app)) return;
    const auto registration = AppRegistry::read(container, app);
    if (!registration) {
        dispatcher_log()->debug("action for {}: app not registered in the container; relying on the change bus", name);
        return;
    }
    const std::string& program = registration->executable;
    if (auto checked = check_registered_program(container, app, program); !checked) {
        dispatcher_log()->warn("not starting {} ({}): {}", name, program, checked.error().to_string());
        return;
    }
    auto claim = AppRegistry::claim_launch(container, app, kLaunchWindow);
    if (!claim) {
        dispatcher_log()->warn("could not claim the launch of {}: {}", name, claim.error().to_string());
        return;
    }
    if (!*claim) return;
    if (auto launched = launch_in_background(program, container, default_container); !launched) {
        AppRegistry::clear_launching(container, app);
        dispatcher_log()->warn("could not start {} ({}): {}", name, program, launched.error().to_string());
    }
}

}  // namespace

std::optional<std::string> missing_required_param(std::string_view params_json, std::string_view schema_json) {
    const json schema = json::parse(schema_json, nullptr, false);
    if (!schema.is_object()) return std::nullopt;
    const auto required = schema.find("required");
    if (required == schema.end() || !required->is_array()) return std::nullopt;
    const json params = rerud::graph::parse_json_object_or_empty(params_json);
    for (const auto& name : *required) {
        if (name.is_string() && !params.contains(name.get<std::string>())) return name.get<std::string>();
    }
    return std::nullopt;
}

IoResult check_registered_program(const fs::path& container, SuiteApp app, const std::string& program) {
    if (program.empty() || program.front() != '/') return unexpected(invalid_input("registered executable is not absolute"));
    const fs::path path(program);
    std::string name = rerud::graph::text::to_lower_unicode(rerud::graph::text::to_utf8_lossy(path.filename().string()));
    for (std::size_t at = name.find("\u00f8"); at != std::string::npos; at = name.find("\u00f8", at)) {
        name.replace(at, 2, "o");
    }
    const std::string_view prefix = rerud::graph::suite_app_name(app);
    if (app == SuiteApp::core || name == "." || name == ".." || !std::string_view(name).starts_with(prefix)) {
        return unexpected(invalid_input("registered executable is not named like the app"));
    }
    std::error_code ec;
    const fs::path real_program = fs::weakly_canonical(path, ec);
    const fs::path real_container = fs::weakly_canonical(container, ec);
    if (detail::lies_inside(path, container) || (!real_program.empty() && !real_container.empty() &&
                                                  detail::lies_inside(real_program, real_container))) {
        return unexpected(invalid_input("registered executable lies inside the shared container"));
    }
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return unexpected(invalid_input("registered executable does not exist"));
        return unexpected(IoError::from_errno(errno));
    }
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || rerud::graph::AppRegistry::writable_by_others(st)) {
        return unexpected(invalid_input("registered executable is writable by other users"));
    }
    const fs::path registration = rerud::graph::AppRegistry::registration_path(container, app);
    struct stat reg {};
    if (::stat(registration.c_str(), &reg) != 0) return unexpected(IoError::from_errno(errno));
    if (reg.st_uid != ::geteuid() || rerud::graph::AppRegistry::writable_by_others(reg)) {
        return unexpected(invalid_input("app registration is writable by other users"));
    }
    return {};
}

IoResult launch_in_background(const std::string& program, const fs::path& container, bool default_container) {
    if (program.empty() || program.front() != '/') return unexpected(invalid_input("registered executable is not absolute"));
    const std::vector<std::string> env_text = launch_environment(container, default_container);
    std::vector<char*> envp;
    for (const auto& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string arg0 = program;
    std::string arg1 = "--background";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    const std::string folder = fs::path(program).parent_path().string();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(IoError::from_errno(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return unexpected(IoError::from_errno(err));
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // rerud-mcp ignores SIGPIPE for its own streams; the started app gets the default back.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &default_action, nullptr);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execve(program.c_str(), argv, envp.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        reap(pid);
        return unexpected(IoError::from_errno(child_error));
    }
    try {
        std::thread([pid]() {
            (void)rerud::base::name_current_thread("rerud-wake-reaper");
            reap(pid);
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to wait for it (the system's thread limit): the program just started is
        // stopped and reaped here, so that it is neither left behind as a zombie nor running
        // unclaimed; the start counts as failed and a later dispatch tries again.
        ::kill(pid, SIGKILL);
        reap(pid);
        return unexpected(
            IoError::custom(e.code().value(), "stopped again, no thread could wait for it: " + e.code().message()));
    }
    return {};
}

void wait_for_outcome(const fs::path& container, std::string_view queue_id, std::chrono::nanoseconds wait) {
    struct Signal {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::uint64_t count = 0;
    };
    // A caller that ended its reads of the graph (the app at its quit) waits no longer.
    const std::stop_token stop = rerud::graph::read_stop::current();
    auto signal = std::make_shared<Signal>();
    const auto& timings = rerud::graph::change_bus_timings::kActionOutcomeWait;
    auto subscription = rerud::graph::ChangeBus(container).subscribe(timings.poll, timings.quiet, std::nullopt, [signal]() {
        std::lock_guard lock(signal->mutex);
        ++signal->count;
        signal->changed.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::uint64_t seen = 0;
    while (!stop.stop_requested()) {
        auto reader = rerud::graph::GraphReader::open_core(container);
        auto row = rerud::graph::core_store::queued_action(reader, queue_id);
        if (row && *row && is_final_state((*row)->stateText)) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto pause = std::min<std::chrono::nanoseconds>(deadline - now, kOutcomePoll);
        std::unique_lock lock(signal->mutex);
        signal->changed.wait_for(lock, stop, pause, [&]() { return signal->count != seen; });
        seen = signal->count;
    }
    subscription.stop();
}

Result<std::string> dispatch(const fs::path& container, const rerud::graph::RegisteredAction& action,
                             std::string_view params_json, const DispatchOptions& options) {
    auto id = enqueue(container, action, params_json, options.confirmInApp);
    if (!id) return id;
    wake_app(container, action.app, rerud::graph::RerudContainer::is_default_dir(container));
    rerud::graph::ChangeBus(container).post();
    wait_for_outcome(container, *id, options.wait);
    return id;
}

Result<InvokeOutcome> invoke(const fs::path& container, SuiteApp requesting, std::string_view action_id,
                             std::string_view params_json, std::chrono::nanoseconds wait) {
    using Kind = InvokeOutcome::Kind;
    std::optional<rerud::graph::RegisteredAction> action;
    {
        auto reader = rerud::graph::GraphReader::open_core(container);
        auto actions = rerud::graph::core_store::registered_actions(reader, std::nullopt);
        if (!actions) return rerud::graph::fail(actions.error());
        for (auto& candidate : *actions) {
            if (candidate.actionId == action_id) {
                action = std::move(candidate);
                break;
            }
        }
    }
    if (!action) return outcome_of(Kind::UnknownAction);
    if (action->app == requesting || !rerud::graph::read_display_hints(action->dispatchJSON).safe) {
        return outcome_of(Kind::NotOffered);
    }
    auto params = rerud::graph::parse_json_object(params_json);
    if (!params) {
        InvokeOutcome outcome = outcome_of(Kind::InvalidParams);
        outcome.message = "params must be a JSON object";
        return outcome;
    }
    if (auto missing = missing_required_param(params_json, action->paramSchemaJSON)) {
        InvokeOutcome outcome = outcome_of(Kind::InvalidParams);
        outcome.message = "missing required param '" + *missing + "'";
        return outcome;
    }
    if (!rerud::graph::is_app_installed(container, action->app)) {
        InvokeOutcome outcome = outcome_of(Kind::NotInstalled);
        outcome.app = action->app;
        return outcome;
    }
    std::string sent(params_json);
    const json defaults = rerud::graph::read_palette_params(action->dispatchJSON);
    if (defaults.is_object() && !defaults.empty()) {
        rerud::graph::merge_missing_params(*params, defaults);
        sent = rerud::graph::to_sorted_json_string(*params, 0);
    }
    auto id = dispatch(container, *action, sent, DispatchOptions{.confirmInApp = false, .wait = wait});
    if (!id) return rerud::graph::fail(id.error());

    auto reader = rerud::graph::GraphReader::open_core(container);
    auto row = rerud::graph::core_store::queued_action(reader, *id);
    if (!row) return rerud::graph::fail(row.error());
    InvokeOutcome outcome = outcome_of(Kind::Queued);
    outcome.queueId = *id;
    if (*row && (*row)->stateText == "done") {
        outcome.kind = Kind::Done;
        outcome.result = dispatcher_result((*row)->resultJSON);
    } else if (*row && (*row)->stateText == "failed") {
        outcome.kind = Kind::Failed;
        outcome.message = (*row)->errorText.value_or("action failed");
    }
    return outcome;
}

}  // namespace rerud::mcp::action_dispatcher
