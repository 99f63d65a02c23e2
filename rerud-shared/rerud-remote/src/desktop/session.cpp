#include <rerud/remote/desktop/session.hpp>

#include <mutex>

#include <fmt/format.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/payload.hpp>

namespace rerud::remote::desktop {
namespace {

using base::unexpected;

enum class KeyRole : std::uint8_t { Qr, Pending, Current };

struct Candidate {
    std::size_t credential;
    KeyRole role;
};

// The facts of a greeting, gathered on the pool in one go.
struct Facts {
    RemoteApp app = RemoteApp::Rure;
    std::string desktop_name;
    std::int64_t now = 0;
    std::vector<RemoteApp> apps;
    std::vector<std::pair<RemoteApp, std::uint16_t>> ports;
};

Facts gather_facts(SessionHost& host) {
    Facts f;
    f.app = host.app();
    f.desktop_name = host.desktop_name();
    f.now = host.now();
    f.apps = host.reachable_apps();
    f.ports = host.app_ports();
    return f;
}

wire::Welcome welcome(const Facts& f, bool claim_required, std::optional<wire::RefuseReason> refused) {
    wire::Welcome w;
    w.app = f.app;
    w.desktop_name = f.desktop_name;
    w.desktop_time = f.now;
    w.claim_required = claim_required;
    w.refused = refused;
    w.apps = f.apps;
    w.ports = f.ports;
    return w;
}

// The claim mark of a pairing. begin_claim runs on the pool; a session dropped before the mark
// comes back, or while it holds it, still gives it back.
struct ClaimMark {
    std::mutex mutex;
    bool taken = false;
    bool abandoned = false;
};

class ClaimGuard {
public:
    ClaimGuard(std::shared_ptr<SessionHost> host, const PairingId& id)
        : host_(std::move(host)), id_(id), mark_(std::make_shared<ClaimMark>()) {}
    ClaimGuard(const ClaimGuard&) = delete;
    ClaimGuard& operator=(const ClaimGuard&) = delete;
    ~ClaimGuard() { release(); }
    // Gives the mark back now; later calls do nothing.
    void release() {
        std::lock_guard<std::mutex> g(mark_->mutex);
        mark_->abandoned = true;
        if (mark_->taken) host_->end_claim(id_);
        mark_->taken = false;
    }
    const std::shared_ptr<ClaimMark>& mark() const { return mark_; }

private:
    std::shared_ptr<SessionHost> host_;
    PairingId id_;
    std::shared_ptr<ClaimMark> mark_;
};

// Whether a phone with the QR key may claim, decided on the pool: the greeting's facts and the
// refusal reason, if any.
struct Admission {
    Facts facts;
    std::optional<wire::RefuseReason> refused;
};

SessionError protocol(std::string text) { return SessionError::of(ChannelError::protocol(std::move(text))); }

class Session {
public:
    Session(std::shared_ptr<SessionHost> host, SessionContext context)
        : host_(std::move(host)), context_(context), pool_(*context.pool) {}

    Task<SessionResult> run(TcpStream stream);

private:
    Task<base::expected<void, SessionError>> claim(Channel& channel, const SessionCredential& credential,
                                                   const Facts& facts);
    Task<SessionResult> main_loop(Channel& channel, std::optional<noise::SecretKey> pending);
    Task<base::expected<void, SessionError>> send_catalog(Channel& channel, std::optional<std::int64_t> have);

    std::shared_ptr<SessionHost> host_;
    SessionContext context_;
    BlockingPool& pool_;
    SessionOutcome outcome_;
    PairingId pairing_;
};

Task<SessionResult> Session::run(TcpStream stream) {
    auto host = host_;
    auto read_keys = [host]() -> std::optional<std::vector<SessionCredential>> {
        if (!host->keys_readable()) return std::nullopt;
        return host->session_credentials();
    };
    auto credentials = co_await run_blocking(pool_, std::move(read_keys));
    if (!credentials) co_return unexpected(SessionError::storage("keys not available"));

    std::vector<noise::SecretKey> keys;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < credentials->size(); ++i) {
        const SessionCredential& c = (*credentials)[i];
        if (c.stored_key) {
            keys.push_back(*c.stored_key);
            candidates.push_back({i, KeyRole::Current});
        }
        if (c.pending_key) {
            keys.push_back(*c.pending_key);
            candidates.push_back({i, KeyRole::Pending});
        }
        keys.push_back(c.qr_secret);
        candidates.push_back({i, KeyRole::Qr});
    }

