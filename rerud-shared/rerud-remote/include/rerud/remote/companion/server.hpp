// The opened companion of an app together with its listener: the Companion, its host for
// sessions and the listener, and the listener service with its cells (the running listener,
// the last start failure, the switch as last seen, the one-time maintenance) on the app's I/O
// loop and blocking pool. The app's companion service opens it once, on first use, and keeps it
// for the life of the process; its start and refresh rounds, listener start and stop run on
// `listener_service()`.
//
// Threads: `open` blocks (files) and may run anywhere; `ensure_running` may be called from any
// thread; `listener_service()` is used on the loop's thread only. The last reference goes on the loop's
// thread, or after the loop stopped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/companion.hpp>
#include <rerud/remote/companion/host.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/listener/service.hpp>

namespace rerud::remote::companion {

// The listener's settings; the defaults are the app's.
struct ServerSettings {
    Clock::duration tick = std::chrono::seconds(5);  // pause between the listener task's checks
    SocketAddress bind{IpAddress::v4(0, 0, 0, 0), 0};           // any address, any free port
    bool local_network = true;  // announce the listener; the pairing link offers every local address
    bool keep_running = true;   // ensure_running keeps the listener task alive
    desktop::SessionLimits limits;
};

class CompanionServer : public std::enable_shared_from_this<CompanionServer> {
public:
    // Opens the Companion (Companion::open, with its failure texts); the options must carry the
    // credential store and the hooks ("companion hooks missing" otherwise).
    static base::expected<std::shared_ptr<CompanionServer>, std::string> open(CompanionOptions options, IoLoop& loop,
                                                                              BlockingPool& pool,
                                                                              ServerSettings settings = {});
    ~CompanionServer();
    CompanionServer(const CompanionServer&) = delete;
    CompanionServer& operator=(const CompanionServer&) = delete;

    Companion& companion() { return *companion_; }
    const std::shared_ptr<CompanionHost>& host() const { return host_; }
    const ServerSettings& settings() const { return settings_; }
    listener::ListenerService& listener_service() { return *listener_; }

    // Starts the listener task unless it runs or the keep-running switch is off. From any thread:
    // away from the loop's thread the start is posted to the loop.
    void ensure_running();

private:
    CompanionServer(IoLoop& loop, ServerSettings settings) : loop_(loop), settings_(std::move(settings)) {}

    IoLoop& loop_;
    ServerSettings settings_;
    std::shared_ptr<Companion> companion_;
    std::shared_ptr<CompanionHost> host_;
    std::unique_ptr<listener::ListenerService> listener_;
};

}  // namespace rerud::remote::companion
