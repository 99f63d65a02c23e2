#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/app_registry.hpp>

#include "graph2_fixture.hpp"
#include "scoped_env.hpp"

namespace rerud::graph {
namespace {

using namespace std::chrono;
using testing::run_shell;
using testing::shell_quote;

class AppRegistryTest : public testing::TempContainer {
protected:
    // Whether another process (flock -n from a shell) could take the presence lock now.
    bool shell_can_lock(SuiteApp app) {
        const auto r = run_shell("flock -n " + shell_quote(AppRegistry::presence_path(dir(), app).string()) + " true");
        return r.status == 0;
    }
};

// The other apps of the suite find each other by these names alone.
TEST_F(AppRegistryTest, FileNamesSharedWithTheOtherApps) {
    const auto apps = dir() / "runtime" / "apps";
    EXPECT_EQ(AppRegistry::apps_dir(dir()), apps);
    EXPECT_EQ(AppRegistry::registration_path(dir(), SuiteApp::zuruz), apps / "zuruz.json");
    EXPECT_EQ(AppRegistry::presence_path(dir(), SuiteApp::zuruz), apps / "zuruz.alive");
    EXPECT_EQ(AppRegistry::launching_path(dir(), SuiteApp::zuruz), apps / "zuruz.launching");
    EXPECT_EQ(AppRegistry::launch_lock_path(dir(), SuiteApp::zuruz), apps / "zuruz.launch.oslock");
}

TEST_F(AppRegistryTest, RegisterHoldsPresenceAndWritesPrivateFile) {
    auto presence = AppRegistry::register_app(dir(), SuiteApp::riri, "/opt/riri/bin/riri", "2.1.0");
    ASSERT_TRUE(presence) << presence.error().to_string();
    EXPECT_TRUE(AppRegistry::is_running(dir(), SuiteApp::riri));
    EXPECT_FALSE(shell_can_lock(SuiteApp::riri));

    std::ifstream in(AppRegistry::registration_path(dir(), SuiteApp::riri));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"executable\": \"/opt/riri/bin/riri\",\n  \"version\": \"2.1.0\"\n}");
    struct stat st {};
    ASSERT_EQ(::stat(AppRegistry::registration_path(dir(), SuiteApp::riri).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto reg = AppRegistry::read(dir(), SuiteApp::riri);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->executable, "/opt/riri/bin/riri");

    presence->release();
    EXPECT_FALSE(AppRegistry::is_running(dir(), SuiteApp::riri));
    EXPECT_TRUE(shell_can_lock(SuiteApp::riri));
    EXPECT_TRUE(AppRegistry::read(dir(), SuiteApp::riri));  // the registration stays
}

TEST_F(AppRegistryTest, PresenceHeldByAnotherProcess) {
    std::filesystem::create_directories(AppRegistry::apps_dir(dir()));
    // A shell holds the lock for a while, as a running contacts app would.
    testing::FlockHolder holder(AppRegistry::presence_path(dir(), SuiteApp::zar), 3, dir() / "ready");
    ASSERT_TRUE(holder.ready());
    EXPECT_TRUE(AppRegistry::is_running(dir(), SuiteApp::zar));

    const auto start = steady_clock::now();
    auto second = AppRegistry::register_app(dir(), SuiteApp::zar, "/usr/bin/zar", "1");
    const auto waited = steady_clock::now() - start;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(), "lock timeout: zar.alive");
    EXPECT_GE(waited, milliseconds(450));
}

TEST_F(AppRegistryTest, ProbeOfUnregisteredAppCreatesNothing) {
    EXPECT_FALSE(AppRegistry::is_running(dir(), SuiteApp::zuruz));
    EXPECT_FALSE(std::filesystem::exists(AppRegistry::presence_path(dir(), SuiteApp::zuruz)));
    EXPECT_FALSE(AppRegistry::read(dir(), SuiteApp::zuruz));
}

TEST_F(AppRegistryTest, ProbesRacingEachOtherNeverSeeAnEndedApp) {
    // The app ran once and ended: its presence file stays, unlocked. Palette, dispatcher and
    // search probe it side by side; one probe must not take another for the app itself.
    auto presence = AppRegistry::register_app(dir(), SuiteApp::zar, "/usr/bin/zar", "1");
    ASSERT_TRUE(presence) << presence.error().to_string();
    presence->release();

    std::atomic<int> seen_running{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> probers;
    for (int t = 0; t < 3; ++t) {
        probers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 3000; ++i) {
                if (AppRegistry::is_running(dir(), SuiteApp::zar)) seen_running.fetch_add(1);
            }
        });
    }
    go.store(true);
    // A launcher claiming meanwhile is told the app runs only when it does.
    int refused_claims = 0;
    for (int i = 0; i < 300; ++i) {
        AppRegistry::clear_launching(dir(), SuiteApp::zar);
        auto claim = AppRegistry::claim_launch(dir(), SuiteApp::zar, seconds(30));
        ASSERT_TRUE(claim) << claim.error().to_string();
        if (!*claim) ++refused_claims;
    }
    for (auto& t : probers) t.join();
    EXPECT_EQ(seen_running.load(), 0);
    EXPECT_EQ(refused_claims, 0);

    // A running app is still seen by every probe, and a second instance still cannot register.
    auto again = AppRegistry::register_app(dir(), SuiteApp::zar, "/usr/bin/zar", "1");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(AppRegistry::is_running(dir(), SuiteApp::zar));
    EXPECT_FALSE(shell_can_lock(SuiteApp::zar));
}

