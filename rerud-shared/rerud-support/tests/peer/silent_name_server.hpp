// A name server that does not answer, for the tests of any library that sends through the
// safe client (link the CMake target rerud-support-test-peer): the system resolver over a
// lookup that waits until the test opens it, and then answers one public address. Opened at
// the latest when the test's handle goes, so that no lookup thread outlives the test for long.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rerud/support/net/resolver.hpp>

namespace rerud::support::testing {

class SilentNameServer {
public:
    SilentNameServer()
        : gate_(std::make_shared<Gate>()),
          resolver_(std::make_shared<net::SystemResolver>(
              [gate = gate_](const std::string&) -> rerud::base::expected<std::vector<net::IpAddress>, net::Error> {
                  std::unique_lock lock(gate->mutex);
                  gate->asked = true;
                  gate->cv.notify_all();
                  gate->cv.wait(lock, [&] { return gate->open; });
                  return std::vector<net::IpAddress>{net::IpAddress::v4(0x5DB8D822)};
              })) {}
    ~SilentNameServer() { open(); }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    std::shared_ptr<net::Resolver> resolver() const { return resolver_; }
    // Until a lookup has begun.
    void wait_asked() const {
        std::unique_lock lock(gate_->mutex);
        gate_->cv.wait(lock, [&] { return gate_->asked; });
    }
    void open() const {
        {
            std::lock_guard lock(gate_->mutex);
            gate_->open = true;
        }
        gate_->cv.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool asked = false;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<net::SystemResolver> resolver_;
};

}  // namespace rerud::support::testing
