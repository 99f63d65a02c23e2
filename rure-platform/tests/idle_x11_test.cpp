// The X11 idle source and the selection on X11 and headless sessions, against Xvfb servers of
// our own (with and without MIT-SCREEN-SAVER) and xprintidle.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <rerud/base/log.hpp>

#include "rure/platform/idle/select.hpp"
#include "rure/platform/idle/x11.hpp"
#include "support/peers.hpp"

namespace rure::platform::idle {
namespace {

using namespace std::chrono_literals;
using testing::has_line;
using testing::XServer;

// A display of its own in front of a real server, which answers each new connection only after
// `hold`: a server still busy with the session's start. It listens on the abstract socket the X
// client tries first for ":<n>" and relays every byte to the real server's socket.
class SlowDisplay {
public:
    SlowDisplay() = default;
    SlowDisplay(const SlowDisplay&) = delete;
    SlowDisplay& operator=(const SlowDisplay&) = delete;
    ~SlowDisplay() {
        if (stop_[1] >= 0) {
            const char byte = 0;
            (void)!::write(stop_[1], &byte, 1);
        }
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& relay : relays_) relay.join();
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }

    bool start(const std::string& upstream_display, std::chrono::milliseconds hold, std::string* why) {
        upstream_ = "/tmp/.X11-unix/X" + upstream_display.substr(1);
        hold_ = hold;
        if (::pipe2(stop_, O_CLOEXEC) != 0) return fail(why, "pipe");
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return fail(why, "socket");
        // Far above the numbers the test servers take, so no server of theirs wants this name.
        for (int attempt = 0; attempt < 16 && display_.empty(); ++attempt) {
            const int number = 9000 + (::getpid() * 16 + attempt) % 900;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) == 0)
                display_ = ":" + std::to_string(number);
        }
        if (display_.empty()) return fail(why, "bind");
        if (::listen(listener_, 8) != 0) return fail(why, "listen");
        acceptor_ = std::thread([this] { accept_all(); });
        return true;
    }

    const std::string& display() const { return display_; }

private:
    static bool fail(std::string* why, const char* what) {
        if (why) *why = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    void accept_all() {
        for (;;) {
            pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[0].revents != 0) return;
            if (fds[1].revents == 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) relays_.emplace_back([this, client] { relay(client); });
        }
    }

    void relay(int client) {
        pollfd held{stop_[0], POLLIN, 0};
        const int server = ::poll(&held, 1, static_cast<int>(hold_.count())) == 0 ? connect_upstream() : -1;
        if (server >= 0) {
            char buffer[4096];
            for (bool open = true; open;) {
                pollfd fds[3] = {{stop_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
                if (fds[0].revents != 0) break;
                for (int side = 1; side <= 2 && open; ++side) {
                    if (fds[side].revents == 0) continue;
                    const ssize_t n = ::read(fds[side].fd, buffer, sizeof buffer);
                    open = n > 0 && ::send(fds[3 - side].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
                }
            }
            ::close(server);
        }
        ::close(client);
    }

    int connect_upstream() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, upstream_.c_str(), upstream_.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string upstream_;
    std::string display_;
    std::chrono::milliseconds hold_{0};
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread acceptor_;
    std::vector<std::thread> relays_;  // touched by the acceptor only until it is joined
};

TEST(X11IdleSource, AgreesWithXprintidle) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    if (!testing::have_program("xprintidle")) GTEST_SKIP() << "xprintidle is not installed";
    auto source = X11IdleSource::create();
    ASSERT_TRUE(source) << source.error().text();
    std::this_thread::sleep_for(300ms);
    // Nothing touches this server's input: its idle time only grows, so xprintidle's reading lies
    // between one of ours taken before it and one taken after it, however long it took to run.
    const auto before = (*source)->idle_seconds();
    std::string out;
    ASSERT_EQ(testing::run_command("xprintidle", &out), 0);
    const auto after = (*source)->idle_seconds();
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    const double theirs = std::atof(out.c_str()) / 1000.0;
    EXPECT_GE(theirs, *before - 0.002);  // xprintidle prints whole milliseconds
    EXPECT_LE(theirs, *after + 0.002);
    EXPECT_GE(*before, 0.3);
    EXPECT_EQ((*source)->capability(), (IdleCapability{IdleBackend::X11ScreenSaver, true, std::nullopt}));
}

TEST(X11IdleSource, ServerWithoutTheExtensionIsUnsupported) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({"-extension", "MIT-SCREEN-SAVER"}, &why);
    if (!x) GTEST_SKIP() << why;
    auto source = X11IdleSource::create();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), PlatformError::unsupported("X server lacks MIT-SCREEN-SAVER"));
}

TEST(X11IdleSource, NoServerIsNoDisplay) {
    testing::SavedEnvironment saved_env;
    ::setenv("DISPLAY", ":4711", 1);
    auto source = X11IdleSource::create();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind(), PlatformError::Kind::NoDisplay);
    EXPECT_NE(source.error().text().find("\":4711\""), std::string::npos) << source.error().text();
}

// The names of this process's threads as the kernel shows them (at most 15 bytes each).
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

TEST(X11IdleSource, ConnectsOnAHelperThreadThatCarriesItsOwnName) {
    testing::SavedEnvironment saved_env;
    ::setenv("DISPLAY", ":4711", 1);
    // The helper has taken the request once the connection's failure came back.
    ASSERT_FALSE(X11IdleSource::create());
    const auto names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "rure-x11-connec"), names.end())
        << fmt::format("{}", fmt::join(names, ", "));
}