    // A phone gets as long to take each frame the desktop sends as it has to send one.
    auto accepted = co_await Channel::accept(std::move(stream), keys, context_.limits.hello, context_.limits.each);
    keys.clear();
    if (!accepted) co_return unexpected(SessionError::of(accepted.error()));
    Channel channel = std::move(accepted->channel);
    const Candidate matched = candidates[accepted->index];
    const SessionCredential& credential = (*credentials)[matched.credential];
    pairing_ = credential.id;
    outcome_.pairing = credential.id;

    if (matched.role != KeyRole::Qr) {
        auto gather = [host] { return gather_facts(*host); };
        const Facts facts = co_await run_blocking(pool_, std::move(gather));
        auto sent = co_await channel.send(welcome(facts, false, std::nullopt));
        if (!sent) co_return unexpected(SessionError::of(sent.error()));
        std::optional<noise::SecretKey> pending;
        if (matched.role == KeyRole::Pending) pending = credential.pending_key;
        co_return co_await main_loop(channel, std::move(pending));
    }

    // The QR key: the phone wants to claim the pairing the QR code offered.
    ClaimGuard guard(host_, credential.id);
    const bool has_key = credential.stored_key.has_value();
    auto admit = [host, id = credential.id, expires_at = credential.expires_at, has_key, mark = guard.mark()] {
            Admission a;
            a.facts = gather_facts(*host);
            if (has_key) {
                a.refused = wire::RefuseReason::AlreadyClaimed;
            } else if (a.facts.now > expires_at) {
                a.refused = wire::RefuseReason::QrExpired;
            } else if (!host->begin_claim(id)) {
                a.refused = wire::RefuseReason::Busy;
            } else {
                std::lock_guard<std::mutex> g(mark->mutex);
                if (mark->abandoned) {
                    host->end_claim(id);
                } else {
                    mark->taken = true;
                }
            }
            return a;
    };
    const Admission admission = co_await run_blocking(pool_, std::move(admit));
    if (admission.refused) {
        // The refusal stands whether or not the greeting reaches the phone.
        (void)co_await channel.send(welcome(admission.facts, true, admission.refused));
        co_return unexpected(SessionError::refused(*admission.refused));
    }
    auto claimed = co_await claim(channel, credential, admission.facts);
    if (!claimed) co_return unexpected(claimed.error());
    // The claim is complete: the pairing is free for other sessions while this one is served.
    guard.release();
    co_return co_await main_loop(channel, std::nullopt);
}

Task<base::expected<void, SessionError>> Session::claim(Channel& channel, const SessionCredential& credential,
                                                        const Facts& facts) {
    auto sent = co_await channel.send(welcome(facts, true, std::nullopt));
    if (!sent) co_return unexpected(SessionError::of(sent.error()));
    auto frame = co_await channel.recv_within(context_.limits.claim);
    if (!frame) co_return unexpected(SessionError::of(frame.error()));
    const auto* claim = std::get_if<wire::Claim>(&frame->msg);
    if (claim == nullptr) co_return unexpected(protocol("expected claim"));

    const std::string code = channel.confirmation_code();
    auto key = std::make_shared<noise::SecretKey>(noise::SecretKey::random());
    auto host = host_;
    auto record = [host, id = credential.id, key, name = claim->device_name, code] {
        return host->claim(id, *key, name, code);
    };
    auto stored = co_await run_blocking(pool_, std::move(record));
    if (!stored) co_return unexpected(SessionError::storage(stored.error()));

    wire::NewKey new_key{companion::base64url_encode(key->view())};
    sent = co_await channel.send(new_key);
    noise::wipe({reinterpret_cast<std::uint8_t*>(new_key.key.data()), new_key.key.size()});
    if (!sent) co_return unexpected(SessionError::of(sent.error()));

    frame = co_await channel.recv_within(context_.limits.each);
    if (!frame) co_return unexpected(SessionError::of(frame.error()));
    if (!std::holds_alternative<wire::KeyStored>(frame->msg)) {
        co_return unexpected(protocol(fmt::format("expected key stored, got {}", wire::tag(frame->msg))));
    }
    auto confirm = [host, id = credential.id, key] { return host->confirm_key(id, *key); };
    auto confirmed = co_await run_blocking(pool_, std::move(confirm));
    if (!confirmed) co_return unexpected(SessionError::storage(confirmed.error()));
    outcome_.claim_code = code;
    outcome_.key_confirmed = true;
    co_return base::expected<void, SessionError>();
}

Task<SessionResult> Session::main_loop(Channel& channel, std::optional<noise::SecretKey> pending) {
    auto host = host_;
    bool first = true;
    for (;;) {
        auto frame = co_await channel.recv_within(first ? context_.limits.first_request : context_.limits.each);
        if (!frame) {
            if (frame.error().is_closed()) co_return std::move(outcome_);
            co_return unexpected(SessionError::of(frame.error()));
        }
        if (first && pending) {
            auto key = std::make_shared<noise::SecretKey>(*pending);
            auto confirm = [host, id = pairing_, key] { return host->confirm_key(id, *key); };
            auto confirmed = co_await run_blocking(pool_, std::move(confirm));
            if (!confirmed) co_return unexpected(SessionError::storage(confirmed.error()));
            outcome_.key_confirmed = true;
        }
        first = false;
        wire::Msg& msg = frame->msg;
        if (auto* offer = std::get_if<wire::Offer>(&msg)) {
            auto answer = co_await handle_offer(channel, host_, pairing_, offer->item, context_);
            if (!answer) co_return unexpected(answer.error());
            switch (answer->kind) {
                case OfferAnswer::Kind::Delivered: outcome_.delivered.push_back(answer->item); break;
                case OfferAnswer::Kind::Rejected: outcome_.rejected.emplace_back(answer->item, answer->reason); break;
                case OfferAnswer::Kind::Later: outcome_.later.emplace_back(answer->item, answer->code); break;
            }
        } else if (auto* request = std::get_if<wire::CatalogRequest>(&msg)) {
            auto sent = co_await send_catalog(channel, request->have);
            if (!sent) co_return unexpected(sent.error());
        } else if (std::holds_alternative<wire::Bye>(msg)) {
            co_return std::move(outcome_);
        } else if (std::holds_alternative<wire::Revoke>(msg)) {
            auto revoke = [host, id = pairing_] { return host->revoke_pairing(id); };
            auto revoked = co_await run_blocking(pool_, std::move(revoke));
            if (!revoked) {
                base::log::get("rerud_remote::desktop")->warn("rozad azozar: revoke from the phone failed: {}", revoked.error());
                co_return unexpected(SessionError::storage(revoked.error()));
            }
            auto sent = co_await channel.send(wire::Bye{});
            if (!sent) co_return unexpected(SessionError::of(sent.error()));
            co_return std::move(outcome_);
        } else {
            co_return unexpected(protocol(fmt::format("unexpected {}", wire::tag(msg))));
        }
    }
}

Task<base::expected<void, SessionError>> Session::send_catalog(Channel& channel, std::optional<std::int64_t> have) {
    auto host = host_;
    auto build = [host, id = pairing_, have] { return host->catalog(id, have); };
    auto catalog = co_await run_blocking(pool_, std::move(build));
    if (!catalog) {
        auto sent = co_await channel.send(wire::CatalogUnchanged{});
        if (!sent) co_return unexpected(SessionError::of(sent.error()));
        co_return base::expected<void, SessionError>();
    }
    const auto parts = payload::catalog_parts(catalog->second);
    auto sent = co_await channel.send(wire::Catalog{catalog->first, static_cast<std::uint32_t>(parts.size())});
    if (!sent) co_return unexpected(SessionError::of(sent.error()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        sent = co_await channel.send(wire::CatalogPart{static_cast<std::uint32_t>(i)}, parts[i]);
        if (!sent) co_return unexpected(SessionError::of(sent.error()));
    }
    outcome_.catalog_sent = true;
    co_return base::expected<void, SessionError>();
}

}  // namespace

Task<SessionResult> run_session(TcpStream stream, std::shared_ptr<SessionHost> host, SessionContext context) {
    Session session(std::move(host), context);
    co_return co_await session.run(std::move(stream));
}

}  // namespace rerud::remote::desktop
