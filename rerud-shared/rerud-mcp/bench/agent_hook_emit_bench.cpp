// `rerud-mcp agent-hook-emit` as the hook script runs it, and a whole hook event (the hook script
// under /bin/sh with the payload on its standard input) with and without the installed runtime:
// each a whole process started, one event appended to its session file in a temporary
// container, the process waited for. Beside them the same start and wait of /bin/true.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <rerud/ai/hook_script.hpp>

#include "temp_dir.hpp"

extern char** environ;

namespace {
namespace agent_hook_emit_bench {

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
    out.push_back(nullptr);
    return out;
}

// The exit status; `input` (a file) on standard input and `env` as the environment when given.
int run_process(const std::vector<std::string>& args, const std::string& input = {},
                const std::vector<std::string>& env = {}) {
    auto argv = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_AgentHookEmit(benchmark::State& state) {
    const rerud::support::testing::TempDir folder{"rerud-mcp-hook-bench"};
    ::setenv("RERUD_CONTAINER_DIR", folder.path().c_str(), 1);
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
}
BENCHMARK(BM_AgentHookEmit)->Unit(benchmark::kMillisecond)->UseRealTime();

// One hook event of a Claude Code session as the tool runs it: the default container in a
// temporary home, the project's .rure marker two folders up, python3 from the system.
void agent_hook_event(benchmark::State& state, bool runtime_installed) {
    const rerud::support::testing::TempDir folder{"rerud-mcp-hook-event-bench"};
    const std::filesystem::path& dir = folder.path();
    std::filesystem::create_directories(dir / "work/site/src");
    std::ofstream(dir / "work/site/.rure") << "Acme / Website\n";
    std::ofstream(dir / "payload.json") << R"({"session_id":"0b6f3c2e-bench","cwd":")" << (dir / "work/site/src").string()
                                        << R"(","transcript_path":"/home/user/.claude/projects/site/0b6f3c2e.jsonl","hook_event_name":"PostToolUse"})";
    std::ofstream(dir / "rure-agent-hook.sh") << rerud::ai::hook_script_text();
    if (runtime_installed) {
        std::filesystem::create_directories(dir / "data/rerud/runtime");
        std::filesystem::create_symlink(RERUD_MCP_PROGRAM, dir / "data/rerud/runtime/rerud-mcp");
    }
    const std::vector<std::string> args = {"/bin/sh", (dir / "rure-agent-hook.sh").string(), "--tool", "claude",
                                           "activity"};
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
                                          "XDG_DATA_HOME=" + (dir / "data").string(), "PWD=" + dir.string()};
    for (auto _ : state) {
        if (run_process(args, (dir / "payload.json").string(), env) != 0) {
            state.SkipWithError("the hook script failed");
            break;
        }
    }
    if (!std::filesystem::exists(dir / "data/rerud/ai-sessions/claude-0b6f3c2e-bench.jsonl")) {
        state.SkipWithError("the hook script wrote no event");
    }
}

void BM_AgentHookEvent(benchmark::State& state) { agent_hook_event(state, true); }
BENCHMARK(BM_AgentHookEvent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgentHookEventWithoutRuntime(benchmark::State& state) { agent_hook_event(state, false); }
BENCHMARK(BM_AgentHookEventWithoutRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_AgentHookEvent_Baseline(benchmark::State& state) { BM_AgentHookEmit_Baseline(state); }
BENCHMARK(BM_AgentHookEvent_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AgentHookEventWithoutRuntime_Baseline(benchmark::State& state) { BM_AgentHookEmit_Baseline(state); }
BENCHMARK(BM_AgentHookEventWithoutRuntime_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace agent_hook_emit_bench
}  // namespace
