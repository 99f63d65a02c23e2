// The companion's listener service on a loop thread of its own, with a test session host and a
// test listener host, a shared remote folder in a temporary directory, and the Python phone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <rerud/remote/listener/service.hpp>

#include "bytes.hpp"
#include "pool.hpp"
#include "python.hpp"
#include "temp_dir.hpp"
#include "test_host.hpp"

namespace rerud::remote::testing_support {

using namespace std::chrono_literals;

// Runs fn on the thread of the running loop and waits for it.
inline void run_on_loop(IoLoop& loop, std::function<void()> fn) {
    (void)loop.block_on([](std::function<void()> f) -> Task<void> {
        f();
        co_return;
    }(std::move(fn)));
}

// Runs the Python phone against a listener on 127.0.0.1:`port` with `script`; its events, or
// nothing without Python and its cryptography module.
inline std::optional<std::vector<nlohmann::json>> run_phone(std::uint16_t port, const nlohmann::json& script) {
    static const bool usable = run_python("import cryptography", {}).has_value();
    if (!usable) return std::nullopt;
    Process p({python_binary(), std::string(RURE_TEST_SOURCE_DIR) + "/tests/phone/phone.py", std::to_string(port)},
              script.dump());
    std::istringstream lines(p.read_all());
    std::vector<nlohmann::json> events;
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    EXPECT_EQ(p.wait(), 0) << "the phone failed";
    return events;
}

class TestListenerHost : public listener::ListenerHost {
public:
    struct Announced : listener::Announcement {
        explicit Announced(std::atomic<int>& live) : live_(live) { ++live_; }
        ~Announced() override { --live_; }
        std::atomic<int>& live_;
    };

    std::atomic<bool> needs{true};
    std::atomic<int> announcements{0};
    std::atomic<int> changes{0};
    std::atomic<int> remembered_saves{0};
    std::optional<std::string> announce_error;

    base::expected<std::unique_ptr<listener::Announcement>, std::string> announce(companion::RemoteApp,
                                                                                  std::uint16_t) override {
        if (announce_error) return base::unexpected(*announce_error);
        return std::unique_ptr<listener::Announcement>(std::make_unique<Announced>(announcements));
    }
    void session_ended(const desktop::SessionResult& result) override {
        std::lock_guard<std::mutex> g(mutex_);
        results_.push_back(result);
    }
    std::optional<std::uint16_t> remembered_port() override {
        std::lock_guard<std::mutex> g(mutex_);
        return port_;
    }
    base::expected<void, std::string> remember_port(std::uint16_t port) override {
        std::lock_guard<std::mutex> g(mutex_);
        port_ = port;
        ++remembered_saves;
        return {};
    }
    bool needs_listener() override { return needs; }
    bool pairings_changed() override { return false; }
    void prepare_once() override {}
    bool share_round() override { return false; }
    void changed() override { ++changes; }

    std::vector<desktop::SessionResult> results() {
        std::lock_guard<std::mutex> g(mutex_);
        return results_;
    }
    void set_remembered(std::optional<std::uint16_t> port) {
        std::lock_guard<std::mutex> g(mutex_);
        port_ = port;
    }

private:
    std::mutex mutex_;
    std::optional<std::uint16_t> port_;
    std::vector<desktop::SessionResult> results_;
};

class ListenerFixture : public ::testing::Test {
protected:
    ListenerFixture()
        : host_(std::make_shared<TestHost>(dir_.path() / "companion" / "staging")),
          listener_host_(std::make_shared<TestListenerHost>()) {
        runner_ = std::thread([this] { loop_.run(); });
        config_.remote_folder = dir_.path() / "remote";
        config_.tick = 50ms;
        config_.limits.hello = 10s;
        config_.limits.first_request = 5s;
        config_.limits.each = 5s;
    }
    ~ListenerFixture() override {
        on_loop([this] { service_.reset(); });
        loop_.stop();
        runner_.join();
    }

    // Runs fn on the loop's thread and waits for it.
    void on_loop(std::function<void()> fn) { run_on_loop(loop_, std::move(fn)); }
    void start_service() {
        on_loop([this] { service_ = std::make_unique<listener::ListenerService>(loop_, pool_, config_, host_, listener_host_); });
        (void)loop_.block_on(service_->start_listener());
    }
    std::uint16_t port() {
        std::optional<SocketAddress> a;
        on_loop([&] { a = service_->local_address(); });
        return a ? a->port : 0;
    }
    bool listening() {
        bool on = false;
        on_loop([&] { on = service_->listening(); });
        return on;
    }
    // Polls `condition` for up to `limit`, which only bounds a failure: sessions under a sanitizer
    // on a loaded machine take seconds to end.
    static bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }

    // A TCP connection from `source` (an address of this host, mostly of 127/8) to the listener on 127.0.0.1.
    int connect_from(const char* source) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ADD_FAILURE() << "bind " << source;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port());
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect";
        return fd;
    }
    // Whether the desktop closed the connection within `limit` (reading nothing).
    static bool closed_within(int fd, int limit_ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0) return false;
        char c = 0;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }

    // Runs the Python phone against the listener with `script`; its events, or nothing without Python.
    std::optional<std::vector<nlohmann::json>> phone(const nlohmann::json& script) { return run_phone(port(), script); }

    std::string read_port_file() {
        std::ifstream in((config_.remote_folder / "apps" / "rure.port").string());
        std::string text;
        std::getline(in, text);
        return text;
    }

    TempDir dir_;
    std::shared_ptr<TestHost> host_;
    std::shared_ptr<TestListenerHost> listener_host_;
    ThreadPool pool_{3};
    IoLoop loop_;
    std::thread runner_;
    listener::ListenerConfig config_;
    std::unique_ptr<listener::ListenerService> service_;
};

}  // namespace rerud::remote::testing_support