// An app that took its presence early writes its registration again once it is up, under the
// lock it holds: the lock is never free in between, and a launch marker left meanwhile goes.
TEST_F(AppRegistryTest, RenewingRewritesTheRegistrationUnderTheHeldLock) {
    auto presence = AppRegistry::register_app(dir(), SuiteApp::riri, "/opt/riri/bin/riri", "2.1.0");
    ASSERT_TRUE(presence) << presence.error().to_string();
    const auto registration = AppRegistry::registration_path(dir(), SuiteApp::riri);
    std::filesystem::remove(registration);
    write_file(AppRegistry::launching_path(dir(), SuiteApp::riri), "4242");

    auto renewed = AppRegistry::renew_registration(dir(), *presence, "/opt/riri/bin/riri", "2.1.1");
    ASSERT_TRUE(renewed) << renewed.error().to_string();
    EXPECT_TRUE(presence->held());
    EXPECT_FALSE(shell_can_lock(SuiteApp::riri));
    const auto reg = AppRegistry::read(dir(), SuiteApp::riri);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->executable, "/opt/riri/bin/riri");
    EXPECT_EQ(reg->version, "2.1.1");
    struct stat st {};
    ASSERT_EQ(::stat(registration.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(AppRegistry::launching_path(dir(), SuiteApp::riri)));
}

