// What a phone session needs of the desktop, and nothing else: the app's keys and pairings,
// the claim and key confirmation of a pairing, guards against two sessions claiming one pairing
// or receiving one item, the received items, the staging folder, the app's decisions about
// items and its catalog, the clock and the facts of the greeting. The session never touches
// pairing files, the credential store or the app itself; the companion implements this host
// (one object for all sessions of the app) and the listener hands it to every session.
//
// Threads: sessions call the host from the I/O loop's thread and from the blocking pool, several
// sessions at once, so an implementation is thread-safe. Each operation says where it is called:
// [pool] on the blocking pool, where it may block on files, the credential store or the app's
// store; [loop] on the loop's thread, where it must answer at once from memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/desktop/staging.hpp>
#include <rerud/remote/item.hpp>
#include <rerud/remote/noise.hpp>
#include <rerud/remote/uuid.hpp>
#include <rerud/remote/wire.hpp>

namespace rerud::remote::desktop {

using PairingId = Uuid;  // 16 random bytes; as text 32 lowercase hex digits
using companion::RemoteApp;

// One pairing's keys as a session needs them to recognise the phone.
struct SessionCredential {
    noise::SecretKey qr_secret;  // the QR code's key; random bytes matching nothing when there is none
    PairingId id;
    std::int64_t expires_at = 0;  // Unix seconds; the QR key admits a claim up to this time
    std::optional<noise::SecretKey> pending_key;  // handed to the phone by new_key, not yet used
    std::optional<noise::SecretKey> stored_key;   // the confirmed key: the pairing is claimed
};

// The app's answer to one verified item.
struct ItemVerdict {
    enum class Kind : std::uint8_t { Delivered, Later, Rejected };
    Kind kind = Kind::Delivered;
    wire::LaterCode code = wire::LaterCode::NotReady;  // Later
    std::string reason;                                // Rejected: a message key or a text for the user

    static ItemVerdict delivered() { return {}; }
    static ItemVerdict later(wire::LaterCode c) { return {Kind::Later, c, {}}; }
    static ItemVerdict rejected(std::string r) { return {Kind::Rejected, wire::LaterCode::NotReady, std::move(r)}; }
};

class SessionHost {
public:
    virtual ~SessionHost() = default;

    // 0 [pool] This app, for the greeting.
    virtual RemoteApp app() = 0;
    // 1 [pool] The suite apps the desktop reports, this app included, in app order.
    virtual std::vector<RemoteApp> reachable_apps() = 0;
    // 2 [pool] The companion ports of those apps that have one.
    virtual std::vector<std::pair<RemoteApp, std::uint16_t>> app_ports() = 0;
    // 3 [pool] Removes the pairing the phone revokes; an error text when that fails.
    virtual base::expected<void, std::string> revoke_pairing(const PairingId& id) = 0;
    // 4 [pool] The desktop's display name.
    virtual std::string desktop_name() = 0;
    // 5 [pool] The current time, Unix seconds, on the clock of the pairings' expiry times.
    virtual std::int64_t now() = 0;
    // 6 [pool] One credential per pairing that has any key, in pairing order.
    virtual std::vector<SessionCredential> session_credentials() = 0;
    // 7 [pool] Whether the companion's key material can be read now.
    virtual bool keys_readable() = 0;
    // 8 [pool] Marks the pairing as being claimed; false when another session claims it or the
    // companion is switched off.
    virtual bool begin_claim(const PairingId& id) = 0;
    // 9 [loop, or pool when a session is dropped] Removes the mark of begin_claim.
    virtual void end_claim(const PairingId& id) = 0;
    // 10 [pool] Records the phone's claim (device name as the phone sent it, the claim code)
    // and keeps the new key as the pairing's pending key.
    virtual base::expected<void, std::string> claim(const PairingId& id, const noise::SecretKey& new_key,
                                                    const std::string& device_name, const std::string& claim_code) = 0;
    // 11 [pool] Makes the key the pairing's stored key once the phone has it.
    virtual base::expected<void, std::string> confirm_key(const PairingId& id, const noise::SecretKey& key) = 0;
    // 12 [loop] Whether the app already received the item.
    virtual bool already_received(const Uuid& item) = 0;
    // 13 [loop] Marks the item as in transfer; false when another session receives it.
    virtual bool begin_item(const Uuid& item) = 0;
    // 14 [loop, or pool when a session is dropped] Removes the mark of begin_item.
    virtual void end_item(const Uuid& item) = 0;
    // 15 [loop] Whether the app takes items of this kind.
    virtual bool accepts_kind(ItemKind kind) = 0;
    // 16 [loop] The largest item of this kind the app takes, in bytes.
    virtual std::uint64_t max_item_size(ItemKind kind) = 0;
    // 17 [loop] Why the app cannot take items now, or nothing when it can.
    virtual std::optional<wire::LaterCode> item_readiness() = 0;
    // 18 [any] The staging folder; lives as long as the host.
    virtual Staging& staging() = 0;
    // 19 [pool] Hands a verified item (its staged file) to the app.
    virtual ItemVerdict receive_item(const PairingId& pairing, const ItemMeta& item,
                                     const std::filesystem::path& staged_file) = 0;
    // 20 [pool] The catalog: nothing when the phone's `have` is current, else the stamp and the
    // payload bytes.
    virtual std::optional<std::pair<std::int64_t, std::vector<std::uint8_t>>> catalog(
        const PairingId& pairing, std::optional<std::int64_t> have) = 0;
};

}  // namespace rerud::remote::desktop
