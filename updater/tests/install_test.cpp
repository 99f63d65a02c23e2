// Installing verified updates: AppImages replaced atomically in real folders, packages handed
// to a fake pkexec on PATH that records its arguments; archives made by Python's tarfile and
// packages by dpkg-deb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "rerud/base/log.hpp"
#include "rure/updater/install.hpp"
#include "rure/updater/leftovers.hpp"
#include "updater_test_support.hpp"

namespace rure::updater {
namespace {

using testing::TempFolder;
using Kind = UpdaterError::Kind;

struct stat stat_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
}

std::vector<std::string> leftovers(const std::vector<std::filesystem::path>& folders, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& f : folders) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(f, ec)) {
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
        }
    }
    return out;
}

class AppImageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(app_dir_);
        std::filesystem::create_directories(tmp_ / "candidate");
        testing::write_file(app_, "old app image bytes");
        ::chmod(app_.c_str(), 0751);
        update_.extract_path = app_;
        options_.package_kind = PackageKind::appimage;
        options_.candidate_folders = {tmp_ / "candidate", app_dir_};
    }
    // A tar.gz holding these members (name, text), made by Python's tarfile.
    std::filesystem::path archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        std::string script = "import io, tarfile\nwith tarfile.open('" + (tmp_ / name).string() + "', 'w:gz') as t:\n";
        for (const auto& [member, text] : members) {
            script += "    data = b'" + text + "'\n    info = tarfile.TarInfo('" + member +
                      "')\n    info.size = len(data)\n    info.mode = 0o600\n    t.addfile(info, io.BytesIO(data))\n";
        }
        testing::write_file(tmp_ / "make.py", script);
        EXPECT_EQ(testing::shell("python3 " + testing::shell_quoted(tmp_ / "make.py")), 0);
        return tmp_ / name;
    }

    TempFolder tmp_;
    std::filesystem::path app_dir_ = tmp_ / "Applications";
    std::filesystem::path app_ = app_dir_ / "Rure.AppImage";
    Update update_;
    InstallOptions options_;
};

TEST_F(AppImageInstall, ReplacesTheFileAtomicallyWithTheOldMode) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> file;
        const char* expected;
    };
    const Case cases[] = {
        {"plain file", [&] { testing::write_file(tmp_ / "new", "new app image"); return tmp_ / "new"; }, "new app image"},
        {"tar.gz", [&] { return archive("u.tar.gz", {{"README", "read me"}, {"Rure-2.0.0.AppImage", "from the archive"}}); },
         "from the archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(app_, "old app image bytes");
        ::chmod(app_.c_str(), 0751);
        const auto before = stat_of(app_);
        const auto result = install(update_, c.file(), options_);
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(testing::read_file(app_), c.expected);
        const auto after = stat_of(app_);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0751u);
        EXPECT_TRUE(leftovers(options_.candidate_folders, "revir_current_app").empty());
    }
}

TEST_F(AppImageInstall, AFailureLeavesTheOldFileByteIdentical) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> file;
        Kind kind;
    };
    const Case cases[] = {
        {"archive without an AppImage", [&] { return archive("none.tar.gz", {{"Rure", "no extension"}}); },
         Kind::BinaryMissing},
        {"broken archive", [&] {
             const auto good = archive("cut.tar.gz", {{"Rure.AppImage", std::string(3000, 'z')}});
             const std::string bytes = testing::read_file(good);
             testing::write_file(good, bytes.substr(0, bytes.size() / 2));
             return good;
         },
         Kind::FileIo},
        {"missing download", [&] { return tmp_ / "does-not-exist"; }, Kind::FileIo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = stat_of(app_);
        const auto result = install(update_, c.file(), options_);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message();
        EXPECT_EQ(testing::read_file(app_), "old app image bytes");
        EXPECT_EQ(stat_of(app_).st_ino, before.st_ino);
        EXPECT_TRUE(leftovers(options_.candidate_folders, "revir_current_app").empty());
    }
    const auto none = install(update_, archive("none2.tar.gz", {{"Rure", "x"}}), options_);
    EXPECT_EQ(none.error().message(), "binary for the current target not found in the archive");
}

