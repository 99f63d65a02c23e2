// The records of the two "pairings.json" files: the suite-wide file all suite apps share
// (SuiteFile) and the app's own companion file (Local), as their decoders read them. Keys are
// spelled as below; unknown keys are skipped; every record also reads from a positional array
// of its values. The decoders check types only: an empty id or an expiry before the creation
// stays as it stands. Where the files lie, their locking and the pretty layout they are written
// in belong to the pairing store; the field writers for the app values are here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote::companion {

// One pairing between the suite and a phone. Times are Unix seconds.
struct SuitePairing {
    std::string id;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    RemoteApp origin_app = RemoteApp::Rure;
    std::optional<std::string> device_name;
    std::optional<std::int64_t> claimed_at;
    std::optional<std::string> claim_code;
    std::map<RemoteApp, std::int64_t> last_seen_at;  // per app, when it last saw the phone
    std::vector<RemoteApp> holders;                  // in the order read, repeats kept
    bool operator==(const SuitePairing&) const = default;
};

struct SuiteRevoked {
    std::string id;
    std::int64_t at = 0;
    bool operator==(const SuiteRevoked&) const = default;
};

struct SuiteFile {
    std::vector<SuitePairing> pairings;
    std::vector<SuiteRevoked> revoked;
    // The whole content of the suite-wide pairing file; only white space may follow the record.
    static base::expected<SuiteFile, DecodeError> from_json(std::string_view bytes);
};

// A pairing of the older per-app kind, known by its id only.
struct LegacyPairing {
    std::string id;
    bool operator==(const LegacyPairing&) const = default;
};

struct Local {
    std::vector<LegacyPairing> pairings;
    std::unordered_map<Uuid, std::int64_t, UuidHash> received;  // item id -> time of receipt
    std::optional<std::uint16_t> port;                          // the app's companion port
    static base::expected<Local, DecodeError> from_json(std::string_view bytes);
};

// Field writers for the pretty layout (two spaces per level; `level` is the level of the key's
// line): an app as the string of its name; holders as an array of names in list order;
// lastSeenAt as an object in app order. Empty ones are "[]" and "{}".
// Two spaces per level.
void write_indent(std::string& out, std::size_t level);
void write_app(std::string& out, RemoteApp app);
void write_holders(std::string& out, const std::vector<RemoteApp>& holders, std::size_t level);
void write_last_seen(std::string& out, const std::map<RemoteApp, std::int64_t>& last_seen, std::size_t level);

// Removes every pairing whose id equals `id` byte for byte; the rest keep their order.
void remove_pairings_with_id(std::vector<SuitePairing>& pairings, std::string_view id);
// Removes every revocation older than `cutoff` (signed comparison of `at`).
void drop_revoked_before(std::vector<SuiteRevoked>& revoked, std::int64_t cutoff);
// Removes from `ids` every text that equals one of `listed`.
void remove_listed_ids(std::vector<std::string>& ids, const std::vector<std::string>& listed);

}  // namespace rerud::remote::companion