// A start with nothing changed leaves the registration file alone (same file, same time), so
// nothing watching the shared folder wakes; any difference in what a write would leave, the text
// or the file itself, is written over as before.
TEST_F(AppRegistryTest, AnUnchangedRegistrationIsNotWrittenAgain) {
    const std::string text = "{\n  \"executable\": \"/opt/riri/bin/riri\",\n  \"version\": \"2.1.0\"\n}";
    const auto registration = AppRegistry::registration_path(dir(), SuiteApp::riri);
    const auto other = dir() / "elsewhere.json";
    struct Case {
        const char* name;
        std::function<void()> prepare;  // turns the registration just written into the case's file
        const char* version;            // registered the second time
        bool kept;
    };
    const std::vector<Case> cases = {
        {"same program and version", [] {}, "2.1.0", true},
        {"another version of the same length", [] {}, "2.1.1", false},
        {"same text, readable by others", [&] { ::chmod(registration.c_str(), 0644); }, "2.1.0", false},
        {"same text, one more name",
         [&] {
             std::filesystem::remove(other);
             std::filesystem::create_hard_link(registration, other);
         },
         "2.1.0", false},
        {"same text behind a link",
         [&] {
             std::filesystem::rename(registration, other);
             std::filesystem::create_symlink(other, registration);
         },
         "2.1.0", false},
        {"same text with a line feed", [&] { write_file(registration, text + "\n"); }, "2.1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool renew : {false, true}) {
            SCOPED_TRACE(renew ? "renewed" : "registered");
            std::filesystem::remove(registration);
            std::optional<AppPresence> presence;
            {
                auto first = AppRegistry::register_app(dir(), SuiteApp::riri, "/opt/riri/bin/riri", "2.1.0");
                ASSERT_TRUE(first) << first.error().to_string();
                presence.emplace(std::move(*first));
            }
            c.prepare();
            const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, registration.c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
            struct stat before {};
            ASSERT_EQ(::lstat(registration.c_str(), &before), 0);
            if (renew) {
                auto renewed = AppRegistry::renew_registration(dir(), *presence, "/opt/riri/bin/riri", c.version);
                ASSERT_TRUE(renewed) << renewed.error().to_string();
            } else {
                presence.reset();
                auto again = AppRegistry::register_app(dir(), SuiteApp::riri, "/opt/riri/bin/riri", c.version);
                ASSERT_TRUE(again) << again.error().to_string();
            }
            struct stat after {};
            ASSERT_EQ(::lstat(registration.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec, c.kept);
            // Either way the file is what a fresh registration leaves.
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_mode & 07777, 0600u);
            EXPECT_EQ(after.st_nlink, 1u);
            const auto reg = AppRegistry::read(dir(), SuiteApp::riri);
            ASSERT_TRUE(reg);
            EXPECT_EQ(reg->version, c.version);
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(AppRegistry::apps_dir(dir()))) {
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
}

TEST_F(AppRegistryTest, RenewingNeedsTheHeldLockAndAnAbsoluteExecutable) {
    auto first = AppRegistry::register_app(dir(), SuiteApp::riri, "/opt/riri/bin/riri", "2.1.0");
    ASSERT_TRUE(first) << first.error().to_string();
    AppPresence released = std::move(*first);
    released.release();
    auto held = AppRegistry::register_app(dir(), SuiteApp::riri, "/opt/riri/bin/riri", "2.1.0");
    ASSERT_TRUE(held) << held.error().to_string();
    struct Case {
        const AppPresence* presence;
        const char* executable;
        const char* error;
    };
    for (const Case& c : {Case{&released, "/opt/riri/bin/riri", "I/O error: the presence of riri is not held"},
                          Case{&*held, "bin/riri", "I/O error: app executable must be an absolute path: bin/riri"}}) {
        auto renewed = AppRegistry::renew_registration(dir(), *c.presence, c.executable, "2.1.1");
        ASSERT_FALSE(renewed) << c.error;
        EXPECT_EQ(renewed.error().to_string(), c.error);
    }
    EXPECT_EQ(AppRegistry::read(dir(), SuiteApp::riri)->version, "2.1.0");
}

// A registration that cannot be written leaves the one before it as it was and is only logged:
// the app still holds its presence, and no temporary file stays in the shared folder.
TEST_F(AppRegistryTest, ARegistrationThatCannotBeWrittenStillHoldsThePresence) {
    struct Case {
        SuiteApp app;
        std::string executable;
        bool folder_in_place;  // a folder with content stands at the registration path
        const char* logged;
    };
    for (const Case& c : {Case{SuiteApp::riri, "/opt/riri/bin/\xffriri", false, "path contains invalid UTF-8 characters"},
                          Case{SuiteApp::zar, "/opt/zar/bin/zar", true, "could not write the registration"}}) {
        SCOPED_TRACE(c.logged);
        const auto registration = AppRegistry::registration_path(dir(), c.app);
        if (c.folder_in_place) {
            write_file(registration / "inner", "x");
        } else {
            auto before = AppRegistry::register_app(dir(), c.app, "/opt/before", "1");
            ASSERT_TRUE(before) << before.error().to_string();
        }
        rerud::base::log::Capture capture;
        auto presence = AppRegistry::register_app(dir(), c.app, c.executable, "2");
        ASSERT_TRUE(presence) << presence.error().to_string();
        EXPECT_TRUE(presence->held());
        EXPECT_TRUE(AppRegistry::is_running(dir(), c.app));
        const auto lines = capture.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("AppRegistry: could not write the registration") != std::string::npos &&
                   l.find(c.logged) != std::string::npos;
        }));
        if (c.folder_in_place) {
            EXPECT_TRUE(std::filesystem::is_directory(registration));
        } else {
            const auto kept = AppRegistry::read(dir(), c.app);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->executable, "/opt/before");
        }
        for (const auto& entry : std::filesystem::directory_iterator(AppRegistry::apps_dir(dir()))) {
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
        }
    }
}

