// Benchmarks of the web-view layer: serving the largest embedded script, serving the document
// with its policy, and the time from process start to the first paint of a window (measured
// in the web view: two animation frames after the page's module ran), beside its baseline:
// starting /bin/true.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "rure/webview/application.hpp"
#include "rure/webview/asset_server.hpp"
#include "rure/webview/bench/bench_assets.hpp"

extern char** environ;

namespace {

using namespace rure::webview;

const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string largest_script() {
    std::string key;
    std::size_t size = 0;
    for (const auto& e : bench::bench_assets().entries()) {
        if (e.key.ends_with(".js") && e.served_size > size) {
            size = e.served_size;
            key = std::string(e.key);
        }
    }
    return key;
}

void BM_ServeLargestScript(benchmark::State& state) {
    AssetServer server(bench::bench_assets(), kPolicy);
    const std::string key = largest_script();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = server.respond(key);
        bytes = r.body.size();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(key + " (" + std::to_string(bytes) + " bytes)");
}
BENCHMARK(BM_ServeLargestScript)->Unit(benchmark::kMicrosecond);

void BM_ServeDocumentWithPolicy(benchmark::State& state) {
    AssetServer server(bench::bench_assets(), kPolicy);
    for (auto _ : state) benchmark::DoNotOptimize(server.respond("/"));
}
BENCHMARK(BM_ServeDocumentWithPolicy)->Unit(benchmark::kMicrosecond);

// The child process: opens one window and prints the monotonic time of its first paint.
int first_paint_child() {
    AppConfig config;
    config.identifier = "app.ziduve.rure.bench";
    config.assets = &bench::bench_assets();
    config.csp = kPolicy;
    config.access.allow("painted", "bench");
    auto app = Application::create(std::move(config));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 2;
    }
    std::int64_t painted = 0;
    (*app)->add_command("painted", CommandThread::Main, [&](Invocation inv) {
        painted = monotonic_ns();
        inv.resolve();
        (*app)->quit(0);
    });
    g_timeout_add_seconds(60, [](gpointer a) -> gboolean {
        static_cast<Application*>(a)->quit(3);
        return G_SOURCE_REMOVE;
    }, app->get());
    if (std::getenv("WEBVIEW_BENCH_TRACE") != nullptr) {
        (*app)->on_window_event([](Window&, WindowEvent& e) {
            std::fprintf(stderr, "%lld event %d\n", static_cast<long long>(monotonic_ns() / 1000000), static_cast<int>(e.kind));
        });
        std::fprintf(stderr, "%lld created\n", static_cast<long long>(monotonic_ns() / 1000000));
    }
    WindowOptions options;
    options.label = "bench";
    options.url = "index.html?mode=paint";
    options.width = 400;
    options.height = 300;
    if (!(*app)->create_window(options)) return 2;
    const int code = (*app)->run();
    if (code != 0 || painted == 0) return code == 0 ? 4 : code;
    std::printf("%lld\n", static_cast<long long>(painted));
    std::fflush(stdout);
    return 0;
}

// Runs before the benchmark library's main when this process is the child.
const int kChild = [] {
    if (std::getenv("WEBVIEW_BENCH_FIRST_PAINT_CHILD") != nullptr) std::_Exit(first_paint_child());
    return 0;
}();

void BM_ProcessStartToFirstPaint(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        state.SkipWithError("cannot find the benchmark program");
        return;
    }
    self[n] = '\0';
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.emplace_back("WEBVIEW_BENCH_FIRST_PAINT_CHILD=1");
    env_text.emplace_back("NO_AT_BRIDGE=1");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto _ : state) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        char* argv[] = {self, nullptr};
        pid_t pid = 0;
        const std::int64_t started = monotonic_ns();
        const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        if (spawned != 0) {
            close(pipe_fds[0]);
            state.SkipWithError("cannot start the child");
            return;
        }
        std::string out;
        char buf[256];
        ssize_t r;
        while ((r = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
            state.SkipWithError("the child did not paint");
            return;
        }
        const std::int64_t painted = std::stoll(out);
        state.SetIterationTime(static_cast<double>(painted - started) / 1e9);
    }
}
BENCHMARK(BM_ProcessStartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Baseline of the whole-process run: starting /bin/true and waiting for its exit.
void BM_ProcessStartToFirstPaint_Baseline(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        const std::int64_t started = monotonic_ns();
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start /bin/true");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        state.SetIterationTime(static_cast<double>(monotonic_ns() - started) / 1e9);
    }
}
BENCHMARK(BM_ProcessStartToFirstPaint_Baseline)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
