// The atomic write, its temporary names and modes, its failure paths, and log rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <rerud/support/files.hpp>

#include "../faults/write_faults.hpp"
#include "scoped_umask.hpp"

namespace rerud::support {
namespace {

namespace fs = std::filesystem;

class AtomicFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rerud-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    static std::string slurp(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST_F(AtomicFiles, ReplacesTheFileWithTheVariantsMode) {
    const fs::path plain = dir_ / "plain.json";
    const fs::path secret = dir_ / "secret.json";
    {
        const testing::ScopedUmask usual_umask(022);
        ASSERT_TRUE(write_atomic(plain, "one").has_value());
        ASSERT_TRUE(write_atomic_private(secret, "two").has_value());
        ASSERT_TRUE(write_atomic(plain, "three").has_value());
    }

    EXPECT_EQ(slurp(plain), "three");
    EXPECT_EQ(slurp(secret), "two");
    EXPECT_EQ(mode_of(plain), 0644u);
    EXPECT_EQ(mode_of(secret), 0600u);
    EXPECT_EQ(names(), (std::vector<std::string>{"plain.json", "secret.json"}));
}

TEST_F(AtomicFiles, PathWithoutFolderWritesIntoTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    auto written = write_atomic_private("window-sizes.json", "{}");
    fs::current_path(before);
    ASSERT_TRUE(written.has_value()) << written.error().text;
    EXPECT_EQ(slurp(dir_ / "window-sizes.json"), "{}");
}

TEST_F(AtomicFiles, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
    // A folder in the target's place cannot be replaced by a file.
    fs::create_directory(dir_ / "sizes.json");
    auto written = write_atomic_private(dir_ / "sizes.json", "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, EISDIR);
    EXPECT_EQ(names(), (std::vector<std::string>{"sizes.json"}));
    EXPECT_TRUE(fs::is_directory(dir_ / "sizes.json"));
}

TEST_F(AtomicFiles, FolderThatIsAFileIsAnError) {
    ASSERT_TRUE(write_atomic(dir_ / "state.json", "old").has_value());
    auto written = write_atomic(dir_ / "state.json" / "inner.json", "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, ENOTDIR);
    EXPECT_EQ(slurp(dir_ / "state.json"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"state.json"}));
}

// Each step of the write refused by the system: the error names the reason, the old content
// stays and no temporary file is left. A folder that will not sync comes after the rename and
// does not fail the write, nor does a file system that has no flush for files at all.
TEST_F(AtomicFiles, ARefusedStepKeepsTheOldContentAndLeavesNoTemporaryFile) {
    using testing::FailingCall;
    const struct {
        const char* name;
        FailingCall call;
        int error;
        bool written;
    } steps[] = {
        {"full disk", FailingCall::write, ENOSPC, false},
        {"file too large", FailingCall::write, EFBIG, false},
        {"flush", FailingCall::fsync, EIO, false},
        {"no flush on this file system", FailingCall::fsync, EINVAL, true},
        {"flush not supported", FailingCall::fsync, EOPNOTSUPP, true},
        {"rename", FailingCall::rename, EROFS, false},
        {"folder flush", FailingCall::fsync_dir, EIO, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(write_atomic(dir_ / "catalog.json", "old").has_value());
        testing::FailingCalls refuse(step.call, dir_, step.error);
        auto written = write_atomic(dir_ / "catalog.json", "new");
        EXPECT_GE(refuse.refused(), 1);
        if (step.written) {
            EXPECT_TRUE(written.has_value());
            EXPECT_EQ(slurp(dir_ / "catalog.json"), "new");
        } else {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error(), IoError::from_errno(step.error));
            EXPECT_EQ(slurp(dir_ / "catalog.json"), "old");
        }
        EXPECT_EQ(names(), (std::vector<std::string>{"catalog.json"}));
    }
}

TEST_F(AtomicFiles, TemporaryNamesAreHiddenAndNeverShared) {
    auto first = create_temp_file(dir_, "sizes.json", 0600);
    auto second = create_temp_file(dir_, "sizes.json", 0600);
    ASSERT_TRUE(first.has_value() && second.has_value());
    ::close(first->fd);
    ::close(second->fd);
    const std::string name = first->path.filename().string();
    const std::string prefix = ".sizes.json." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_NE(first->path, second->path);

    // Writers on several threads to one path: every write lands whole, no temporary stays.
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n) EXPECT_TRUE(write_atomic(dir_ / "shared.json", std::string(100, 'a' + i)));
        });
    for (auto& t : writers) t.join();
    const std::string last = slurp(dir_ / "shared.json");
    EXPECT_EQ(last, std::string(100, last.at(0)));
    fs::remove(first->path);
    fs::remove(second->path);
    EXPECT_EQ(names(), (std::vector<std::string>{"shared.json"}));
}

TEST_F(AtomicFiles, RotatesOnlyAFileLargerThanTheLimit) {
    constexpr std::uint64_t kLimit = 5'242'880;
    const fs::path log = dir_ / "rure.log";
    struct Case {
        std::uint64_t size;
        bool rotated;
    };
    for (const Case c : {Case{kLimit, false}, Case{kLimit + 1, true}}) {
        { std::ofstream(log.string() + ".1") << "older generation"; }
        { std::ofstream(log) << ""; }
        fs::resize_file(log, c.size);
        auto result = rotate_if_larger(log, kLimit);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.rotated) << c.size;
        EXPECT_EQ(fs::exists(log), !c.rotated) << c.size;
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(log.string() + ".1"), c.size);
        }
    }
    auto missing = rotate_if_larger(dir_ / "none.log", 0);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace rerud::support