TEST(X11IdleSource, AScreenTheServerLacksIsNoSuchScreen) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    ::setenv("DISPLAY", (x->display() + ".3").c_str(), 1);
    auto source = X11IdleSource::create();
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), PlatformError::x11("no such screen")) << source.error().text();
}

TEST(X11IdleSource, ServerGoingAwayAndComingBack) {
    testing::SavedEnvironment saved_env;
    // The server comes back on its own display number, so that number must stay ours while it is
    // down: servers of other tests take the lowest free numbers, this one sits far above them.
    std::string why;
    std::optional<XServer> x;
    for (int attempt = 0; attempt < 8 && !x; ++attempt)
        x = XServer::start({":" + std::to_string(5000 + (::getpid() * 8 + attempt) % 4000)}, &why);
    if (!x) GTEST_SKIP() << why;
    auto source = X11IdleSource::create();
    ASSERT_TRUE(source) << source.error().text();
    rerud::base::log::Capture capture;
    x->process().terminate();
    EXPECT_EQ((*source)->idle_seconds(), std::nullopt);
    const auto lines = capture.lines();
    EXPECT_TRUE(has_line(lines, "debug rure_platform::idle::x11: X11 idle query failed: X11: ")) << lines.size();
    EXPECT_TRUE(has_line(lines, "attempt=0"));
    EXPECT_FALSE(has_line(lines, "attempt=1"));  // the reconnect failed, so no second query
    const auto cap = (*source)->capability();
    EXPECT_FALSE(cap.available);
    ASSERT_TRUE(cap.detail);
    EXPECT_TRUE(cap.detail->starts_with("no display session available: cannot open display")) << *cap.detail;

    // The server is back on the same display: the next read reconnects.
    ASSERT_TRUE(x->restart());
    EXPECT_TRUE((*source)->idle_seconds().has_value()) << (*source)->capability().detail.value_or("");
    EXPECT_TRUE((*source)->capability().available);
}

TEST(X11IdleSource, StalledServerIsAFailedReadAfterAboutASecond) {
    testing::SavedEnvironment saved_env;
    std::string why;
    // -noreset: a session's server keeps running for its window manager and panel, while a bare
    // Xvfb resets each time its last client leaves. Here every connection the source gives up on
    // is that last client, so on a loaded machine each reconnect met a server busy resetting
    // again and none was answered within its second.
    auto x = XServer::start({"-noreset"}, &why);
    if (!x) GTEST_SKIP() << why;
    auto source = X11IdleSource::create();
    ASSERT_TRUE(source) << source.error().text();
    rerud::base::log::Capture capture;
    x->process().signal(SIGSTOP);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ((*source)->idle_seconds(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);  // one reply and one connection, a second each
    EXPECT_TRUE(has_line(capture.lines(), "X11 idle query failed: X11: no reply from the X server within 1s attempt=0"));
    const auto cap = (*source)->capability();
    ASSERT_TRUE(cap.detail);
    EXPECT_NE(cap.detail->find("no answer from the X server within 1s"), std::string::npos) << *cap.detail;
    x->process().signal(SIGCONT);
    // Only the failed read is timed. A resumed server first works through the connections that
    // queued up while it stood still, which on a loaded machine can take several seconds.
    ASSERT_TRUE(testing::wait_until([&] { return (*source)->idle_seconds().has_value(); }, 30s))
        << (*source)->capability().detail.value_or("");
}

TEST(IdleSelection, HeadlessIsUnavailableWithoutContactingAnything) {
    rerud::base::log::Capture capture;
    const auto source = select_source(DisplaySession::Headless);
    EXPECT_EQ(source->idle_seconds(), std::nullopt);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::None, false, "no display session"}));
    EXPECT_TRUE(has_line(capture.lines(),
                         "info rure_platform::idle: idle source backend=None available=false "
                         "detail=Some(\"no display session\")"));
}

TEST(IdleSelection, X11ServerWithoutExtensionAndWithoutBusListsBothReasons) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({"-extension", "MIT-SCREEN-SAVER"}, &why);
    if (!x) GTEST_SKIP() << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    rerud::base::log::Capture capture;
    const auto source = select_source(DisplaySession::X11);
    const auto cap = source->capability();
    EXPECT_EQ(cap.backend, IdleBackend::None);
    ASSERT_TRUE(cap.detail);
    EXPECT_TRUE(cap.detail->starts_with("x11: unsupported: X server lacks MIT-SCREEN-SAVER; session bus: D-Bus: "))
        << *cap.detail;
    EXPECT_TRUE(has_line(capture.lines(), "idle source backend=None available=false detail=Some(\"x11: unsupported: "
                                          "X server lacks MIT-SCREEN-SAVER; session bus: D-Bus: "));
}

TEST(IdleSelection, X11ServerThatWorksNeverAsksTheBus) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    const auto source = select_source(DisplaySession::X11);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::X11ScreenSaver, true, std::nullopt}));
}

TEST(IdleSelection, X11ServerSlowToAnswerAtTheSessionStartIsStillChosen) {
    testing::SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    SlowDisplay slow;
    ASSERT_TRUE(slow.start(x->display(), 1500ms, &why)) << why;
    ::setenv("DISPLAY", slow.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rure-platform-bus", 1);
    const auto source = select_source(DisplaySession::X11);
    EXPECT_EQ(source->capability(), (IdleCapability{IdleBackend::X11ScreenSaver, true, std::nullopt}));
    EXPECT_TRUE(source->idle_seconds().has_value()) << source->capability().detail.value_or("");
}

}  // namespace
}  // namespace rure::platform::idle
