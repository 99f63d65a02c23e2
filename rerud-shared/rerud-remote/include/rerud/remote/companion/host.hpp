// The companion as its phone sessions and its listener see it: the session host (keys and
// pairings, claim and key confirmation, the guards against two sessions claiming one pairing or
// receiving one item, received items, the app's hooks, the greeting's facts) and the listener
// host (announcement, session ends, the remembered port, the refresh round's questions). One
// object for every session of the app; the sets of claims in progress and items in transfer
// live here, for as long as the companion, never on disk.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include <rerud/remote/companion/companion.hpp>
#include <rerud/remote/desktop/session_host.hpp>
#include <rerud/remote/listener.hpp>

namespace rerud::remote::companion {

// Why a received item is refused without asking the app.
inline constexpr const char* kRejectedGone = "rejected.gone";
inline constexpr const char* kRejectedNotAccepted = "rejected.notAccepted";

class CompanionHost final : public desktop::SessionHost, public listener::ListenerHost {
public:
    // The companion holds the hooks (CompanionOptions::hooks).
    explicit CompanionHost(std::shared_ptr<Companion> companion) : companion_(std::move(companion)) {}
    Companion& companion() { return *companion_; }

    // ---- session host ----
    RemoteApp app() override;
    // The apps whose public-key file holds a key, and this app, in app order.
    std::vector<RemoteApp> reachable_apps() override;
    // Of the apps with a readable public key (this one too only then), those with a valid port file.
    std::vector<std::pair<RemoteApp, std::uint16_t>> app_ports() override;
    base::expected<void, std::string> revoke_pairing(const desktop::PairingId& id) override;
    std::string desktop_name() override;
    std::int64_t now() override;
    std::vector<desktop::SessionCredential> session_credentials() override;
    bool keys_readable() override;
    // False while the suite's companion is switched off.
    bool begin_claim(const desktop::PairingId& id) override;
    void end_claim(const desktop::PairingId& id) override;
    base::expected<void, std::string> claim(const desktop::PairingId& id, const noise::SecretKey& new_key,
                                            const std::string& device_name, const std::string& claim_code) override;
    base::expected<void, std::string> confirm_key(const desktop::PairingId& id, const noise::SecretKey& key) override;
    bool already_received(const Uuid& item) override;
    bool begin_item(const Uuid& item) override;
    void end_item(const Uuid& item) override;
    bool accepts_kind(ItemKind kind) override;
    std::uint64_t max_item_size(ItemKind kind) override;
    std::optional<wire::LaterCode> item_readiness() override;
    desktop::Staging& staging() override;
    // "rejected.gone" once the pairing left the shared file, "rejected.notAccepted" for a kind
    // the app does not take, else the app's verdict; a delivered item is remembered as received.
    desktop::ItemVerdict receive_item(const desktop::PairingId& pairing, const ItemMeta& item,
                                      const std::filesystem::path& staged_file) override;
    // Nothing once the pairing left the shared file, else the app's catalog.
    std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(const desktop::PairingId& pairing,
                                                                             std::optional<std::int64_t> have) override;

    // ---- listener host ----
    base::expected<std::unique_ptr<listener::Announcement>, std::string> announce(RemoteApp app,
                                                                                  std::uint16_t port) override;
    void session_ended(const desktop::SessionResult& result) override;
    std::optional<std::uint16_t> remembered_port() override;
    base::expected<void, std::string> remember_port(std::uint16_t port) override;
    bool needs_listener() override;
    bool pairings_changed() override;
    // The start-up maintenance: old per-app pairings forgotten, the app key loaded or made, the
    // key cache filled, the public key published.
    void prepare_once() override;
    bool share_round() override;
    void changed() override;

private:
    std::shared_ptr<Companion> companion_;
    std::mutex claims_mutex_;
    std::set<desktop::PairingId> claims_;
    std::mutex items_mutex_;
    std::set<Uuid> items_;
};

}  // namespace rerud::remote::companion
