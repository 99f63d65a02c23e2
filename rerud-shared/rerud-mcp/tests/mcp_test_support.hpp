// Shared helpers of the MCP setup and suite-action tests: the AI tool tests' folders, files,
// environment changes and commands, and Python as an independent reader of JSON and TOML.
#pragma once

#include <gtest/gtest.h>

#include <rerud/mcp/setup/host_env.hpp>

#include "../../rerud-ai/tests/ai_test_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace rerud::mcp::testing
