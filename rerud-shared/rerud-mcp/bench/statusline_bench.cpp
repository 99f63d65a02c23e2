// `rerud-mcp statusline` as the coding agent runs it on every refresh: a new process, the status
// JSON on its standard input, the session's live status file read, the segment printed. Beside it
// `/bin/true` started the same way, the floor of any process the agent starts.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.hpp"

extern char** environ;

namespace {
namespace statusline_bench {

struct Fixture {
    rerud::support::testing::TempDir folder{"rerud-mcp-statusline-bench"};
    std::filesystem::path dir = folder.path();
    std::filesystem::path input;

    Fixture() {
        const auto live = dir / "ai-sessions" / "_live";
        std::filesystem::create_directories(live);
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        char updated[32];
        std::strftime(updated, sizeof updated, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::ofstream(live / "3f9c1e2a-bench.json")
            << R"({"sessionId":"3f9c1e2a-bench","project":"Acme / Website","activeMinutes":65,"updatedAt":")"
            << updated << R"(","state":"active"})";
        input = dir / "input.json";
        std::ofstream(input) << R"({"session_id":"3f9c1e2a-bench","transcript_path":"/tmp/t.jsonl",)"
                             << R"("cwd":"/home/u/site","model":{"id":"m","display_name":"M"},"version":"1.0"})";
        ::setenv("RERUD_CONTAINER_DIR", dir.c_str(), 1);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Starts the program with the fixture's input and waits for it; false when it did not exit 0.
bool run_once(char* const argv[]) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, fixture().input.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_process(benchmark::State& state, char* const argv[]) {
    fixture();
    for (auto _ : state) {
        if (!run_once(argv)) {
            state.SkipWithError("the process did not exit with status 0");
            break;
        }
    }
}

void BM_StatuslineProcess(benchmark::State& state) {
    char* argv[] = {const_cast<char*>(RERUD_MCP_PROGRAM), const_cast<char*>("statusline"), nullptr};
    run_process(state, argv);
}

void BM_StatuslineProcess_Baseline(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    run_process(state, argv);
}

BENCHMARK(BM_StatuslineProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatuslineProcess_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace statusline_bench
}  // namespace
