#include "rure/app/entry.hpp"
#include "rure/app/run.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_env.hpp"

namespace {
using rure::app::entry::Environment;

using rure::app::testing::FakeEnv;

TEST(ProgramEntry, BuildInfoText) {
    EXPECT_EQ(rure::app::entry::build_info_text(), "version=0.19.4\narch=x86_64\nos=linux\n");
}

TEST(ProgramEntry, BuildInfoFlagMatching) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{"rure", "--build-info"}, true},
        {{"rure", "--hidden", "--build-info"}, true},
        {{"--build-info"}, false},  // the program path never counts
        {{"rure", "--BUILD-INFO"}, false},
        {{"rure", "--build-info=1"}, false},
        {{"rure", "--build"}, false},
        {{"rure"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rure::app::entry::wants_build_info(c.args), c.expected) << c.args.back();
    }
}

TEST(ProgramEntry, DisplayBackendChoice) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> backend;  // GDK_BACKEND afterwards
    };
    const std::vector<Case> cases = {
        {{{"WAYLAND_DISPLAY", ""}}, "x11"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, "x11"},
        {{{"XDG_SESSION_TYPE", "wayland"}}, "x11"},
        {{{"XDG_SESSION_TYPE", "Wayland"}}, std::nullopt},
        {{{"XDG_SESSION_TYPE", "x11"}}, std::nullopt},
        {{{"XDG_SESSION_TYPE", "way\xffland"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "wayland"}}, "wayland"},
        {{{"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", ""}}, ""},
        {{{"WAYLAND_DISPLAY", "w"}, {"RERUD_NATIVE_WAYLAND", "0"}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "w"}, {"RERUD_NATIVE_WAYLAND", ""}}, std::nullopt},
        {{{"XDG_SESSION_TYPE", "x11"}, {"RERUD_NATIVE_WAYLAND", "1"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeEnv fake{c.vars, {}};
        EXPECT_FALSE(rure::app::entry::choose_display_backend(fake.env()).has_value());
        auto it = fake.vars.find("GDK_BACKEND");
        std::optional<std::string> got;
        if (it != fake.vars.end()) got = it->second;
        EXPECT_EQ(got, c.backend);
    }
}

TEST(ProgramEntry, NoDisplayOnWaylandSaysXWaylandWasMissing) {
    const std::string reason = "no display: GTK cannot open one (is DISPLAY or WAYLAND_DISPLAY set?)";
    const std::string hint = reason +
                             " — on Wayland Rure's windows open through XWayland (GDK_BACKEND=x11); without "
                             "XWayland, start Rure with GDK_BACKEND unset and RERUD_NATIVE_WAYLAND=1";
    struct Case {
        std::map<std::string, std::string> vars;
        std::string reason;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "x11"}}, reason, hint},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "wayland"}}, reason, reason},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "x11"}, {"RERUD_NATIVE_WAYLAND", "1"}}, reason, reason},
        {{{"DISPLAY", ":0"}, {"GDK_BACKEND", "x11"}}, reason, reason},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "x11"}}, "no worker thread: x", "no worker thread: x"},
    };
    for (const auto& c : cases) {
        FakeEnv fake{c.vars, {}};
        EXPECT_EQ(rure::app::entry::no_display_message(fake.env(), c.reason), c.expected);
    }
}

TEST(ProgramEntry, RefusedEnvironmentChangeNamesVariableAndValue) {
    FakeEnv fake{{{"WAYLAND_DISPLAY", "w"}}, "Invalid argument"};
    const auto failure = rure::app::entry::choose_display_backend(fake.env());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "failed to set environment variable `\"GDK_BACKEND\"` to `\"x11\"`: Invalid argument");
}