// Archives made to attack the unpacking, each built by Python's tarfile or gzip: only the
// bytes of one regular ".AppImage" member ever become the app; names, links, special files and
// modes reach nothing, and every refusal leaves the old app as it was.
TEST_F(AppImageInstall, HostileArchivesReachNothingOutsideTheApp) {
    const auto outside = tmp_ / "outside";
    std::filesystem::create_directories(outside);
    testing::write_file(outside / "secret", "kept");
    options_.max_extracted_bytes = 64 * 1024;
    const std::string prelude = R"(import gzip, io, os, sys, tarfile
outside, folder = sys.argv[1], sys.argv[2]
def reg(t, name, data, mode=0o755):
    i = tarfile.TarInfo(name); i.size = len(data); i.mode = mode; t.addfile(i, io.BytesIO(data))
def link(t, name, target, kind):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = target; t.addfile(i)
def special(t, name, kind):
    i = tarfile.TarInfo(name); i.type = kind; i.devmajor = 1; i.devminor = 3; t.addfile(i)
def archive(fmt=tarfile.GNU_FORMAT):
    return tarfile.open(out, 'w:gz', format=fmt)
)";
    struct Case {
        const char* name;
        const char* python;
        std::optional<std::string> installed;  // the new app's bytes; none: refused
        Kind refusal = Kind::FileIo;
        const char* says = "";  // a part of the refusal's text
    };
    const Case cases[] = {
        {"dot-dot name", "with archive() as t: reg(t, '../../outside/Rure.AppImage', b'new app')", "new app"},
        {"absolute name", "with archive() as t: reg(t, outside + '/Rure.AppImage', b'new app')", "new app"},
        {"symlink, then a file of the same name",
         "with archive() as t:\n link(t, 'Rure.AppImage', outside + '/planted', tarfile.SYMTYPE)\n"
         " reg(t, 'Rure.AppImage', b'new app')",
         "new app"},
        {"symlinked folder, then a file in it",
         "with archive() as t:\n link(t, 'lib', outside, tarfile.SYMTYPE)\n reg(t, 'lib/Rure.AppImage', b'new app')",
         "new app"},
        {"hard link to an earlier member",
         "with archive() as t:\n reg(t, 'payload', b'new app')\n link(t, 'Rure.AppImage', 'payload', tarfile.LNKTYPE)",
         std::nullopt, Kind::BinaryMissing},
        {"hard link to a file outside",
         "with archive() as t: link(t, 'Rure.AppImage', outside + '/secret', tarfile.LNKTYPE)", std::nullopt,
         Kind::BinaryMissing},
        {"fifo and device named like the app",
         "with archive() as t:\n special(t, 'a.AppImage', tarfile.FIFOTYPE)\n special(t, 'b.AppImage', tarfile.CHRTYPE)",
         std::nullopt, Kind::BinaryMissing},
        {"duplicate names", "with archive() as t:\n reg(t, 'Rure.AppImage', b'first')\n reg(t, 'Rure.AppImage', b'second')",
         "first"},
        {"setuid member", "with archive() as t: reg(t, 'Rure.AppImage', b'new app', 0o6777)", "new app"},
        {"name that is no UTF-8",
         "with archive() as t: reg(t, b'\\xff\\xfe.AppImage'.decode('utf-8', 'surrogateescape'), b'new app')",
         "new app"},
        {"pax names beyond ASCII before the app",
         "with archive(tarfile.PAX_FORMAT) as t:\n reg(t, 'LIESMICH-\\u00dcbersicht.txt', b'x')\n"
         " reg(t, 'R\\u00fcre.AppImage', b'new app')",
         "new app"},
        {"declared size far beyond the data",
         "i = tarfile.TarInfo('Rure.AppImage'); i.size = 8 << 30\n"
         "with gzip.open(out, 'wb') as g: g.write(i.tobuf(tarfile.GNU_FORMAT) + b'short')",
         std::nullopt},
        {"member that expands beyond the cap",
         "with archive() as t: reg(t, 'Rure.AppImage', bytes(1 << 20))", std::nullopt, Kind::FileIo,
         "archive member too large"},
        {"empty archive", "with archive() as t: pass", std::nullopt, Kind::BinaryMissing},
        {"empty gzip stream", "gzip.open(out, 'wb').close()", std::nullopt},
        {"gzip holding no tar", "with gzip.open(out, 'wb') as g: g.write(b'no tar archive here ' * 100)", std::nullopt},
        {"corrupt deflate data", "open(out, 'wb').write(b'\\x1f\\x8b\\x08\\x00' + bytes(range(256)) * 4)", std::nullopt},
    };
    // One Python run makes every archive: case-<n>.tar.gz in a folder of its own.
    const auto made = tmp_ / "crafted";
    std::filesystem::create_directories(made);
    std::string script = prelude;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        script += "out = os.path.join(folder, 'case-" + std::to_string(i) + ".tar.gz')\n" + cases[i].python + "\n";
    }
    testing::write_file(tmp_ / "craft.py", script);
    ASSERT_EQ(testing::shell("python3 " + testing::shell_quoted(tmp_ / "craft.py") + " " + testing::shell_quoted(outside) +
                             " " + testing::shell_quoted(made)),
              0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        testing::write_file(app_, "old app image bytes");
        ::chmod(app_.c_str(), 0751);
        const auto before = stat_of(app_);
        const auto result = install(update_, made / ("case-" + std::to_string(i) + ".tar.gz"), options_);
        if (c.installed) {
            EXPECT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(testing::read_file(app_), *c.installed);
            EXPECT_EQ(stat_of(app_).st_mode & 07777, 0751u);
        } else {
            EXPECT_FALSE(result.has_value());
            if (!result) {
                EXPECT_EQ(result.error().kind, c.refusal) << result.error().message();
                EXPECT_THAT(result.error().message(), ::testing::HasSubstr(c.says));
            }
            EXPECT_EQ(testing::read_file(app_), "old app image bytes");
            EXPECT_EQ(stat_of(app_).st_ino, before.st_ino);
        }
        std::vector<std::string> seen;
        for (const auto& dir : {outside, app_dir_, tmp_ / "candidate"}) {
            for (const auto& e : std::filesystem::directory_iterator(dir)) seen.push_back(e.path().string());
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{app_.string(), (outside / "secret").string()}));
        EXPECT_EQ(testing::read_file(outside / "secret"), "kept");
    }
}

