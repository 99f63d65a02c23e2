#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

#include <rerud/mcp/setup/runtime.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::setup {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(RuntimeVersionTest, ThreeNumbersAndNothingElse) {
    const std::pair<const char*, std::optional<RuntimeVersion>> rows[] = {
        {"1.8.1", RuntimeVersion{1, 8, 1}},
        {"+1.+8.+1", RuntimeVersion{1, 8, 1}},
        {"18446744073709551615.0.0", RuntimeVersion{UINT64_MAX, 0, 0}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.8", std::nullopt},
        {"1.8.1.2", std::nullopt},
        {"v1.8.1", std::nullopt},
        {"1.8.1-beta", std::nullopt},
        {" 1.8.1", std::nullopt},
        {"++1.8.1", std::nullopt},
        {"1..1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(parse_runtime_version(text), expected) << text;
    EXPECT_LT(*parse_runtime_version("1.9.9"), *parse_runtime_version("1.10.0"));
}

class RuntimeTest : public ::testing::Test {
protected:
    RuntimeTest() { write_file(shipped, "#!/bin/sh\necho shipped\n", 0755); }
    fs::path runtime() const { return dir / "container" / "runtime"; }
    fs::path program() const { return runtime() / "rerud-mcp"; }
    fs::path version_file() const { return runtime() / "rerud-mcp.version"; }
    // An earlier install: version 1.0.0 and its program.
    void place_old_runtime() const {
        fs::create_directories(runtime());
        write_file(version_file(), "1.0.0\n", 0600);
        write_file(program(), "old", 0700);
    }
    SetupResult<RuntimeOutcome> install(std::string_view version = "1.8.1") {
        return install_runtime(RuntimeDir::of_container(dir / "container"), shipped, version);
    }

    TempDir dir;
    const fs::path shipped = dir / "app" / "rerud-mcp";
};

TEST_F(RuntimeTest, FreshInstallIsPrivateToTheUser) {
    auto outcome = install();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, RuntimeOutcome::Installed);
    EXPECT_EQ(read_file(program()), "#!/bin/sh\necho shipped\n");
    EXPECT_EQ(read_file(version_file()), "1.8.1\n");
    EXPECT_EQ(mode_of(runtime()), 0700u);
    EXPECT_EQ(mode_of(program()), 0700u);
    EXPECT_EQ(mode_of(version_file()), 0600u);
    EXPECT_EQ(mode_of(runtime() / ".lock"), 0600u);
    EXPECT_EQ(mode_of(runtime() / "runtime.oslock"), 0600u);
    EXPECT_EQ(testing::run_output("'" + program().string() + "'"), "shipped\n");
}

TEST_F(RuntimeTest, TheVersionFileDecides) {
    struct Row {
        std::optional<std::string> version_text;
        bool program_present;
        const char* shipped_version;
        RuntimeOutcome outcome;
    };
    const Row rows[] = {
        {"1.8.1\n", true, "1.8.1", RuntimeOutcome::Unchanged},
        {"  1.8.1  \n", true, "1.8.1", RuntimeOutcome::Unchanged},
        {"1.9.0\n", true, "1.8.1", RuntimeOutcome::KeptNewerRuntime},
        {"1.10.0\n", true, "1.9.9", RuntimeOutcome::KeptNewerRuntime},
        // A newer version file without its program: the program is installed.
        {"1.9.0\n", false, "1.8.1", RuntimeOutcome::Installed},
        {"1.8.1\n", false, "1.8.1", RuntimeOutcome::Installed},
        {"1.8.0\n", true, "1.8.1", RuntimeOutcome::Installed},
        {"1.8\n", true, "1.8.1", RuntimeOutcome::Installed},
        {"v1.8.1\n", true, "1.8.1", RuntimeOutcome::Installed},
        {"", true, "1.8.1", RuntimeOutcome::Installed},
        {std::nullopt, true, "1.8.1", RuntimeOutcome::Installed},
    };
    for (const auto& row : rows) {
        fs::remove_all(runtime());
        fs::create_directories(runtime());
        if (row.version_text) write_file(version_file(), *row.version_text, 0600);
        if (row.program_present) write_file(program(), "old", 0700);
        auto outcome = install(row.shipped_version);
        const std::string label = row.version_text.value_or("(none)") + (row.program_present ? " with program" : "");
        ASSERT_TRUE(outcome) << label;
        EXPECT_EQ(*outcome, row.outcome) << label;
        if (row.outcome == RuntimeOutcome::Installed) {
            EXPECT_EQ(read_file(program()), read_file(shipped)) << label;
            EXPECT_EQ(read_file(version_file()), std::string(row.shipped_version) + "\n") << label;
        } else {
            EXPECT_EQ(read_file(version_file()), *row.version_text) << label;
            EXPECT_EQ(read_file(program()), "old") << label;
        }
    }
}

TEST_F(RuntimeTest, LeftoversAreCleanedOnlyByACopy) {
    fs::create_directories(runtime());
    const char* leftovers[] = {"rerud-mcp.0123.tmp", "rerud-mcp.version.x.tmp", "rerud-mcp.old"};
    for (const char* name : leftovers) write_file(runtime() / name, "x");
    fs::create_directories(runtime() / "rerud-mcp.dir.tmp" / "inner");
    write_file(runtime() / "notes.tmp", "keep");
    write_file(version_file(), "1.8.1\n", 0600);
    write_file(program(), "old", 0700);
    ASSERT_EQ(install().value(), RuntimeOutcome::Unchanged);
    for (const char* name : leftovers) EXPECT_TRUE(fs::exists(runtime() / name)) << name;

    ASSERT_EQ(install("1.8.2").value(), RuntimeOutcome::Installed);
    for (const char* name : leftovers) EXPECT_FALSE(fs::exists(runtime() / name)) << name;
    EXPECT_FALSE(fs::exists(runtime() / "rerud-mcp.dir.tmp"));
    EXPECT_TRUE(fs::exists(runtime() / "notes.tmp"));
    EXPECT_EQ(read_file(version_file()), "1.8.2\n");
}

TEST_F(RuntimeTest, ShippedProgramAndVersionAreCheckedFirst) {
    auto invalid = install("1.8");
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().is(McpSetupError::Kind::InvalidRuntimeVersion));
    fs::remove(shipped);
    fs::create_directories(shipped);
    auto folder = install();
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().is(McpSetupError::Kind::NotBundled));
    fs::remove(shipped);
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(McpSetupError::Kind::NotBundled));
    EXPECT_FALSE(fs::exists(runtime()));

    // A link to the shipped program installs the file's contents.
    write_file(dir / "app" / "real-rerud-mcp", "real", 0755);
    fs::create_symlink(dir / "app" / "real-rerud-mcp", shipped);
    ASSERT_EQ(install().value(), RuntimeOutcome::Installed);
    EXPECT_FALSE(fs::is_symlink(program()));
    EXPECT_EQ(read_file(program()), "real");
}