TEST(ProgramEntry, WebViewsDrawOnTheCpuWithoutLayersOnlyWhereGlIsSoftware) {
    using Vars = std::map<std::string, std::string>;
    struct Case {
        Vars vars;
        bool gpu_render_node;
        Vars after;  // the two web rendering variables afterwards
    };
    const Vars cpu_alone = {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    const std::vector<Case> cases = {
        {{}, false, cpu_alone},
        {{}, true, {}},
        {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, cpu_alone},
        {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true, cpu_alone},
        {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, {}},
        {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, {}},
        // The user's choices stay, each on its own.
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false,
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}}, false,
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", ""}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}},
        {{{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, false,
         {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}},
    };
    for (const auto& c : cases) {
        FakeEnv fake{c.vars, {}};
        EXPECT_FALSE(rure::app::entry::choose_web_rendering(fake.env(), c.gpu_render_node).has_value());
        Vars after;
        for (const auto& [name, value] : fake.vars) {
            if (name.starts_with("WEBKIT_")) after[name] = value;
        }
        EXPECT_EQ(after, c.after) << "render node " << c.gpu_render_node << ", " << c.vars.size() << " variables";
    }
    FakeEnv refusing{{}, "Invalid argument"};
    EXPECT_EQ(rure::app::entry::choose_web_rendering(refusing.env(), false),
              "failed to set environment variable `\"WEBKIT_SKIA_ENABLE_CPU_RENDERING\"` to `\"1\"`: Invalid argument");
}

TEST(ProgramEntry, TheWebEngineMemoryMonitorIsOffUnlessTheUserChose) {
    using Vars = std::map<std::string, std::string>;
    const std::vector<std::pair<Vars, std::string>> cases = {
        {{}, "1"},
        {{{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "0"}}, "0"},
        {{{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", ""}}, ""},
    };
    for (const auto& [vars, after] : cases) {
        FakeEnv fake{vars, {}};
        EXPECT_FALSE(rure::app::entry::choose_memory_monitor(fake.env()).has_value());
        EXPECT_EQ(fake.vars["WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"], after) << vars.size() << " variables";
    }
    FakeEnv refusing{{}, "Invalid argument"};
    EXPECT_EQ(rure::app::entry::choose_memory_monitor(refusing.env()),
              "failed to set environment variable `\"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR\"` to `\"1\"`: Invalid argument");
}

TEST(ProgramEntry, GpuRenderNodeIsARenderDeviceNotACard) {
    const auto dri = std::filesystem::temp_directory_path() / ("rure-entry-dri-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dri);
    EXPECT_FALSE(rure::app::entry::has_gpu_render_node(dri)) << "empty folder";
    std::ofstream(dri / "card0").put('\0');
    EXPECT_FALSE(rure::app::entry::has_gpu_render_node(dri)) << "a display card alone";
    std::ofstream(dri / "renderD128").put('\0');
    EXPECT_TRUE(rure::app::entry::has_gpu_render_node(dri));
    std::filesystem::remove_all(dri);
    EXPECT_FALSE(rure::app::entry::has_gpu_render_node(dri)) << "no folder";
}

// Runs the real program; returns (exit status, stdout).
std::pair<int, std::string> run_program(std::vector<std::string> args, bool close_stdout) {
    std::array<int, 2> out{};
    if (pipe(out.data()) != 0) return {-1, {}};
    const pid_t pid = fork();
    if (pid == 0) {
        if (close_stdout) {
            close(STDOUT_FILENO);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        std::string program = RURE_PROGRAM;
        argv.push_back(program.data());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    std::array<char, 256> buf{};
    ssize_t n = 0;
    while ((n = read(out[0], buf.data(), buf.size())) > 0) text.append(buf.data(), static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(ProgramEntry, RealProgramPrintsBuildInfo) {
    auto [code, text] = run_program({"--hidden", "--build-info"}, false);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "version=0.19.4\narch=x86_64\nos=linux\n");
}

TEST(ProgramEntry, RealProgramFailsOnClosedStdout) {
    auto [code, text] = run_program({"--build-info"}, true);
    EXPECT_EQ(code, 1);
}
}  // namespace

namespace {

TEST(LogRotation, OnlyAFileLargerThanFiveMebibytesMovesAsideKeepingOneOlderGeneration) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("rure-log-rotation-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "rure.log";
    const std::uintmax_t limit = 5ULL * 1024 * 1024;
    const struct {
        std::uintmax_t size;
        bool moved;
    } cases[] = {{limit, false}, {limit + 1, true}, {0, false}};
    for (const auto& c : cases) {
        fs::remove(dir / "rure.log.1");
        { std::ofstream(dir / "rure.log.1") << "older"; }
        { std::ofstream out(log, std::ios::trunc); }
        fs::resize_file(log, c.size);
        rure::app::rotate_log_file(log);
        EXPECT_EQ(fs::exists(log), !c.moved) << c.size;
        EXPECT_EQ(fs::file_size(dir / "rure.log.1"), c.moved ? c.size : 5u) << c.size;
    }
    fs::remove_all(dir);
}

}  // namespace
