// `rerud-mcp agent-hook-emit` as the hook script runs it: a whole process started, one event
// appended to its session file in a temporary container, the process waited for. Beside it the
// same start and wait of /bin/true.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {
namespace agent_hook_emit_bench {

int run_process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_AgentHookEmit(benchmark::State& state) {
    char pattern[] = "/tmp/rerud-mcp-hook-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("RERUD_CONTAINER_DIR", dir, 1);
    const std::vector<std::string> args = {RERUD_MCP_PROGRAM, "agent-hook-emit", "claude", "activity",
                                           "0b6f3c2e-bench",  "/home/user/work/site", "Acme / Website",
                                           "/home/user/.claude/projects/site/0b6f3c2e-bench.jsonl"};
    for (auto _ : state) {
        if (run_process(args) != 0) {
            state.SkipWithError("agent-hook-emit failed");
            break;
        }
    }
    ::unsetenv("RERUD_CONTAINER_DIR");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AgentHookEmit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgentHookEmit_Baseline(benchmark::State& state) {
    const std::vector<std::string> args = {"/bin/true"};
    for (auto _ : state) {
        if (run_process(args) != 0) {
            state.SkipWithError("/bin/true failed");
            break;
        }
    }
}
BENCHMARK(BM_AgentHookEmit_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace agent_hook_emit_bench
}  // namespace
