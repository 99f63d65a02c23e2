// The supervisor's watch on the suite's remote folder: what ends its wait and what does not,
// also while the folder does not exist yet and after it went.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <rerud/remote/listener/folder_watch.hpp>

namespace rerud::remote::listener {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        container_ = fs::temp_directory_path() / ("rerud-folder-watch-" + std::to_string(::getpid()));
        fs::remove_all(container_);
        fs::create_directories(container_);
    }
    void TearDown() override { fs::remove_all(container_); }

    // Whether the watch reports a change; a wait that sees none ends after `limit`, which only
    // bounds the wait for a change that must not come.
    bool changed(FolderWatch& watch, Clock::duration limit = 10s) {
        return loop_.run_until_complete(watch.changed(Clock::now() + limit));
    }
    static void touch(const fs::path& file) { std::ofstream(file.string()) << "x"; }

    IoLoop loop_;
    fs::path container_;
    fs::path remote() const { return container_ / "remote"; }
};

TEST_F(FolderWatchTest, AChangeInTheFolderEndsTheWaitAndOneBesideItDoesNot) {
    fs::create_directories(remote());
    FolderWatch watch(loop_, remote());
    ASSERT_TRUE(watch.active());
    touch(remote() / "disabled");
    EXPECT_TRUE(changed(watch));
    EXPECT_FALSE(changed(watch, 50ms)) << "the change was read";
    touch(container_ / "graph.sqlite-journal");
    EXPECT_FALSE(changed(watch, 50ms)) << "a file beside the folder";
    fs::remove(remote() / "disabled");
    EXPECT_TRUE(changed(watch));
    fs::rename(container_ / "graph.sqlite-journal", remote() / "pairings.json");
    EXPECT_TRUE(changed(watch));
}

TEST_F(FolderWatchTest, AFolderThatIsNotThereYetIsWatchedFromAboveAndFollowedOnceItAppears) {
    FolderWatch watch(loop_, remote());
    ASSERT_TRUE(watch.active());
    touch(container_ / "other");
    EXPECT_FALSE(changed(watch, 50ms));
    fs::create_directories(remote());
    EXPECT_TRUE(changed(watch));
    touch(remote() / "disabled");
    EXPECT_TRUE(changed(watch));
    // The folder goes (a change), and comes back (another).
    fs::remove_all(remote());
    EXPECT_TRUE(changed(watch));
    fs::create_directories(remote());
    EXPECT_TRUE(changed(watch));
    EXPECT_TRUE(watch.active());
}

TEST_F(FolderWatchTest, WithoutEvenTheFolderAboveTheWatchIsInactiveAndWaitsOutItsDeadline) {
    FolderWatch watch(loop_, container_ / "missing" / "remote");
    EXPECT_FALSE(watch.active());
    const auto from = Clock::now();
    EXPECT_FALSE(changed(watch, 20ms));
    EXPECT_GE(Clock::now() - from, 20ms);
}

}  // namespace
}  // namespace rerud::remote::listener
