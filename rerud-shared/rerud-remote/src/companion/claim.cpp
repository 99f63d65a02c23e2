#include <rerud/remote/companion/claim.hpp>

#include <algorithm>
#include <mutex>

#include <rerud/remote/companion/share.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/payload.hpp>

namespace rerud::remote::companion {
namespace {

const std::string kNotClaimable = "pairing no longer claimable";
const std::string kGone = "pairing gone";
const std::string kKeyChanged = "pending key changed";

}  // namespace

base::expected<void, std::string> claim(Companion& companion, const desktop::PairingId& id, const noise::SecretKey& key,
                                        std::string_view device_name, std::string_view claim_code) {
    std::lock_guard write(companion.write_lock());
    const auto id_text = hex_lower(id.bytes);
    const auto file = RERUD_TRY(pairing_store::load(companion.shared_folder()));
    const bool open = std::any_of(file.pairings.begin(), file.pairings.end(), [&](const SuitePairing& p) {
        return p.id == id_text && !p.claimed_at && p.origin_app == companion.app();
    });
    if (!open || companion.pairing_keys(id_text).key) return base::unexpected(kNotClaimable);
    RERUD_TRY(companion.set_pairing_key(id_text, "pending", key));
    auto name = clean_text(device_name, 64, false);
    if (name.empty()) name = "Handy";
    bool found = false;
    auto written = RERUD_TRY(pairing_store::locked_update(companion.shared_folder(), [&](SuiteFile& f) {
        for (auto& p : f.pairings) {
            if (p.id != id_text || p.claimed_at) continue;
            p.device_name = name;
            p.claim_code = std::string(claim_code);
            found = true;
            break;
        }
    }));
    companion.replace_shared(std::move(written), std::nullopt);
    if (!found) {
        (void)companion.set_pairing_key(id_text, "pending", std::nullopt);
        return base::unexpected(kNotClaimable);
    }
    return {};
}

base::expected<void, std::string> confirm_key(Companion& companion, const desktop::PairingId& id,
                                              const noise::SecretKey& key) {
    {
        std::lock_guard write(companion.write_lock());
        const auto id_text = hex_lower(id.bytes);
        const auto file = RERUD_TRY(pairing_store::load(companion.shared_folder()));
        const bool known = std::any_of(file.pairings.begin(), file.pairings.end(),
                                       [&](const SuitePairing& p) { return p.id == id_text; });
        if (!known) return base::unexpected(kGone);
        const auto keys = companion.pairing_keys(id_text);
        if (keys.key) {
            if (*keys.key == key) return {};
            return base::unexpected(kKeyChanged);
        }
        if (!keys.pending || !(*keys.pending == key)) return base::unexpected(kKeyChanged);
        RERUD_TRY(companion.set_pairing_key(id_text, "key", key));
        RERUD_TRY(companion.set_pairing_key(id_text, "pending", std::nullopt));
        const auto marked = companion.mark_claimed(id_text, companion.now(), companion.app());
        if (!marked) {
            // Not marked claimed: the key goes back to waiting, so that the phone, which holds it,
            // confirms it again at its next connection. Kept as the confirmed key, it would let the
            // phone in unconfirmed until the pruning removed the pairing as an unclaimed offer.
            (void)companion.set_pairing_key(id_text, "pending", key);
            (void)companion.set_pairing_key(id_text, "key", std::nullopt);
            return base::unexpected(marked.error());
        }
        if (!*marked) {
            companion.forget_pairing_keys(id_text);
            return base::unexpected(kGone);
        }
    }
    (void)share_round(companion);
    companion.notify();
    return {};
}

std::vector<desktop::SessionCredential> session_credentials(Companion& companion) {
    if (companion.shared_changed() && share_round(companion)) companion.notify();
    std::vector<desktop::SessionCredential> out;
    for (const auto& p : companion.cached_shared().pairings) {
        auto keys = companion.pairing_keys(p.id);
        if (!keys.qr && !keys.pending && !keys.key) continue;
        auto parsed = parse_hex16(p.id);
        if (!parsed) continue;
        desktop::SessionCredential c;
        c.qr_secret = keys.qr ? *keys.qr : noise::SecretKey::random();
        c.id = Uuid{*parsed};
        c.expires_at = p.expires_at;
        c.pending_key = std::move(keys.pending);
        c.stored_key = std::move(keys.key);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace rerud::remote::companion
