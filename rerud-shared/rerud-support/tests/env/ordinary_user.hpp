// A test's part run as an ordinary user. Folder modes do not bind root, so a test of what a
// folder that refuses its owner does would tell nothing when the tests run as root (as CI
// runs them): there the part runs in a child process that has become the user "nobody". Run
// by an ordinary user, the part runs in the test's own process.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace rerud::support::testing {

// Runs `part` as an ordinary user, with `folder` and everything in it handed to that user
// first and back afterwards. A failed assertion of the child is printed as the test's own and
// fails the test; where no ordinary user can be made or reach `folder`, the test says so and
// skips. Call it last in a test: what follows it runs as the test's own user.
inline void as_ordinary_user(const std::filesystem::path& folder, const std::function<void()>& part) {
    if (::geteuid() != 0) {
        part();
        return;
    }
    constexpr uid_t kNobody = 65534;
    const auto hand_to = [&](uid_t user) {
        (void)::lchown(folder.c_str(), user, user);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            (void)::lchown(it->path().c_str(), user, user);
        }
    };
    hand_to(kNobody);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) ::_exit(4);
        part();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    hand_to(0);
    ASSERT_GT(child, 0) << "no child process for the ordinary user's part";
    ASSERT_TRUE(WIFEXITED(status)) << "the ordinary user's part ended with status " << status;
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no ordinary user could be made";
    if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "the ordinary user cannot reach " << folder;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the ordinary user's part failed (its failures are above)";
}

// The files directly in `folder` with their bytes, by name: what a test compares before and
// after a part that must leave a folder exactly as it was.
inline std::vector<std::pair<std::string, std::string>> folder_files(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        out.emplace_back(e.path().filename().string(),
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace rerud::support::testing