TEST_F(AppRegistryTest, RelativeExecutableIsRefused) {
    auto r = AppRegistry::register_app(dir(), SuiteApp::riri, "bin/riri", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphError::Kind::Io);
    EXPECT_EQ(r.error().to_string(), "I/O error: app executable must be an absolute path: bin/riri");
    EXPECT_FALSE(std::filesystem::exists(AppRegistry::apps_dir(dir())));
}

TEST_F(AppRegistryTest, ReadingToleratesFormAndRefusesForeignFiles) {
    struct Case {
        const char* text;
        bool ok;
    };
    const auto path = AppRegistry::registration_path(dir(), SuiteApp::zuruz);
    for (const Case& c : {Case{R"({"version":"1","executable":"/usr/bin/zuruz","x":[1]})", true},
                          Case{"{\"executable\":\"/usr/bin/zuruz\",\"version\":\"1\"}\n", true},
                          Case{R"({"executable":"/usr/bin/zuruz","version":1})", false},
                          Case{R"({"executable":"/usr/bin/zuruz"})", false}, Case{"garbage", false},
                          Case{"[\"/usr/bin/zuruz\",\"1\"]\n", true}, Case{R"(["/usr/bin/zuruz"])", false}}) {
        write_file(path, c.text);
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(AppRegistry::read(dir(), SuiteApp::zuruz).has_value(), c.ok) << c.text;
    }
    // A sibling app writes its registration with the user's umask: a group write bit is the
    // user's own where the group is (user-private groups with a umask of 002), anyone else's
    // write bit makes the file one that another user could point at a program of theirs.
    write_file(path, R"({"executable":"/usr/bin/zuruz","version":"1"})");
    const gid_t other_group = ::getegid() + 1;
    struct Mode {
        mode_t mode;
        bool own_group;
        bool ok;
    };
    for (const Mode& m : {Mode{0644, true, true}, Mode{0664, true, true}, Mode{0620, true, true},
                          Mode{0666, true, false}, Mode{0602, true, false}, Mode{0664, false, false}}) {
        SCOPED_TRACE(::testing::Message() << std::oct << m.mode << (m.own_group ? " own group" : " other group"));
        if (::chown(path.c_str(), static_cast<uid_t>(-1), m.own_group ? ::getegid() : other_group) != 0) {
            ASSERT_FALSE(m.own_group);
            continue;  // only root can hand the file to a group it is not in
        }
        ::chmod(path.c_str(), m.mode);
        rerud::base::log::Capture capture;
        EXPECT_EQ(AppRegistry::read(dir(), SuiteApp::zuruz).has_value(), m.ok);
        bool warned = false;
        for (const auto& line : capture.lines()) warned = warned || line.find("not private to the user") != std::string::npos;
        EXPECT_EQ(warned, !m.ok);
    }
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);

    // A FIFO in its place is refused at once, not waited on until some process writes to it.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto fifo = std::async(std::launch::async, [&] { return AppRegistry::read(dir(), SuiteApp::zuruz).has_value(); });
    EXPECT_EQ(fifo.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    while (fifo.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a stuck reader go
        if (writer >= 0) ::close(writer);
    }
    EXPECT_FALSE(fifo.get());
}

