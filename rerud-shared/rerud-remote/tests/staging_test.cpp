// The staging folder: chunk writes in place, flushing and hashing, the reservation arithmetic,
// eviction and pruning by age, and the private, link-refusing file handling.
#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/remote/desktop/staging.hpp>

#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace rerud::remote::desktop {
namespace {

namespace fs = std::filesystem;
using testing_support::id_of;
using testing_support::TempDir;

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override { staging_ = std::move(Staging::create(dir_.path() / "companion" / "staging").value()); }

    Staging& staging() { return *staging_; }
    // A file in the staging folder of `size` bytes (sparse) last modified `age` ago.
    void leftover(const std::string& name, std::uint64_t size, std::chrono::seconds age) {
        const fs::path p = staging_->folder() / name;
        { std::ofstream(p.string()); }
        fs::resize_file(p, size);
        age_file(p, age);
    }
    void age_file(const fs::path& p, std::chrono::seconds age) { touch_at(p, std::chrono::system_clock::now() - age); }
    void touch_at(const fs::path& p, std::chrono::system_clock::time_point when) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    bool exists(const std::string& name) { return fs::exists(fs::symlink_status(staging_->folder() / name)); }
    std::string part(std::uint8_t n) { return id_of(n).to_string() + ".part"; }

    TempDir dir_;
    std::unique_ptr<Staging> staging_;
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(StagingTest, ChunksAreWrittenInPlaceCuttingTheFileAtTheirOffset) {
    const Uuid item = id_of(1);
    EXPECT_EQ(staging().path(item), staging().folder() / "01010101-0101-0101-0101-010101010101.part");
    EXPECT_EQ(mode_of(staging().folder()), 0700u);
    ASSERT_TRUE(staging().write_at(item, 0, std::vector<std::uint8_t>(100000, 1)));
    EXPECT_EQ(mode_of(staging().path(item)), 0600u);
    ASSERT_TRUE(staging().write_at(item, 0, std::vector<std::uint8_t>(32768, 2)));
    EXPECT_EQ(staging().staged_size(item), 32768u);
    ASSERT_TRUE(staging().write_at(item, 98304, std::vector<std::uint8_t>(1696, 3)));
    EXPECT_EQ(staging().staged_size(item), 100000u);
    std::ifstream in(staging().path(item), std::ios::binary);
    std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content[32767], 2);
    EXPECT_EQ(content[32768], 0);  // the gap is zeros
    EXPECT_EQ(content[98304], 3);

