#include <rerud/support/net/resolver.hpp>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <stop_token>
#include <thread>

#include "switch_state.hpp"

namespace rerud::support::net {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

// One lookup, shared by the asking thread and the lookup thread (which may outlive the ask).
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable_any done_cv;  // waited on with the asker's stop token
    bool done = false;
    expected<std::vector<IpAddress>, Error> result = std::vector<IpAddress>{};
};

expected<std::vector<IpAddress>, Error> getaddrinfo_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        return unexpected(Error{Error::Kind::resolve, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)});
    }
    std::vector<IpAddress> out;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        std::optional<IpAddress> ip;
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            ip = IpAddress::v4(ntohl(in->sin_addr.s_addr));
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            std::array<std::uint8_t, 16> bytes{};
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, 16);
            ip = IpAddress::v6(bytes);
        }
        if (ip && std::find(out.begin(), out.end(), *ip) == out.end()) out.push_back(*ip);
    }
    ::freeaddrinfo(list);
    return out;
}

}  // namespace

// The lookups still running, by host name.
struct SystemResolver::InFlight {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PendingLookup>> by_host;
};

SystemResolver::SystemResolver() : SystemResolver(Lookup(getaddrinfo_lookup)) {}

SystemResolver::SystemResolver(Lookup lookup)
    : lookup_(std::move(lookup)), in_flight_(std::make_shared<InFlight>()) {}

expected<std::vector<IpAddress>, Error> SystemResolver::lookup(const std::string& host, Deadline deadline,
                                                               std::stop_token stop) {
    std::shared_ptr<PendingLookup> pending;
    {
        std::lock_guard table(in_flight_->mutex);
        auto& running = in_flight_->by_host[host];
        if (!running) {
            running = std::make_shared<PendingLookup>();
            try {
                std::thread([in_flight = in_flight_, pending = running, lookup = lookup_, host] {
                    auto result = lookup(host);
                    {
                        std::lock_guard done(in_flight->mutex);
                        in_flight->by_host.erase(host);
                    }
                    std::lock_guard lock(pending->mutex);
                    pending->result = std::move(result);
                    pending->done = true;
                    pending->done_cv.notify_all();
                }).detach();
            } catch (const std::system_error& e) {
                // No lookup runs for this entry: drop it, so that the next ask starts one anew
                // instead of waiting on it.
                in_flight_->by_host.erase(host);
                return unexpected(Error{Error::Kind::resolve, std::string("could not start the lookup: ") + e.what()});
            }
        }
        pending = running;
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done_cv.wait_until(lock, stop, deadline, [&] { return pending->done; })) {
        return unexpected(stop.stop_requested() ? Error::cancelled() : Error::timeout());
    }
    return pending->result;
}

expected<std::vector<IpAddress>, Error> resolve_checked(Resolver& lookup, std::string_view host,
                                                        Destinations destinations, Deadline deadline,
                                                        std::stop_token stop) {
    if (test_switch::detail::is_test_host(host)) return std::vector<IpAddress>{IpAddress::v4(0x7F000001)};
    std::string name(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    std::vector<IpAddress> addresses;
    if (auto literal = IpAddress::parse(name)) {
        addresses.push_back(*literal);
    } else {
        addresses = RERUD_TRY(lookup.lookup(name, deadline, std::move(stop)));
    }
    if (destinations == Destinations::public_only) {
        if (addresses.empty()) return unexpected(Error::not_public());
        for (const auto& a : addresses) {
            if (!is_public_ip(a)) return unexpected(Error::not_public());
        }
    }
    if (addresses.empty()) return unexpected(Error{Error::Kind::resolve, "no addresses found"});
    return addresses;
}

}  // namespace rerud::support::net