TEST_F(RuntimeTest, AFolderThatCannotBeCreatedIsIo) {
    write_file(dir / "container", "a file where the container belongs");
    auto outcome = install();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(McpSetupError::Kind::Io));
}

// The install in a child process whose files may grow to `limit` bytes, as a full disk allows;
// the child's answer is the outcome's name or the error's text.
std::string install_with_file_limit(const fs::path& container, const fs::path& shipped, rlim_t limit) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit files{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &files);
        const auto outcome = install_runtime(RuntimeDir::of_container(container), shipped, "1.8.1");
        const std::string answer = outcome ? runtime_outcome_name(*outcome) : outcome.error().to_string();
        (void)!::write(pipe_fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

TEST_F(RuntimeTest, AFullDiskFailsTheInstallWithItsReasonAndTheNextInstallCompletesIt) {
    struct Row {
        const char* label;
        std::string shipped_bytes;
        const char* program_after;  // the program the failed install leaves
    };
    // Files may grow to 4 bytes: a large program does not fit, a 3-byte one does, and then its
    // version text ("1.8.1" and a line feed) does not.
    const Row rows[] = {
        {"the program does not fit", std::string(200000, 'x'), "old"},
        {"the version text does not fit", "abc", "abc"},
    };
    for (const auto& row : rows) {
        fs::remove_all(runtime());
        fs::create_directories(runtime());
        write_file(version_file(), "1.0.0\n", 0600);
        write_file(program(), "old", 0700);
        write_file(shipped, row.shipped_bytes, 0755);
        EXPECT_EQ(install_with_file_limit(dir / "container", shipped, 4), "Couldn't add the server: File too large")
            << row.label;
        EXPECT_EQ(read_file(program()), row.program_after) << row.label;
        EXPECT_EQ(read_file(version_file()), "1.0.0\n") << row.label;

        ASSERT_EQ(install().value(), RuntimeOutcome::Installed) << row.label;
        EXPECT_EQ(read_file(program()), row.shipped_bytes) << row.label;
        EXPECT_EQ(read_file(version_file()), "1.8.1\n") << row.label;
        for (const auto& entry : fs::directory_iterator(runtime())) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << row.label << ": " << entry.path();
        }
    }
}

// Another process holding `lock` for `seconds`, as flock and its sleep in a session of their
// own; the answer is the session's id, once the lock is held.
pid_t hold_lock(const fs::path& lock, int seconds) {
    const std::string holder =
        "setsid flock -x '" + lock.string() + "' sleep " + std::to_string(seconds) + " >/dev/null 2>&1 & echo $!";
    const pid_t flock_pid = static_cast<pid_t>(std::stol(testing::run_output(holder)));
    for (int i = 0; i < 200 && testing::run_output("flock -n -x '" + lock.string() + "' true && echo free") == "free\n";
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return flock_pid;
}

TEST_F(RuntimeTest, AHeldLockFailsTheInstallAfterItsTimeout) {
    place_old_runtime();
    const pid_t flock_pid = hold_lock(runtime() / ".lock", 11);
    ASSERT_GT(flock_pid, 0);
    const auto start = std::chrono::steady_clock::now();
    auto outcome = install();
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(McpSetupError::Kind::LockFailed));
    EXPECT_EQ(outcome.error().to_string(), "could not lock the MCP runtime directory");
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_EQ(read_file(program()), "old");
    EXPECT_EQ(read_file(version_file()), "1.0.0\n");
    ::kill(-flock_pid, SIGTERM);  // flock and its sleep
}

// The second lock guards the install as the first does: a holder of either keeps the program.
TEST_F(RuntimeTest, TheSecondLockHeldFailsTheInstallToo) {
    place_old_runtime();
    const pid_t flock_pid = hold_lock(runtime() / "runtime.oslock", 30);
    ASSERT_GT(flock_pid, 0);
    RuntimeDir quick = RuntimeDir::of_container(dir / "container");
    quick.lock_timeout = std::chrono::milliseconds(200);
    auto outcome = install_runtime(quick, shipped, "1.8.1");
    ::kill(-flock_pid, SIGTERM);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().is(McpSetupError::Kind::LockFailed));
    EXPECT_EQ(read_file(program()), "old");
    EXPECT_EQ(read_file(version_file()), "1.0.0\n");
}

}  // namespace
}  // namespace rerud::mcp::setup
