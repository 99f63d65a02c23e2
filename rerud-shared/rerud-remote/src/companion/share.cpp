#include <rerud/remote/companion/share.hpp>

#include <algorithm>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/files.hpp>

namespace rerud::remote::companion {
namespace {

constexpr std::string_view kAppPrivate = "rerud-remote-app-private";
constexpr std::int64_t kRevocationsKeptFor = 2'592'000;  // 30 days

auto share_log() { return base::log::get("rerud_remote::companion::share"); }

std::string pin_name(RemoteApp app) { return "rerud-remote-pin-" + std::string(app_name(app)); }

std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void wipe_text(std::string& text) { noise::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())); }

std::optional<noise::PublicKey> decode_key(std::string_view text) {
    auto bytes = base64url_decode(text);
    if (!bytes || bytes->size() != noise::kKeyLen) return std::nullopt;
    noise::PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool holds(const SuitePairing& p, RemoteApp app) {
    return std::find(p.holders.begin(), p.holders.end(), app) != p.holders.end();
}

// Whether the peer's published key matches its pin; the first key seen is pinned.
bool trusted(Companion& companion, RemoteApp peer, const noise::PublicKey& published) {
    auto& state = companion.share_state();
    {
        std::lock_guard guard(state.pin_mutex);
        if (const auto it = state.pins.find(peer); it != state.pins.end()) return it->second == published;
    }
    auto stored = companion.credentials().get(pin_name(peer));
    if (!stored) return false;
    if (!*stored) {
        if (!companion.credentials().set(pin_name(peer), base64url_encode(published))) return false;
        std::lock_guard guard(state.pin_mutex);
        state.pins[peer] = published;
        return true;
    }
    const auto pinned = decode_key(**stored);
    if (!pinned) return false;
    std::lock_guard guard(state.pin_mutex);
    state.pins[peer] = *pinned;
    return *pinned == published;
}

void take_over(Companion& companion, const seal::StaticKeypair& own, bool& changed) {
    const auto me = companion.app();
    const auto& folder = companion.shared_folder();
    for (const auto& p : companion.cached_shared().pairings) {
        if (!p.claimed_at) continue;
        if (companion.pairing_keys(p.id).key) {
            if (has_sealed(folder, p.id, me)) (void)take_sealed(folder, p.id, me);
            if (!holds(p, me)) changed = register_holder(companion, p.id) || changed;
            continue;
        }
        if (!has_sealed(folder, p.id, me)) continue;
        auto sealed = take_sealed(folder, p.id, me);
        if (!sealed) continue;
        auto key = seal::open(own.private_key, *sealed, text_bytes(p.id), me);
        if (!key) {
            share_log()->warn("rozad azozar: sealed pairing key could not be opened");
            continue;
        }
        if (auto stored = companion.set_pairing_key(p.id, "key", *key); stored) {
            (void)register_holder(companion, p.id);
            changed = true;
        } else {
            share_log()->warn("rozad azozar: pairing key not stored: {}", stored.error());
            seal::Payload payload{};
            std::copy(key->view().begin(), key->view().end(), payload.begin());
            if (auto again = seal::seal(own.public_key, payload, text_bytes(p.id), me)) {
                (void)write_sealed(folder, p.id, me, *again);
            }
            noise::wipe(payload);
        }
    }
}

void seal_for_peers(Companion& companion, const std::vector<RemoteApp>& peers) {
    const auto& folder = companion.shared_folder();
    for (const auto& p : companion.cached_shared().pairings) {
        if (!p.claimed_at) continue;
        const auto keys = companion.pairing_keys(p.id);
        if (!keys.key) continue;
        for (const auto peer : peers) {
            if (holds(p, peer) || has_sealed(folder, p.id, peer)) continue;
            const auto published = read_public_key(folder, peer);
            if (!published) continue;
            if (!trusted(companion, peer, *published)) {
                share_log()->warn("rozad azozar: public key of {} changed; not sharing the pairing with it", app_name(peer));
                continue;
            }
            seal::Payload payload{};
            std::copy(keys.key->view().begin(), keys.key->view().end(), payload.begin());
            auto sealed = seal::seal(*published, payload, text_bytes(p.id), peer);
            noise::wipe(payload);
            if (!sealed) {
                share_log()->warn("rozad azozar: pairing key not sealed for {}: {}", app_name(peer), sealed.error());
                continue;
            }
            if (auto written = write_sealed(folder, p.id, peer, *sealed); !written) {
                share_log()->warn("rozad azozar: pairing key not sealed for {}: {}", app_name(peer), written.error());
            }
        }
    }
}

}  // namespace

