#include <rerud/remote/companion/host.hpp>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/claim.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/companion/remote_folder.hpp>
#include <rerud/remote/companion/share.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/listener/announce.hpp>

namespace rerud::remote::companion {
namespace {

auto host_log() { return base::log::get("rerud_remote::companion"); }

// The apps whose public-key file holds a key, in app order.
std::vector<RemoteApp> apps_with_public_key(const std::filesystem::path& shared_folder) {
    std::vector<RemoteApp> out;
    for (const RemoteApp app : kRemoteApps) {
        if (read_public_key(shared_folder, app)) out.push_back(app);
    }
    return out;
}

// Whether the pairing is still in the shared file: a revoked one is served nothing more, also
// by a session that was admitted before the revoke.
bool still_paired(Companion& companion, const desktop::PairingId& pairing) {
    const std::string id = hex_lower(pairing.bytes);
    const SuiteFile shared = companion.read_shared();
    return std::any_of(shared.pairings.begin(), shared.pairings.end(), [&](const SuitePairing& p) { return p.id == id; });
}

}  // namespace

RemoteApp CompanionHost::app() { return companion_->app(); }

std::vector<RemoteApp> CompanionHost::reachable_apps() {
    std::vector<RemoteApp> apps = apps_with_public_key(companion_->shared_folder());
    const RemoteApp own = companion_->app();
    if (std::find(apps.begin(), apps.end(), own) == apps.end()) {
        apps.insert(std::upper_bound(apps.begin(), apps.end(), own), own);
    }
    return apps;
}

std::vector<std::pair<RemoteApp, std::uint16_t>> CompanionHost::app_ports() {
    std::vector<std::pair<RemoteApp, std::uint16_t>> out;
    for (const RemoteApp app : apps_with_public_key(companion_->shared_folder())) {
        if (const auto port = read_port_file(companion_->shared_folder(), app)) out.emplace_back(app, *port);
    }
    return out;
}

base::expected<void, std::string> CompanionHost::revoke_pairing(const desktop::PairingId& id) {
    RERUD_TRY(companion_->revoke(hex_lower(id.bytes)));
    companion_->notify();
    return {};
}

std::string CompanionHost::desktop_name() { return companion_->desktop_name(); }

std::int64_t CompanionHost::now() { return companion_->now(); }

std::vector<desktop::SessionCredential> CompanionHost::session_credentials() {
    return companion::session_credentials(*companion_);
}

bool CompanionHost::keys_readable() { return companion_->keys_readable(); }

bool CompanionHost::begin_claim(const desktop::PairingId& id) {
    if (!companion_->switched_on()) return false;
    std::lock_guard guard(claims_mutex_);
    return claims_.insert(id).second;
}

void CompanionHost::end_claim(const desktop::PairingId& id) {
    std::lock_guard guard(claims_mutex_);
    claims_.erase(id);
}

base::expected<void, std::string> CompanionHost::claim(const desktop::PairingId& id, const noise::SecretKey& new_key,
                                                       const std::string& device_name, const std::string& claim_code) {
    return companion::claim(*companion_, id, new_key, device_name, claim_code);
}

base::expected<void, std::string> CompanionHost::confirm_key(const desktop::PairingId& id, const noise::SecretKey& key) {
    return companion::confirm_key(*companion_, id, key);
}

bool CompanionHost::already_received(const Uuid& item) { return companion_->has_received(item); }

bool CompanionHost::begin_item(const Uuid& item) {
    std::lock_guard guard(items_mutex_);
    return items_.insert(item).second;
}

void CompanionHost::end_item(const Uuid& item) {
    std::lock_guard guard(items_mutex_);
    items_.erase(item);
}

bool CompanionHost::accepts_kind(ItemKind kind) { return companion_->hooks().accepts_kind(kind); }

std::uint64_t CompanionHost::max_item_size(ItemKind kind) { return companion_->hooks().max_item_size(kind); }

std::optional<wire::LaterCode> CompanionHost::item_readiness() { return companion_->hooks().item_readiness(); }

desktop::Staging& CompanionHost::staging() { return companion_->staging(); }

desktop::ItemVerdict CompanionHost::receive_item(const desktop::PairingId& pairing, const ItemMeta& item,
                                                 const std::filesystem::path& staged_file) {
    if (!still_paired(*companion_, pairing)) return desktop::ItemVerdict::rejected(kRejectedGone);
    if (!companion_->hooks().accepts_kind(item.kind)) return desktop::ItemVerdict::rejected(kRejectedNotAccepted);
    desktop::ItemVerdict verdict = companion_->hooks().import_item(item, staged_file);
    if (verdict.kind != desktop::ItemVerdict::Kind::Delivered) return verdict;
    if (auto saved = companion_->record_received(item.item_id, companion_->now()); !saved) {
        host_log()->warn("rozad azozar: received list not saved: {}", saved.error());
    }
    return verdict;
}

std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> CompanionHost::catalog(
    const desktop::PairingId& pairing, std::optional<std::int64_t> have) {
    // A phone revoked while its session was open learns of no catalog change any more.
    if (!still_paired(*companion_, pairing)) return std::nullopt;
    return companion_->hooks().catalog(have);
}

base::expected<std::unique_ptr<listener::Announcement>, std::string> CompanionHost::announce(RemoteApp app,
                                                                                           std::uint16_t port) {
    return listener::announce(app, port);
}

void CompanionHost::session_ended(const desktop::SessionResult& result) { companion_->touch_last_seen(result); }

std::optional<std::uint16_t> CompanionHost::remembered_port() { return companion_->local().port; }

base::expected<void, std::string> CompanionHost::remember_port(std::uint16_t port) {
    return companion_->update_local([port](Local& local) { local.port = port; });
}

bool CompanionHost::needs_listener() { return companion_->needs_listener(); }

bool CompanionHost::pairings_changed() { return companion_->shared_changed(); }

void CompanionHost::prepare_once() {
    companion_->forget_legacy_pairings();
    (void)app_keys(*companion_);
    companion_->load_pairing_keys();
    publish_public_key(*companion_);
}

bool CompanionHost::share_round() { return companion::share_round(*companion_); }

void CompanionHost::changed() { companion_->notify(); }

}  // namespace rerud::remote::companion