TEST_F(AppRegistryTest, LaunchClaims) {
    const auto window = seconds(30);
    auto first = AppRegistry::claim_launch(dir(), SuiteApp::riri, window);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(*first);
    const auto marker = AppRegistry::launching_path(dir(), SuiteApp::riri);
    std::ifstream in(marker);
    std::string pid;
    in >> pid;
    EXPECT_EQ(pid, std::to_string(::getpid()));

    auto second = AppRegistry::claim_launch(dir(), SuiteApp::riri, window);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);

    // A marker 40 s old is stale; one 40 s in the future counts as 40 s old; so is one centuries
    // off, past what the clock counts in nanoseconds (where the file system keeps such a time).
    for (const char* when : {"-40 seconds", "40 seconds", "2400-01-01", "1650-01-01"}) {
        ASSERT_EQ(run_shell(std::string("touch -d '") + when + "' " + shell_quote(marker.string())).status, 0);
        auto again = AppRegistry::claim_launch(dir(), SuiteApp::riri, window);
        ASSERT_TRUE(again);
        EXPECT_TRUE(*again) << when;
    }

    AppRegistry::clear_launching(dir(), SuiteApp::riri);
    EXPECT_FALSE(std::filesystem::exists(marker));
    auto presence = AppRegistry::register_app(dir(), SuiteApp::riri, "/usr/bin/riri", "1");
    ASSERT_TRUE(presence);
    auto running = AppRegistry::claim_launch(dir(), SuiteApp::riri, window);
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);

    // A stale marker that cannot be rewritten (a folder stands there) is no claim: the launcher
    // is told so instead of starting the app without a marker that keeps others from it.
    const auto blocked = AppRegistry::launching_path(dir(), SuiteApp::zuruz);
    std::filesystem::create_directories(blocked);
    ASSERT_EQ(run_shell("touch -d '-40 seconds' " + shell_quote(blocked.string())).status, 0);
    auto unwritable = AppRegistry::claim_launch(dir(), SuiteApp::zuruz, window);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), GraphError::Kind::Io);
}

// Every launcher of the suite takes the claim's lock on the same file: one held by another
// process keeps this launcher from the claim, and the refusal names that file.
TEST_F(AppRegistryTest, ALaunchLockHeldElsewhereRefusesTheClaim) {
    std::filesystem::create_directories(AppRegistry::apps_dir(dir()));
    testing::FlockHolder holder(AppRegistry::apps_dir(dir()) / "riri.launch.oslock", 30, dir() / "ready");
    ASSERT_TRUE(holder.ready());
    auto claim = AppRegistry::claim_launch(dir(), SuiteApp::riri, seconds(30));
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().to_string(), "lock timeout: riri.launch.oslock");
    EXPECT_FALSE(std::filesystem::exists(AppRegistry::launching_path(dir(), SuiteApp::riri)));
}

