// The listener's announcement on the local network (DNS-SD over mDNS), registered with the
// desktop's avahi daemon so that phones find a running suite app without knowing its address:
// one service instance "rerud-{app}-{8 random hex digits}" of type "_rerud-remote._tcp" with the
// TXT properties v=1 and app={app}, on the listener's port, at the host name and addresses the
// daemon already publishes for this computer. Every announcement draws new digits, so a
// restarted listener appears as a new instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/listener.hpp>

namespace rerud::remote::listener {

inline constexpr std::string_view kServiceType = "_rerud-remote._tcp";

// A registered instance. Dropping it withdraws the service from the network, then closes the
// connection to the daemon; the daemon's messages are handled on a thread of its own meanwhile.
class ServiceAnnouncement : public Announcement {
public:
    ~ServiceAnnouncement() override;
    // "rerud-rure-0a1b2c3d"
    const std::string& instance_name() const { return instance_; }
    // "rerud-rure-0a1b2c3d._rerud-remote._tcp.local."
    std::string full_name() const;

    struct Daemon;  // the daemon connection (internal)
    ServiceAnnouncement(std::string instance, std::unique_ptr<Daemon> daemon);

private:
    std::string instance_;
    std::unique_ptr<Daemon> daemon_;
};

// Registers the listener of `app` on `port`. The daemon's error text when no daemon answers or
// the registration is refused. Blocks for the exchange with the daemon. avahi's libraries are
// opened by the first call; when they cannot be, that is the error ("libavahi-client.so.3 not
// available (…)").
base::expected<std::unique_ptr<ServiceAnnouncement>, std::string> announce(companion::RemoteApp app,
                                                                           std::uint16_t port);
// Opens avahi's libraries once per process (as announce does); the error text when they are missing.
base::expected<void, std::string> open_announce_library();

}  // namespace rerud::remote::listener
