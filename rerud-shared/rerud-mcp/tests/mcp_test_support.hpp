// Shared helpers of the MCP setup and suite-action tests: the AI tool tests' folders, files,
// environment changes and commands, and Python as an independent reader of JSON and TOML.
#pragma once

#include <gtest/gtest.h>

#include <rerud/mcp/setup/host_env.hpp>

#include "../../rerud-ai/tests/ai_test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rerud/base/fd_io.hpp>

extern char** environ;

namespace rerud::mcp::testing {

namespace fs = std::filesystem;

using rerud::ai::testing::mode_of;
using rerud::ai::testing::read_file;
using rerud::ai::testing::run_command;
using rerud::ai::testing::ScopedEnv;
using rerud::ai::testing::TempDir;
using rerud::ai::testing::write_file;

// The environment of a user whose home folder is `home`, with the usual folders below it.
inline rerud::mcp::setup::HostEnv home_env(const fs::path& home) {
    rerud::mcp::setup::HostEnv env;
    env.home = home;
    env.config_dir = home / ".config";
    env.data_dir = home / ".local" / "share";
    return env;
}

// The standard output of a shell command.
inline std::string run_output(const std::string& command) { return run_command(command).out; }

// Python reads the file with json or tomllib and prints the value of the expression `expr`
// over the parsed document `d` (as JSON); "ERROR" when the file does not parse.
inline std::string python_read(const fs::path& file, bool toml, const std::string& expr) {
    const std::string script = std::string("import json,sys,tomllib\n") +
                               "p=sys.argv[1]\n"
                               "try:\n" +
                               (toml ? "  d=tomllib.load(open(p,'rb'))\n" : "  d=json.load(open(p,encoding='utf-8'))\n") +
                               "except Exception:\n  print('ERROR'); sys.exit(0)\n"
                               "print(json.dumps(" + expr + ", sort_keys=True))\n";
    const fs::path script_file = fs::temp_directory_path() / ("rerud-mcp-py-" + std::to_string(::getpid()) + ".py");
    write_file(script_file, script);
    std::string out = run_output("python3 '" + script_file.string() + "' '" + file.string() + "'");
    fs::remove(script_file);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Runs the program `argv` with its standard input on a pipe in non-blocking mode, as a client may
// hand it over, that stays empty for a moment before `input` arrives and is closed; gives the exit
// status (-1 when it did not exit normally) and everything written to standard output.
inline rerud::ai::testing::CommandResult run_with_late_nonblocking_input(std::vector<std::string> argv,
                                                                         const std::string& input) {
    rerud::ai::testing::CommandResult result;
    int in[2];
    int out[2];
    if (::pipe2(in, O_NONBLOCK | O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the program meets an empty pipe first
        // A program that gave up on its input has closed it: a failure of the test, not its end.
        const auto disposition = ::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(rerud::base::fd_io::write_all(in[1], input), 0) << "the program stopped reading its input";
        ::signal(SIGPIPE, disposition);
    }
    ::close(in[1]);
    EXPECT_EQ(rerud::base::fd_io::read_to_end(out[0], result.out), 0);
    ::close(out[0]);
    int status = -1;
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace rerud::mcp::testing