// Launchers of one app racing each other: the claim's probe, marker check and marker write
// happen under one lock, so exactly one of them may start the app.
TEST_F(AppRegistryTest, OfLaunchersRacingOnlyOneClaims) {
    constexpr int kLaunchers = 6;
    for (int round = 0; round < 20; ++round) {
        AppRegistry::clear_launching(dir(), SuiteApp::zar);
        std::atomic<int> waiting{kLaunchers};
        std::atomic<int> claimed{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> launchers;
        for (int t = 0; t < kLaunchers; ++t) {
            launchers.emplace_back([&] {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                auto claim = AppRegistry::claim_launch(dir(), SuiteApp::zar, seconds(30));
                if (!claim) failed.fetch_add(1);
                else if (*claim) claimed.fetch_add(1);
            });
        }
        for (auto& t : launchers) t.join();
        EXPECT_EQ(failed.load(), 0) << round;
        EXPECT_EQ(claimed.load(), 1) << round;
    }
}

TEST_F(AppRegistryTest, RegisteringRemovesTheLaunchMarker) {
    ASSERT_TRUE(AppRegistry::claim_launch(dir(), SuiteApp::zar, seconds(30)));
    auto presence = AppRegistry::register_app(dir(), SuiteApp::zar, "/usr/bin/zar", "1");
    ASSERT_TRUE(presence);
    EXPECT_FALSE(std::filesystem::exists(AppRegistry::launching_path(dir(), SuiteApp::zar)));
}

TEST_F(AppRegistryTest, LaunchExecutableOutsideAppDir) {
    const auto exe = dir() / "App.AppImage";
    write_file(exe, "x");
    ::setenv("APPIMAGE", exe.c_str(), 1);
    ::setenv("APPDIR", "/nonexistent-appdir", 1);
    auto self = AppRegistry::launch_executable();
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    ASSERT_TRUE(self);
    EXPECT_NE(*self, exe);
    EXPECT_EQ(*self, std::filesystem::read_symlink("/proc/self/exe"));
}

// Started from inside a mounted AppImage, the app registers the image, which still exists once
// this run's mount is gone; anything short of that registers the program itself.
TEST_F(AppRegistryTest, LaunchExecutableIsTheAppImageOnlyFromInsideItsFolder) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string folder = self.parent_path().string();
    const auto image = dir() / "App.AppImage";
    write_file(image, "x");
    const struct {
        const char* what;
        std::string appimage;
        std::string appdir;
        bool is_image;
    } cases[] = {
        {"inside the folder", image.string(), folder, true},
        {"folder with a trailing slash", image.string(), folder + "/", true},
        {"a folder further up", image.string(), self.parent_path().parent_path().string(), true},
        {"a name the folder only begins with", image.string(), folder.substr(0, folder.size() - 1), false},
        {"no APPDIR", image.string(), "", false},
        {"a relative image", "App.AppImage", folder, false},
        {"an image that is not there", (dir() / "gone.AppImage").string(), folder, false},
        {"an image that is a folder", dir().string(), folder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rerud::support::testing::ScopedEnv env{{"APPIMAGE", c.appimage}, {"APPDIR", c.appdir}};
        const auto program = AppRegistry::launch_executable();
        ASSERT_TRUE(program) << program.error().to_string();
        EXPECT_EQ(*program, c.is_image ? image : self);
    }
}

// The kernel marks the program link of a process whose file was replaced (an upgrade in place)
// with " (deleted)": the program is the file now at the unmarked path, and with no program there
// the answer is an error rather than a path nothing can start.
TEST_F(AppRegistryTest, LaunchExecutableOfAReplacedProgramIsTheFileNowInItsPlace) {
    write_file(dir() / "rure", "x");
    write_file(dir() / "odd (deleted)", "x");
    std::filesystem::create_directories(dir() / "folder");
    const struct {
        const char* link;
        const char* program;  // nullptr: an error
    } cases[] = {
        {"rure", "rure"},
        {"rure (deleted)", "rure"},
        {"odd (deleted)", "odd (deleted)"},
        {"gone (deleted)", nullptr},
        {"folder (deleted)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto program = AppRegistry::executable_from_link(dir() / c.link);
        if (c.program == nullptr) {
            ASSERT_FALSE(program) << *program;
            EXPECT_EQ(program.error().kind(), GraphError::Kind::Io);
        } else {
            ASSERT_TRUE(program) << program.error().to_string();
            EXPECT_EQ(*program, dir() / c.program);
        }
    }
}

TEST_F(AppRegistryTest, InstallCandidatesAndInstalledCheck) {
    EXPECT_TRUE(app_install_candidates(SuiteApp::core, std::filesystem::path("/home/u")).empty());
    EXPECT_EQ(app_install_candidates(SuiteApp::zar, std::filesystem::path("/home/u")),
              (std::vector<std::filesystem::path>{"/usr/bin/zar", "/usr/local/bin/zar", "/home/u/.local/bin/zar"}));
    EXPECT_EQ(app_install_candidates(SuiteApp::zar, std::nullopt).size(), 2u);

    const auto exe = dir() / "bin" / "riri";
    write_file(exe, "#!/bin/sh\n");
    write_file(AppRegistry::registration_path(dir(), SuiteApp::riri),
               R"({"executable":")" + exe.string() + R"(","version":"1"})");
    ::chmod(AppRegistry::registration_path(dir(), SuiteApp::riri).c_str(), 0600);
    EXPECT_TRUE(is_app_installed(dir(), SuiteApp::riri));
    std::filesystem::remove(exe);
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    ::setenv("HOME", dir().c_str(), 1);
    EXPECT_FALSE(is_app_installed(dir(), SuiteApp::riri));
    write_file(dir() / ".local/bin/riri", "x");
    EXPECT_TRUE(is_app_installed(dir(), SuiteApp::riri));
    ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace rerud::graph