TEST_F(AppImageInstall, CandidateFoldersMustBeOnTheAppsDevice) {
    testing::write_file(tmp_ / "new", "new");
    // A folder where nothing can be made ends the installation even when a later one would do.
    options_.candidate_folders = {tmp_ / "no-such-folder", app_dir_};
    const auto unusable = install(update_, tmp_ / "new", options_);
    ASSERT_FALSE(unusable.has_value());
    EXPECT_EQ(unusable.error().kind, Kind::FileIo);

    if (stat_of("/dev/shm").st_dev == stat_of(tmp_.path()).st_dev) GTEST_SKIP() << "/dev/shm is on the same device";
    options_.candidate_folders = {"/dev/shm"};
    const auto elsewhere = install(update_, tmp_ / "new", options_);
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().message(), "temp directory is not on the same mount point as the app");
    EXPECT_TRUE(leftovers({"/dev/shm"}, "revir_current_app").empty());
    // The next candidate on the app's device is used.
    options_.candidate_folders = {"/dev/shm", app_dir_};
    EXPECT_TRUE(install(update_, tmp_ / "new", options_).has_value());
    EXPECT_EQ(testing::read_file(app_), "new");
}

// The sweep at the start runs on a thread of its own beside an installation begun at once: the
// installation's folder is its own from the moment it is made, whatever sweep reads its folder.
TEST_F(AppImageInstall, ASweepBesideInstallationsTakesNoFolderOfOneInProgress) {
    testing::write_file(tmp_ / "new", "new app image");
    std::atomic<bool> done{false};
    std::vector<std::thread> sweepers;
    for (int i = 0; i < 3; ++i) {
        sweepers.emplace_back([&] {
            while (!done.load()) sweep_leftovers({}, options_.candidate_folders);
        });
    }
    int failed = 0;
    std::string first_failure;
    for (int i = 0; i < 500; ++i) {
        const auto result = install(update_, tmp_ / "new", options_);
        if (!result && failed++ == 0) first_failure = result.error().message();
    }
    done = true;
    for (auto& sweeper : sweepers) sweeper.join();
    EXPECT_EQ(failed, 0) << first_failure;
    EXPECT_EQ(testing::read_file(app_), "new app image");
}

