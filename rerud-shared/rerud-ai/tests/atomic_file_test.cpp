#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>

#include <rerud/ai/atomic_file.hpp>

#include "ai_test_support.hpp"
#include "write_faults.hpp"

namespace rerud::ai {
namespace {

using namespace testing;

std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFileTest, NewFilesArePrivateAndScriptsExecutable) {
    TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir / "offsets.json", "{}", false));
    EXPECT_EQ(read_file(dir / "offsets.json"), "{}");
    EXPECT_EQ(mode_of(dir / "offsets.json"), 0600u);
    ASSERT_TRUE(write_file_atomically(dir / "hook.sh", "#!/bin/sh\n", true));
    EXPECT_EQ(mode_of(dir / "hook.sh"), 0755u);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"hook.sh", "offsets.json"}));
}

TEST(AtomicFileTest, ReplacingKeepsTheModeOfTheFileItReplaces) {
    TempDir dir;
    write_file(dir / "settings.json", "old", 0640);
    ASSERT_TRUE(write_file_atomically(dir / "settings.json", "new", false));
    EXPECT_EQ(read_file(dir / "settings.json"), "new");
    EXPECT_EQ(mode_of(dir / "settings.json"), 0640u);
}

TEST(AtomicFileTest, WritesThroughASymbolicLinkToItsTargetAndKeepsTheLink) {
    TempDir dir;
    write_file(dir / "dotfiles/settings.json", "old", 0600);
    fs::create_directories(dir / "home");
    fs::create_symlink("../dotfiles/settings.json", dir / "home/settings.json");
    ASSERT_TRUE(write_file_atomically(dir / "home/settings.json", "new", false));
    EXPECT_TRUE(fs::is_symlink(dir / "home/settings.json"));
    EXPECT_EQ(read_file(dir / "dotfiles/settings.json"), "new");
    EXPECT_EQ(mode_of(dir / "dotfiles/settings.json"), 0600u);
    EXPECT_EQ(entries_of(dir / "home"), (std::vector<std::string>{"settings.json"}));
    EXPECT_EQ(entries_of(dir / "dotfiles"), (std::vector<std::string>{"settings.json"}));

    // A dangling link gets its target created.
    fs::create_symlink(dir / "dotfiles/new.json", dir / "home/new.json");
    ASSERT_TRUE(write_file_atomically(dir / "home/new.json", "x", false));
    EXPECT_TRUE(fs::is_symlink(dir / "home/new.json"));
    EXPECT_EQ(read_file(dir / "dotfiles/new.json"), "x");
}

TEST(AtomicFileTest, TheTemporaryFileIsAHiddenSiblingNamedAfterTheTarget) {
    TempDir dir;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, dir.path().c_str(), IN_CREATE | IN_MOVED_FROM), 0);
    ASSERT_TRUE(write_file_atomically(dir / "settings.json", "{}", false));
    std::vector<std::string> created;
    alignas(inotify_event) char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (ev->len > 0 && (ev->mask & IN_CREATE)) created.emplace_back(ev->name);
            p += sizeof(inotify_event) + ev->len;
        }
    }
    ::close(fd);
    ASSERT_EQ(created.size(), 1u);
    const std::string& name = created[0];
    const std::string prefix = ".settings.json.";
    ASSERT_EQ(name.size(), prefix.size() + 32 + 4) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", prefix.size()), prefix.size() + 32) << name;
}

TEST(AtomicFileTest, ARenameThatKeepsFailingGivesUpAfterSixAttemptsAndLeavesNoTemporaryFile) {
    TempDir dir;
    // A folder that is not empty cannot be replaced by a file.
    write_file(dir / "target/inside", "x");
    const auto start = std::chrono::steady_clock::now();
    auto written = write_file_atomically(dir / "target", "bytes", false);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().code.value(), 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(95));  // five pauses of 20 ms
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"target"}));
}

// A full disk or a failing flush: the error names the reason, the file keeps its bytes and no
// temporary file is left; the next write goes through.
TEST(AtomicFileTest, ARefusedWriteOrFlushKeepsTheFileAndLeavesNoTemporaryFile) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    const struct {
        const char* name;
        FailingCall call;
        int error;
    } steps[] = {{"full disk", FailingCall::write, ENOSPC}, {"flush", FailingCall::fsync, EIO}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        TempDir dir;
        ASSERT_TRUE(write_file_atomically(dir / "offsets.json", "old", false));
        {
            FailingCalls refuse(step.call, dir.path(), step.error);
            auto written = write_file_atomically(dir / "offsets.json", "new", false);
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code.value(), step.error);
        }
        EXPECT_EQ(read_file(dir / "offsets.json"), "old");
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"offsets.json"}));
        ASSERT_TRUE(write_file_atomically(dir / "offsets.json", "new", false));
        EXPECT_EQ(read_file(dir / "offsets.json"), "new");
    }
}

// A file system that has no flush for files (some shared folders of a virtual machine): the
// tool's file is written all the same.
TEST(AtomicFileTest, AFlushTheFileSystemDoesNotHaveIsNoFailure) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    for (const int error : {EINVAL, ENOSYS, EOPNOTSUPP}) {
        SCOPED_TRACE(error);
        TempDir dir;
        ASSERT_TRUE(write_file_atomically(dir / "offsets.json", "old", false));
        {
            FailingCalls refuse(FailingCall::fsync, dir.path(), error);
            auto written = write_file_atomically(dir / "offsets.json", "new", false);
            EXPECT_GE(refuse.refused(), 1);
            EXPECT_TRUE(written) << written.error().to_string();
        }
        EXPECT_EQ(read_file(dir / "offsets.json"), "new");
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"offsets.json"}));
    }
}

TEST(AtomicFileTest, AGuardedWriteReplacesOnlyWhatTheCallerRead) {
    TempDir dir;
    write_file(dir / "hooks.json", "read", 0600);
    ASSERT_TRUE(write_file_atomically_if(dir / "hooks.json", "one", false, std::string("read")));
    EXPECT_EQ(read_file(dir / "hooks.json"), "one");

    auto refused = write_file_atomically_if(dir / "hooks.json", "two", false, std::string("read"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_changed_meanwhile(refused.error()));
    EXPECT_EQ(read_file(dir / "hooks.json"), "one");

    // Expecting a missing file refuses one that appeared.
    auto appeared = write_file_atomically_if(dir / "hooks.json", "three", false, std::nullopt);
    ASSERT_FALSE(appeared);
    EXPECT_TRUE(is_changed_meanwhile(appeared.error()));
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"hooks.json"}));
}

TEST(AtomicFileTest, AMissingFolderIsAnError) {
    TempDir dir;
    auto written = write_file_atomically(dir / "missing/file.json", "x", false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code.value(), ENOENT);
}

}  // namespace
}  // namespace rerud::ai