std::optional<seal::StaticKeypair> create_app_key(Companion& companion) {
    auto pair = seal::generate_keypair();
    auto text = base64url_encode(pair.private_key.view());
    auto stored = companion.credentials().set(kAppPrivate, text);
    wipe_text(text);
    if (!stored) {
        share_log()->warn("rozad azozar: app key not stored: {}", stored.error());
        return std::nullopt;
    }
    return pair;
}

std::optional<seal::StaticKeypair> app_keys(Companion& companion) {
    auto& state = companion.share_state();
    std::optional<seal::StaticKeypair> pair;
    {
        std::lock_guard guard(state.app_key_mutex);
        if (state.app_key) return state.app_key;
        auto stored = companion.credentials().get(kAppPrivate);
        if (!stored) {
            share_log()->warn("rozad azozar: credential store not readable: {}", stored.error());
            return std::nullopt;
        }
        if (!*stored) {
            pair = create_app_key(companion);
        } else {
            auto bytes = base64url_decode(**stored);
            wipe_text(**stored);
            if (bytes && bytes->size() == noise::kKeyLen) {
                pair = seal::keypair_from_private(noise::SecretKey(*bytes));
            } else {
                share_log()->warn("rozad azozar: app key unreadable, creating a new one");
                pair = create_app_key(companion);
            }
            if (bytes) noise::wipe(*bytes);
        }
        if (!pair) return std::nullopt;
        state.app_key = pair;
    }
    if (auto written = write_public_key(companion.shared_folder(), companion.app(), pair->public_key); !written) {
        share_log()->warn("rozad azozar: public key not published: {}", written.error());
    }
    return pair;
}

void publish_public_key(Companion& companion) {
    const auto pair = app_keys(companion);
    if (!pair) return;
    if (auto written = write_public_key(companion.shared_folder(), companion.app(), pair->public_key); !written) {
        share_log()->warn("rozad azozar: public key not published: {}", written.error());
    }
}

void forget_pins(Companion& companion) {
    auto& state = companion.share_state();
    std::lock_guard guard(state.pin_mutex);
    for (const auto app : kRemoteApps) {
        if (auto removed = companion.credentials().remove(pin_name(app)); !removed) {
            share_log()->warn("rozad azozar: pin of {} not removed: {}", app_name(app), removed.error());
        }
        state.pins.erase(app);
    }
}

bool register_holder(Companion& companion, std::string_view id) {
    bool added = false;
    const auto me = companion.app();
    auto written = pairing_store::locked_update(companion.shared_folder(), [&](SuiteFile& file) {
        for (auto& p : file.pairings) {
            if (p.id != id) continue;
            if (!holds(p, me)) {
                p.holders.push_back(me);
                added = true;
            }
            break;
        }
    });
    if (!written) {
        share_log()->warn("rozad azozar: holder not registered: {}", written.error());
        return false;
    }
    companion.replace_shared(std::move(*written), std::nullopt);
    return added;
}

bool share_round(Companion& companion) {
    std::lock_guard write(companion.write_lock());
    if (!companion.keys_readable()) return false;
    const auto& folder = companion.shared_folder();
    const auto stamp = pairing_store::shared_stamp(folder);
    auto loaded = pairing_store::load(folder);
    if (!loaded) {
        share_log()->warn("rozad azozar: shared pairings not readable, skipping this round: {}", loaded.error());
        return false;
    }
    const auto file = *loaded;
    bool changed = companion.replace_shared(std::move(*loaded), stamp);
    companion.add_missing_keys(file);
    for (const auto& r : file.revoked) {
        remove_sealed(folder, r.id);
        const auto keys = companion.pairing_keys(r.id);
        if (keys.qr || keys.pending || keys.key) {
            companion.forget_pairing_keys(r.id);
            changed = true;
        }
    }
    const auto cutoff = companion.now() - kRevocationsKeptFor;
    const bool old = std::any_of(file.revoked.begin(), file.revoked.end(), [&](const SuiteRevoked& r) { return r.at < cutoff; });
    if (old) {
        auto written = pairing_store::locked_update(folder, [&](SuiteFile& f) { drop_revoked_before(f.revoked, cutoff); });
        if (written) {
            companion.replace_shared(std::move(*written), std::nullopt);
        } else {
            share_log()->warn("rozad azozar: old revocations not pruned: {}", written.error());
        }
    }
    companion.prune();
    const auto own = app_keys(companion);
    if (!own) return changed;
    take_over(companion, *own, changed);
    std::vector<RemoteApp> peers;
    for (const auto app : kRemoteApps) {
        if (app != companion.app() && read_public_key(folder, app)) peers.push_back(app);
    }
    if (!peers.empty()) seal_for_peers(companion, peers);
    return changed;
}

}  // namespace rerud::remote::companion
