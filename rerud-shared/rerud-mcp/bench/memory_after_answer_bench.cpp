// The memory the rerud-mcp server holds once it has answered: the real program on the bench
// container, initialized, one `list_nodes` of 100,000 time entries (some 30 MB of JSON), then
// its resident set (VmRSS) read while it waits for the next request. Beside it the same program
// after a `tools/list` only, the floor of a server at rest. The counter is what to read; the
// time is the whole session, start to exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <rerud/base/fd_io.hpp>

#include "search_container.hpp"

extern char** environ;

namespace {
namespace memory_after_answer_bench {

// A running rerud-mcp with pipes to its standard input and from its standard output.
class Server {
public:
    explicit Server(const std::filesystem::path& container) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return;
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]);
            ::close(to_child[1]);
            return;
        }
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).starts_with("RERUD_CONTAINER_DIR=")) continue;
            env_texts.emplace_back(*e);
        }
        env_texts.push_back("RERUD_CONTAINER_DIR=" + container.string());
        std::vector<char*> envp;
        for (auto& t : env_texts) envp.push_back(t.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(RERUD_MCP_PROGRAM), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop(); }

    bool started() const { return pid_ > 0; }

    // Sends one request line and reads lines up to the answer carrying `id`; false on an
    // error answer or when the program went away.
    bool call(int id, const std::string& method, const std::string& params) {
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
                                 R"(","params":)" + params + "}\n";
        if (rerud::base::fd_io::write_all(in_, line) != 0) return false;
        const std::string marker = R"("id":)" + std::to_string(id);
        for (;;) {
            std::string answer;
            if (!read_line(answer)) return false;
            if (answer.find(marker) != std::string::npos) return answer.find(R"("error":)") == std::string::npos;
        }
    }

    bool notify(const std::string& method) {
        return rerud::base::fd_io::write_all(in_, R"({"jsonrpc":"2.0","method":")" + method + "\"}\n") == 0;
    }

    // The program's resident set in bytes, 0 when it cannot be read.
    double resident_bytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                double kib = 0;
                status >> kib;
                return kib * 1024.0;
            }
            status.ignore(1 << 16, '\n');
        }
        return 0;
    }

    // Closes its input (the end of the session) and waits for it; true when it exited 0.
    bool stop() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
        if (pid_ <= 0) return false;
        int status = 0;
        const bool waited = ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    bool read_line(std::string& line) {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            char chunk[1 << 16];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// One session: initialize, the call under test, a ping (answered only once the server is done
// with the call's answer), the resident set read, then the session closed.
void session(benchmark::State& state, const std::string& method, const std::string& params) {
    const auto& container = rerud::mcp::bench::search_container();
    ::signal(SIGPIPE, SIG_IGN);
    double resident = 0;
    for (auto _ : state) {
        Server server(container.dir);
        if (!server.started() ||
            !server.call(1, "initialize",
                         R"({"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})") ||
            !server.notify("notifications/initialized") || !server.call(2, method, params) ||
            !server.call(3, "ping", "{}")) {
            state.SkipWithError("the MCP session failed");
            break;
        }
        resident = server.resident_bytes();
        if (resident == 0 || !server.stop()) {
            state.SkipWithError("the MCP server's resident set could not be read, or it did not exit with status 0");
            break;
        }
    }
    state.counters["rss_MB"] = resident / 1e6;
}

void BM_McpMemoryAfterLargeAnswer(benchmark::State& state) {
    session(state, "tools/call",
            R"({"name":"list_nodes","arguments":{"node_type":"timeentry","limit":)" +
                std::to_string(rerud::mcp::bench::kNodesPerProjection) + "}}");
}

void BM_McpMemoryAfterLargeAnswer_Baseline(benchmark::State& state) { session(state, "tools/list", "{}"); }

BENCHMARK(BM_McpMemoryAfterLargeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_McpMemoryAfterLargeAnswer_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace memory_after_answer_bench
}  // namespace
