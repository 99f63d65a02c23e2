// Name resolution for the safe client: each hop's host is resolved once, the answer is
// checked, and the client then connects only to the addresses of that answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/support/net/address.hpp>
#include <rerud/support/net/checks.hpp>
#include <rerud/support/net/error.hpp>

namespace rerud::support::net {

using Deadline = std::chrono::steady_clock::time_point;

// Looks up the addresses of a host name. Blocking: the client calls it on the thread that
// sends the request, so an application that keeps lookups on a pool of its own wraps that
// pool in an implementation of this interface.
class Resolver {
public:
    virtual ~Resolver() = default;
    // The addresses of `host` (a name, never a literal address) in the order the lookup gave
    // them, or Error::Kind::resolve with the lookup's text. Returns by the deadline
    // (Error::timeout() when it passes), or once `stop` is asked (Error::cancelled()).
    virtual rerud::base::expected<std::vector<IpAddress>, Error> lookup(const std::string& host, Deadline deadline,
                                                                        std::stop_token stop = {}) = 0;
};

// The system resolver (getaddrinfo). The lookup runs on a thread of its own, so a resolver
// that hangs costs the caller no more than its deadline or its stop; a late answer is dropped. A host
// whose lookup is still running is not looked up again: later asks wait for that same
// lookup, so a name server that does not answer leaves one lookup thread per host, not one
// per request.
class SystemResolver final : public Resolver {
public:
    // One blocking lookup of a host: getaddrinfo unless another is given.
    using Lookup = std::function<rerud::base::expected<std::vector<IpAddress>, Error>(const std::string& host)>;

    SystemResolver();
    explicit SystemResolver(Lookup lookup);
    rerud::base::expected<std::vector<IpAddress>, Error> lookup(const std::string& host, Deadline deadline,
                                                                std::stop_token stop = {}) override;

private:
    struct InFlight;
    Lookup lookup_;
    std::shared_ptr<InFlight> in_flight_;
};

// A hop's host resolved under a destination policy: a literal address stands for itself, a
// name is looked up once. With the public-only policy an empty answer, or an answer with any
// address that is not public, fails with "webhook destination is not public".
rerud::base::expected<std::vector<IpAddress>, Error> resolve_checked(Resolver& lookup, std::string_view host,
                                                                     Destinations destinations, Deadline deadline,
                                                                     std::stop_token stop = {});

// resolve_checked with the public-only policy over another resolver's lookups.
class PublicOnlyResolver final : public Resolver {
public:
    explicit PublicOnlyResolver(std::shared_ptr<Resolver> lookup) : lookup_(std::move(lookup)) {}
    rerud::base::expected<std::vector<IpAddress>, Error> lookup(const std::string& host, Deadline deadline,
                                                                std::stop_token stop = {}) override {
        return resolve_checked(*lookup_, host, Destinations::public_only, deadline, std::move(stop));
    }

private:
    std::shared_ptr<Resolver> lookup_;
};

}  // namespace rerud::support::net