    const Uuid empty = id_of(2);
    ASSERT_TRUE(staging().write_at(empty, 0, {}));
    EXPECT_EQ(staging().staged_size(empty), 0u);
    EXPECT_TRUE(exists(part(2)));
    ASSERT_TRUE(staging().sync(empty));
    EXPECT_EQ(staging().sha256_hex(empty).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    EXPECT_FALSE(staging().sync(id_of(3)));
    EXPECT_FALSE(exists(part(3)));
    EXPECT_FALSE(staging().sha256_hex(id_of(3)));
    staging().remove(item);
    EXPECT_EQ(staging().staged_size(item), 0u);
}

TEST_F(StagingTest, LinksAndOtherFilesAtAnItemsPathAreRefused) {
    const fs::path outside = dir_.path() / "outside";
    { std::ofstream(outside.string()) << "secret"; }
    fs::create_symlink(outside, staging().path(id_of(1)));
    EXPECT_EQ(staging().staged_size(id_of(1)), 0u);
    EXPECT_FALSE(staging().write_at(id_of(1), 0, testing_support::bytes_of("x")));
    EXPECT_FALSE(staging().sha256_hex(id_of(1)));
    EXPECT_EQ(fs::file_size(outside), 6u);
    ASSERT_EQ(::mkfifo(staging().path(id_of(2)).c_str(), 0600), 0);
    EXPECT_FALSE(staging().write_at(id_of(2), 0, testing_support::bytes_of("x")));  // without blocking
    EXPECT_FALSE(staging().sha256_hex(id_of(2)));
    // An existing file too open for others is narrowed.
    { std::ofstream(staging().path(id_of(3)).string()) << "x"; }
    ::chmod(staging().path(id_of(3)).c_str(), 0644);
    ASSERT_TRUE(staging().write_at(id_of(3), 1, testing_support::bytes_of("y")));
    EXPECT_EQ(mode_of(staging().path(id_of(3))), 0600u);
}

TEST_F(StagingTest, ReservationsCountDeclaredSizesAndUnreservedBytesOnDisk) {
    ASSERT_TRUE(staging().reserve(id_of(1), 1000, 1000));  // equal to the limit still fits
    ASSERT_TRUE(staging().write_at(id_of(1), 0, std::vector<std::uint8_t>(600)));
    leftover("foreign", 400, std::chrono::seconds(0));
    ASSERT_TRUE(staging().write_at(id_of(2), 0, std::vector<std::uint8_t>(100)));
    // 1000 reserved + 500 new + (1100 on disk - 100 own - 600 of the reserved item) = 1900
    EXPECT_FALSE(staging().reserve(id_of(2), 500, 1899));
    EXPECT_TRUE(staging().reserve(id_of(2), 500, 1900));
    // Reserving again drops the earlier reservation first; a size that no longer fits leaves none.
    EXPECT_TRUE(staging().reserve(id_of(2), 400, 1900));
    EXPECT_FALSE(staging().reserve(id_of(2), 2000, 1900));
    // Item 2 holds nothing now: its 100 bytes count as unreserved. 1000 + 400 + 500 = 1900.
    EXPECT_TRUE(staging().reserve(id_of(4), 400, 1900));
    staging().release(id_of(9));
    EXPECT_FALSE(staging().reserve(id_of(6), 400, 1900));
    // Without item 1's reservation its 600 bytes are unreserved too: 400 + 400 + 1100 = 1900.
    staging().release(id_of(1));
    EXPECT_TRUE(staging().reserve(id_of(6), 400, 1900));
    EXPECT_EQ(staging().total_size(), 1100u);
    fs::create_directory(staging().folder() / "sub");
    EXPECT_GT(staging().total_size(), 1100u);
}

TEST_F(StagingTest, TheTotalOfAFolderOfThousandsOfLeftoversCountsEachEntryOnce) {
    // Enough entries that their metadata is read on several threads where the cores allow.
    std::uint64_t expected = 0;
    for (std::uint64_t i = 0; i < 5000; ++i) {
        leftover("leftover-" + std::to_string(i), i, std::chrono::seconds(0));
        expected += i;
    }
    const fs::path outside = dir_.path() / "outside";
    { std::ofstream(outside.string()); }
    fs::resize_file(outside, 1 << 20);
    fs::create_symlink(outside, staging().folder() / "link");  // counts as the link, not its target
    expected += outside.string().size();
    EXPECT_EQ(staging().total_size(), expected);
    EXPECT_FALSE(staging().reserve(id_of(1), 1, expected));
    EXPECT_TRUE(staging().reserve(id_of(1), 1, expected + 1));
}

TEST_F(StagingTest, MakeRoomEvictsOldUnreservedEntriesLeastRecentFirst) {
    using std::chrono::hours;
    using std::chrono::seconds;
    leftover("oldest-empty", 0, hours(5));
    leftover("oldest", 100, hours(4));
    leftover("older-short", 10, hours(3));
    leftover("older-long", 20, hours(3));
    leftover("recent", 1000, seconds(3500));
    leftover(part(7), 500, hours(9));  // the incoming item's own
    leftover(part(8), 500, hours(9));  // a reserved item's
    ASSERT_TRUE(staging().reserve(id_of(8), 500, 1'000'000));
    // Files with the same time are ordered by length: "older-short" goes before "older-long".
    const auto same = std::chrono::system_clock::now() - hours(3);
    touch_at(staging().folder() / "older-long", same);
    touch_at(staging().folder() / "older-short", same);

    staging().make_room(0, id_of(7));
    EXPECT_TRUE(exists("oldest-empty"));
    staging().make_room(1, id_of(7));
    EXPECT_FALSE(exists("oldest-empty"));  // an empty file frees nothing, so deletion went on
    EXPECT_FALSE(exists("oldest"));
    EXPECT_TRUE(exists("older-short"));
    staging().make_room(10, id_of(7));
    EXPECT_FALSE(exists("older-short"));
    EXPECT_TRUE(exists("older-long"));
    staging().make_room(1, id_of(7));
    EXPECT_FALSE(exists("older-long"));
    staging().make_room(1'000'000, id_of(7));
    EXPECT_TRUE(exists("recent"));
    EXPECT_TRUE(exists(part(7)));
    EXPECT_TRUE(exists(part(8)));
}

TEST_F(StagingTest, PruningDeletesWhatNobodyResumedForFourteenDays) {
    using std::chrono::seconds;
    leftover("young", 1, seconds(1209600 - 60));
    leftover("stale", 1, seconds(1209600 + 1));
    leftover(part(3), 1, seconds(1209600 + 60));
    ASSERT_TRUE(staging().reserve(id_of(3), 1, 1'000'000));
    leftover("future", 1, seconds(-3600));
    staging().prune_stale();
    EXPECT_TRUE(exists("young"));
    EXPECT_FALSE(exists("stale"));
    EXPECT_TRUE(exists(part(3)));
    EXPECT_TRUE(exists("future"));
}

TEST_F(StagingTest, AFileDatedPastTheYear2262StaysInTheFutureForEvictionAndPruning) {
    // Beyond what a count of nanoseconds since 1970 holds; a clock set far ahead leaves such times.
    leftover("far-future", 10, std::chrono::seconds(0));
    const timespec year_2286 = {10'000'000'000LL, 0};
    const timespec times[2] = {year_2286, year_2286};
    ASSERT_EQ(::utimensat(AT_FDCWD, (staging().folder() / "far-future").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    leftover("old", 10, std::chrono::hours(2));
    staging().make_room(1, id_of(9));
    EXPECT_FALSE(exists("old"));
    EXPECT_TRUE(exists("far-future"));
    staging().make_room(1'000'000, id_of(9));
    staging().prune_stale();
    EXPECT_TRUE(exists("far-future"));
}

}  // namespace
}  // namespace rerud::remote::desktop
