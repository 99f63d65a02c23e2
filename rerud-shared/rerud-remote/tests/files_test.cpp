// The shared remote folder's small files: atomic writes, the folder layout, port and public key
// files, sealed key files and the staging sum.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/remote_folder.hpp>

#include "support/temp_dir.hpp"
#include "write_faults.hpp"

namespace rerud::remote::companion {
namespace {

using testing_support::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::size_t entries(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

const std::string kKey43 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(SharedFiles, WriteAtomicReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir.path() / "pairings.json";
    ASSERT_TRUE(write_atomic(target, std::string_view("first")));
    ASSERT_TRUE(write_atomic(target, std::string_view("second")));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries(dir.path()), 1u);

    EXPECT_EQ(write_atomic(dir.path() / "", std::string_view("x")).error(), "bad path");
    EXPECT_EQ(write_atomic(dir.path() / "..", std::string_view("x")).error(), "bad path");
}

TEST(SharedFiles, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    const auto target = dir.path() / "pairings.json";
    std::filesystem::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
    auto r = write_atomic(target, std::string_view("new"));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A remote folder on a file system that has no flush for files (some shared folders of a
// virtual machine) is written all the same; a flush that fails for real keeps the old file.
TEST(SharedFiles, OnlyAFlushTheFileSystemDoesNotHaveIsExcused) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    const struct {
        int error;
        bool written;
    } flushes[] = {{EINVAL, true}, {ENOSYS, true}, {EOPNOTSUPP, true}, {EIO, false}};
    for (const auto& flush : flushes) {
        SCOPED_TRACE(flush.error);
        TempDir dir;
        const auto target = dir.path() / "pairings.json";
        ASSERT_TRUE(write_atomic(target, std::string_view("old")));
        {
            FailingCalls refuse(FailingCall::fsync, dir.path(), flush.error);
            auto written = write_atomic(target, std::string_view("new"));
            EXPECT_GE(refuse.refused(), 1);
            EXPECT_EQ(written.has_value(), flush.written);
        }
        EXPECT_EQ(read_file(target), flush.written ? "new" : "old");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
}

TEST(SharedFiles, ThreadsWritingOneTargetNeverShareATemporaryFile) {
    TempDir dir;
    const auto target = dir.path() / "rure.pub";
    std::atomic<int> failures{0};
    auto writer = [&](char fill) {
        const std::string text(4096, fill);
        for (int i = 0; i < 200; ++i) {
            if (!write_atomic(target, std::string_view(text))) ++failures;
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const auto text = read_file(target);
    EXPECT_TRUE(text == std::string(4096, 'a') || text == std::string(4096, 'b'));
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(SharedFiles, EnsureFolderMakesTheLayoutPrivate) {
    TempDir dir;
    const auto remote = dir.path() / "container" / "remote";
    std::filesystem::create_directories(remote);
    ::chmod(remote.c_str(), 0755);
    auto made = ensure_folder(remote);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, remote);
    for (const auto& d : {remote, remote / "apps", remote / "sealed"}) EXPECT_EQ(mode_of(d), 0700u) << d;

    put(dir.path() / "file", "");
    EXPECT_FALSE(ensure_folder(dir.path() / "file" / "remote"));
}

TEST(SharedFiles, PortFilesHoldDecimalDigitsWithoutALineEnd) {
    TempDir dir;
    ASSERT_TRUE(ensure_folder(dir.path()));
    for (const auto& [port, text] : std::vector<std::pair<std::uint16_t, std::string>>{{8, "8"}, {65535, "65535"}}) {
        ASSERT_TRUE(write_port_file(dir.path(), RemoteApp::Rure, port));
        EXPECT_EQ(read_file(dir.path() / "apps" / "rure.port"), text);
    }
    ASSERT_TRUE(publish_port(dir.path(), RemoteApp::Riri, 40123));
    EXPECT_EQ(read_file(port_file(dir.path(), RemoteApp::Riri)), "40123");
}

TEST(SharedFiles, PublicKeysReadOnlyInCanonicalForm) {
    TempDir dir;
    ASSERT_TRUE(ensure_folder(dir.path()));
    PublicKeyBytes key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(write_public_key(dir.path(), RemoteApp::Rure, key));
    EXPECT_EQ(read_file(public_key_file(dir.path(), RemoteApp::Rure)), kKey43);
    EXPECT_EQ(read_public_key(dir.path(), RemoteApp::Rure), key);

    const struct {
        std::string text;
        bool reads;
    } cases[] = {
        {kKey43 + "\n", true},
        {"  " + kKey43 + " \n", true},
        {kKey43 + "=", false},
        {kKey43.substr(0, 42), false},
        {"", false},
    };
    for (const auto& c : cases) {
        put(public_key_file(dir.path(), RemoteApp::Riri), c.text);
        EXPECT_EQ(read_public_key(dir.path(), RemoteApp::Riri).has_value(), c.reads) << c.text;
    }
    EXPECT_FALSE(read_public_key(dir.path(), RemoteApp::Zuruz));
}

TEST(SharedFiles, SealedPathsNeedOneToSixtyFourHexDigits) {
    TempDir dir;
    const struct {
        std::string id;
        bool path;
    } cases[] = {
        {"ABCDEF", true},
        {std::string(64, 'a'), true},
        {"0", true},
        {"", false},
        {"abcg", false},
        {std::string(65, 'a'), false},
        {"../x", false},
    };
    for (const auto& c : cases) {
        const auto path = sealed_path(dir.path(), c.id, RemoteApp::Riri);
        EXPECT_EQ(path.has_value(), c.path) << c.id;
        if (path) {
            EXPECT_EQ(*path, dir.path() / "sealed" / (c.id + ".riri"));
        }
        if (!c.path) {
            EXPECT_EQ(write_sealed(dir.path(), c.id, RemoteApp::Riri, std::vector<std::uint8_t>{1}).error(),
                      "invalid pairing id");
            EXPECT_FALSE(has_sealed(dir.path(), c.id, RemoteApp::Riri));
            EXPECT_FALSE(take_sealed(dir.path(), c.id, RemoteApp::Riri));
        }
    }
}

TEST(SharedFiles, ASealedKeyIsTakenOnceAndRemovedForEveryApp) {
    TempDir dir;
    ASSERT_TRUE(ensure_folder(dir.path()));
    const std::vector<std::uint8_t> bytes(80, 7);
    for (const auto app : kRemoteApps) ASSERT_TRUE(write_sealed(dir.path(), "ab12", app, bytes));
    EXPECT_TRUE(has_sealed(dir.path(), "ab12", RemoteApp::Riri));
    EXPECT_EQ(take_sealed(dir.path(), "ab12", RemoteApp::Riri), bytes);
    EXPECT_FALSE(has_sealed(dir.path(), "ab12", RemoteApp::Riri));
    EXPECT_FALSE(take_sealed(dir.path(), "ab12", RemoteApp::Riri));

    std::filesystem::create_directories(dir.path() / "sealed" / "cd.rure");  // not a regular file
    EXPECT_FALSE(has_sealed(dir.path(), "cd", RemoteApp::Rure));

    remove_sealed(dir.path(), "ab12");
    remove_sealed(dir.path(), "ab12");  // missing files are ignored
    EXPECT_FALSE(has_sealed(dir.path(), "ab12", RemoteApp::Zuruz));
    EXPECT_FALSE(has_sealed(dir.path(), "ab12", RemoteApp::Rure));
}

TEST(SharedFiles, StagedBytesAddsTheFilesThatExist) {
    TempDir dir;
    const auto a = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
    const auto b = Uuid::parse("00000000-0000-4000-8000-000000000002").value();
    put(dir.path() / (a.to_string() + ".part"), std::string(1000, 'x'));
    EXPECT_EQ(staged_bytes(dir.path(), {}, 5), 5u);
    const std::vector<Uuid> ids{a, b};
    EXPECT_EQ(staged_bytes(dir.path(), ids, 5), 1005u);
}

TEST(SharedFiles, TheSwitchIsOffOnlyForARegularDisabledFile) {
    TempDir dir;
    EXPECT_TRUE(is_enabled(dir.path()));
    put(dir.path() / "enabled", "on\n");
    EXPECT_TRUE(is_enabled(dir.path()));
    std::filesystem::create_directories(dir.path() / "disabled");
    EXPECT_TRUE(is_enabled(dir.path()));
    std::filesystem::remove(dir.path() / "disabled");
    put(dir.path() / "disabled", "");
    EXPECT_FALSE(is_enabled(dir.path()));
}

TEST(SharedFiles, PortFilesReadBackOnlyAsUsablePorts) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "apps");
    const struct {
        std::string text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"47213", 47213}, {"47213\n", 47213}, {" +1024 ", 1024}, {"65535", 65535}, {"65536", std::nullopt},
        {"1023", std::nullopt}, {"0443", std::nullopt}, {"0", std::nullopt}, {"+", std::nullopt},
        {"-", std::nullopt}, {"++5000", std::nullopt}, {"-5000", std::nullopt}, {"50 00", std::nullopt},
        {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        put(port_file(dir.path(), RemoteApp::Riri), c.text);
        EXPECT_EQ(read_port_file(dir.path(), RemoteApp::Riri), c.port) << c.text;
    }
    EXPECT_EQ(read_port_file(dir.path(), RemoteApp::Zuruz), std::nullopt);
}

TEST(SharedFiles, DesktopNamesAreCleanedHostNames) {
    const struct {
        std::optional<std::string> host;
        std::string name;
    } cases[] = {
        {std::nullopt, "Dieser Rechner"},
        {"  werkbank.local.local ", "werkbank"},
        {".local", "Dieser Rechner"},
        {"", "Dieser Rechner"},
        {std::string(60, 'a'), std::string(48, 'a')},
        {"büro\u202e", "büro"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_desktop_name(c.host), c.name) << c.host.value_or("(none)");
}

}  // namespace
}  // namespace rerud::remote::companion
