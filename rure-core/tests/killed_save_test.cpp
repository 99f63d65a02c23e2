// settings.json and state.json through a writer that is killed part-way or meets a full disk:
// the next start reads the old or the new record, never a half-written file or the defaults.
#include <rure/core/settings.hpp>
#include <rure/core/state.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace core = rure::core;

// What a child that may have been killed left: its exit code (-1 when the kill ended it) and
// the report it wrote to its pipe.
struct ChildEnd {
    int code = -1;
    std::string report;
};

// Forks `body` (given the write end of the report pipe; it returns the child's exit code) with
// every file write capped at `file_limit` bytes when that is set, and kills it after `delay`.
ChildEnd run_child_killed_after(const std::function<int(int)>& body, std::chrono::milliseconds delay,
                                long file_limit = -1) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (file_limit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::_exit(body(fds[1]));
    }
    ::close(fds[1]);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + delay;
    ChildEnd end;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return end;
}

// One of the two JSON files: how to save version `n` of it and which version a read finds
// (0 for the defaults, that is, a file that was not read).
struct JsonFileCase {
    const char* name;
    std::function<bool(const fs::path&, int)> save;
    std::function<int(const fs::path&)> version;
};

const JsonFileCase kJsonFiles[] = {
    {"settings.json",
     [](const fs::path& p, int n) {
         auto s = core::settings::AppSettings::first_run();
         s.toggle_shortcut = "Ctrl+Alt+" + std::to_string(n);
         return core::settings::save_settings(s, p).has_value();
     },
     [](const fs::path& p) {
         const auto s = core::settings::load_settings(p);
         return s.toggle_shortcut.starts_with("Ctrl+Alt+") ? std::stoi(s.toggle_shortcut.substr(9)) : 0;
     }},
    {"state.json",
     [](const fs::path& p, int n) {
         core::settings::PersistedRuntime r;
         r.recent_project_ids = {"project-" + std::to_string(n)};
         for (int i = 0; i < 200; ++i) r.app_project_associations["app-" + std::to_string(i)]["p"] = n;
         return core::settings::save_runtime(r, p).has_value();
     },
     [](const fs::path& p) {
         const auto r = core::settings::load_runtime(p);
         return r.recent_project_ids.empty() ? 0 : std::stoi(r.recent_project_ids.front().substr(8));
     }},
};

void PrintTo(const JsonFileCase& c, std::ostream* out) { *out << c.name; }

class KilledJsonSave : public ::testing::TestWithParam<JsonFileCase> {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "rure-core-killed-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = dir_ / GetParam().name;
        ASSERT_TRUE(GetParam().save(path_, 1));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    fs::path path_;
};

TEST_P(KilledJsonSave, TheNextStartReadsTheLastSavedOrTheNextRecord) {
    std::mt19937 random(1215);
    int saved = 1;
    for (int round = 0; round < 10; ++round) {
        const int from = saved;
        const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 40)(random));
        // Each save that returns is reported with its number, so the parent knows the last one
        // that succeeded.
        const ChildEnd end = run_child_killed_after(
            [&](int fd) {
                for (int n = from + 1;; ++n) {
                    if (!GetParam().save(path_, n)) return 2;
                    const std::string line = std::to_string(n) + "\n";
                    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
                }
            },
            delay);
        ASSERT_EQ(end.code, -1) << "the writer stopped by itself";
        int reported = from;
        std::istringstream lines(end.report);
        for (std::string line; std::getline(lines, line);) reported = std::stoi(line);
        const int found = GetParam().version(path_);
        EXPECT_GE(found, reported) << "a save that reported success was lost (round " << round << ")";
        EXPECT_LE(found, reported + 1) << "round " << round;
        saved = std::max(found, reported);
    }
}

TEST_P(KilledJsonSave, AFullDiskFailsTheSaveAndKeepsTheFile) {
    const int code = run_child_killed_after([&](int) { return GetParam().save(path_, 7) ? 0 : 1; },
                                            std::chrono::seconds(30), 16)
                         .code;
    EXPECT_EQ(code, 1) << "a save that could not be written reported success";
    EXPECT_EQ(GetParam().version(path_), 1);
    // The next save with room succeeds over whatever the failed one left.
    ASSERT_TRUE(GetParam().save(path_, 8));
    EXPECT_EQ(GetParam().version(path_), 8);
}

INSTANTIATE_TEST_SUITE_P(Files, KilledJsonSave, ::testing::ValuesIn(kJsonFiles),
                         [](const auto& info) { return info.param.name[1] == 'e' ? "settings" : "state"; });

}  // namespace
