// A pairing offer: the invite is registered (its key as the pairing's "qr" secret, then the
// pending pairing) before the listener starts, and revoked again when the suite switch went off
// meanwhile; the link names this desktop's local addresses at the listener's port and is
// rendered as the QR code, the only place the key is shown.
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/listener.hpp>
#include <rerud/remote/pairing.hpp>

#include "rure/app/integrations/companion/service.hpp"

namespace rure::app::integrations::companion {

namespace remote = rerud::remote;

Task<Outcome<ipc::PairingOffer>> CompanionService::make_offer(ServerPtr server) {
    if (!co_await switched_on(server)) co_return rerud::base::unexpected(std::string(kSwitchedOff));
    auto& companion = server->companion();
    const std::int64_t now = companion.now();
    auto invite = std::make_shared<remote::pairing::PairingInvite>(
        remote::pairing::PairingInvite::create(companion.app(), companion.desktop_name(), now));
    const std::string id = invite->id_text();

    auto record = [server, invite, id, now] {
        return server->companion().register_offer(id, invite->key, invite->expires_at, now);
    };
    auto registered = co_await remote::run_blocking(*pool_, std::move(record));
    if (!registered) co_return rerud::base::unexpected(registered.error());

    auto& listener = server->listener_service();
    co_await listener.start_listener();
    if (!co_await switched_on(server)) {
        auto withdraw = [server, id] { (void)server->companion().revoke(id); };
        co_await remote::run_blocking(*pool_, std::move(withdraw));
        co_return rerud::base::unexpected(std::string(kSwitchedOff));
    }

    std::vector<remote::SocketAddress> candidates;
    if (const auto bound = listener.local_address()) {
        if (server->settings().local_network) {
            auto local = [port = bound->port] { return remote::listener::local_addresses(port); };
            candidates = co_await remote::run_blocking(*pool_, std::move(local));
        } else {
            candidates.push_back(*bound);
        }
    }
    auto svg = remote::pairing::qr_svg(invite->link(candidates));
    if (!svg) co_return rerud::base::unexpected(svg.error());
    co_return ipc::PairingOffer{id, std::move(*svg), invite->expires_at};
}

}  // namespace rure::app::integrations::companion