TEST(TempDir, PrivateAndFreshEachTime) {
    TempFolder tmp;
    const auto a = create_temp_dir(tmp.path(), "revir_deb_update");
    const auto b = create_temp_dir(tmp.path(), "revir_deb_update");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->filename().string().size(), std::string("revir_deb_update").size() + 6);
    EXPECT_EQ(stat_of(*a).st_mode & 07777, 0700u);
}

// pkexec replaced by a script on PATH that records its arguments and the package it got.
// The sweep of leftovers beside the AppImage and in the staging folder: a folder of an update
// that was killed goes; one a running download or installation holds, a link (even to such a
// folder), a plain file under the name and anything not named as the updater names its folders
// stay.
TEST(UpdateLeftovers, OnlyFoldersNoRunningWorkHoldsAreSwept) {
    TempFolder tmp;
    const auto beside_app = tmp.path() / "Applications";
    const auto staging = tmp.path() / "staging";
    std::filesystem::create_directories(beside_app);
    std::filesystem::create_directories(staging);
    std::filesystem::create_directories(tmp.path() / "elsewhere" / "revir_current_appZZ");
    struct Case {
        std::filesystem::path path;
        enum { Folder, HeldFolder, File, Link } kind;
        bool swept;
    };
    const Case cases[] = {
        {beside_app / "revir_current_appAb12Cd", Case::Folder, true},
        {beside_app / "revir_current_appRunnin", Case::HeldFolder, false},
        {beside_app / "revir_current_applink", Case::Link, false},
        {beside_app / "revir_current_appfile", Case::File, false},
        {beside_app / "Rure.AppImage", Case::File, false},
        {beside_app / "revir_download_x", Case::Folder, false},  // downloads live in the staging folder
        {staging / "revir_download_Q1w2E3", Case::Folder, true},
        {staging / "revir_download_R4t5Y6", Case::HeldFolder, false},
        {staging / "notes", Case::Folder, false},
        {beside_app / "revir_deb_updateF7g8H9", Case::Folder, true},  // a package installation killed half-way
        {beside_app / "revir_rpm_updateRunnin", Case::HeldFolder, false},
        {staging / "revir_deb_updateJ1k2L3", Case::Folder, false},  // not a folder of installations
    };
    std::vector<FolderLock> held;
    for (const auto& c : cases) {
        switch (c.kind) {
            case Case::Folder:
            case Case::HeldFolder:
                std::filesystem::create_directories(c.path);
                testing::write_file(c.path / "new.AppImage", "partial");
                if (c.kind == Case::HeldFolder) held.push_back(FolderLock::take(c.path));
                break;
            case Case::File: testing::write_file(c.path, "x"); break;
            case Case::Link: std::filesystem::create_directory_symlink(tmp.path() / "elsewhere" / "revir_current_appZZ", c.path); break;
        }
    }
    for (const auto& lock : held) ASSERT_TRUE(lock.held());
    EXPECT_EQ(sweep_leftovers(staging, {tmp.path() / "missing", beside_app}), 3u);
    for (const auto& c : cases) {
        std::error_code ec;
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(c.path, ec)), c.swept) << c.path;
    }
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "elsewhere" / "revir_current_appZZ"));
    held.clear();  // the work ended (without its own clean-up): the next sweep takes them
    EXPECT_EQ(sweep_leftovers(staging, {beside_app}), 3u);
}

class PackageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_program("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
        std::filesystem::create_directories(tmp_ / "bin");
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((tmp_ / "bin").string() + ":" + old_path_).c_str(), 1);
        options_.candidate_folders = {tmp_.path()};
        update_.extract_path = "/usr/bin/rure";
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    void fake_pkexec(int exit_code) {
        testing::write_file(tmp_ / "bin" / "pkexec",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (tmp_ / "argv").string() +
                                "'\nls -ld \"$(dirname \"$3\")\" | cut -c1-10 > '" + (tmp_ / "mode").string() +
                                "'\ncp \"$3\" '" + (tmp_ / "received").string() +
                                "'\nflock -n \"$(dirname \"$3\")\" true; echo $? > '" + (tmp_ / "flock_status").string() +
                                "'\nexit " +
                                std::to_string(exit_code) + "\n");
        ::chmod((tmp_ / "bin" / "pkexec").c_str(), 0755);
    }
    std::vector<std::string> argv() const {
        std::vector<std::string> out;
        std::istringstream in(testing::read_file(tmp_ / "argv"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // A real Debian package made by dpkg-deb.
    std::filesystem::path deb() {
        const auto root = tmp_ / "pkg";
        std::filesystem::create_directories(root / "DEBIAN");
        std::filesystem::create_directories(root / "usr/bin");
        testing::write_file(root / "DEBIAN/control",
                            "Package: rure\nVersion: 2.0.0\nArchitecture: amd64\nMaintainer: Rure <rure@example.org>\n"
                            "Description: time tracker\n");
        testing::write_file(root / "usr/bin/rure", "#!/bin/sh\n");
        EXPECT_EQ(testing::shell("dpkg-deb --build --root-owner-group " + testing::shell_quoted(root) + " " +
                                 testing::shell_quoted(tmp_ / "rure.deb") + " >/dev/null 2>&1"),
                  0);
        return tmp_ / "rure.deb";
    }

    TempFolder tmp_;
    std::string old_path_;
    InstallOptions options_;
    Update update_;
};

TEST_F(PackageInstall, DebianPackageGoesToDpkgThroughPkexecAsAnArgumentVector) {
    const auto package = deb();
    struct Case {
        int exit_code;
        std::optional<Kind> error;
    };
    options_.package_kind = PackageKind::deb;
    for (const Case c : {Case{0, std::nullopt}, Case{126, Kind::ElevationDenied}, Case{127, Kind::ElevationDenied},
                         Case{1, Kind::PackageFailed}}) {
        SCOPED_TRACE(c.exit_code);
        fake_pkexec(c.exit_code);
        const auto result = install(update_, package, options_);
        EXPECT_EQ(result.has_value(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(result.error().kind, *c.error);
        }
        if (c.error == Kind::PackageFailed) {
            EXPECT_EQ(result.error().message(), "Failed to install package");
        }
        const auto args = argv();
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[0], "dpkg");
        EXPECT_EQ(args[1], "-i");
        EXPECT_EQ(std::filesystem::path(args[2]).filename(), "package.deb");
        EXPECT_TRUE(std::filesystem::path(args[2]).parent_path().filename().string().starts_with("revir_deb_update"));
        EXPECT_EQ(testing::read_file(tmp_ / "mode"), "drwx------\n");
        EXPECT_EQ(testing::read_file(tmp_ / "received"), testing::read_file(package));
        // While the installer runs, its folder is held against the sweep of leftovers: flock(1)
        // cannot take it.
        EXPECT_EQ(testing::read_file(tmp_ / "flock_status"), "1\n");
        // The private folder is gone in every outcome.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(args[2]).parent_path()));
    }
    EXPECT_EQ(UpdaterError::of(Kind::ElevationDenied).message(), "Authentication failed or was cancelled");
}

TEST_F(PackageInstall, WrongFormatsAreRefusedBeforeAnyPrivilege) {
    fake_pkexec(0);
    rerud::base::log::Capture capture;
    struct Case {
        PackageKind kind;
        std::string bytes;
        bool warned;
    };
    const std::string rpm_magic = "\xed\xab\xee\xdb";
    const Case cases[] = {
        {PackageKind::deb, rpm_magic + std::string(200, 'r'), true},
        {PackageKind::deb, std::string("!<arch>\ndebian-binar", 20), true},
        {PackageKind::deb, "!<arch>\ncontrol.tar/" + std::string(200, 'a'), true},  // an ar archive, no Debian package
        {PackageKind::rpm, rpm_magic + std::string(92, 'r'), false},  // exactly 96 bytes
        {PackageKind::rpm, "!<arch>\ndebian-binary" + std::string(100, 'd'), false},
    };
    for (const auto& c : cases) {
        capture.clear();
        testing::write_file(tmp_ / "bytes", c.bytes);
        options_.package_kind = c.kind;
        const auto result = install(update_, tmp_ / "bytes", options_);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), "invalid updater binary format");
        bool warned = false;
        for (const auto& line : capture.lines()) warned |= line.find("update is not a valid deb package") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "argv"));

    // 97 bytes with the magic go to rpm.
    testing::write_file(tmp_ / "bytes", rpm_magic + std::string(93, 'r'));
    options_.package_kind = PackageKind::rpm;
    ASSERT_TRUE(install(update_, tmp_ / "bytes", options_).has_value());
    EXPECT_EQ(argv()[0], "rpm");
    EXPECT_EQ(argv()[1], "-U");
}

}  // namespace
}  // namespace rure::updater
