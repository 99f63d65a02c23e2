// The companion's messages and their frames. Every message is one JSON object tagged by the
// key "t" (17 variants, below in declaration order); a frame is a 4-byte big-endian header
// length, the header (one message as compact UTF-8 JSON) and the body: the raw bytes of an
// item chunk or a catalog part, empty for every other message. One frame is the plaintext of
// one secure-channel message; the link framing on the TCP stream is a separate layer.
//
// The desktop writes every key of a message, absent optional values as null. Reading is
// lenient where peers differ (keys in any order, unknown keys skipped, the tag anywhere, a
// positional array form) and strict about everything else, with the decoder's exact texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/item.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote::wire {

using Bytes = std::vector<std::uint8_t>;
using companion::RemoteApp;

// Why the desktop turns a phone away. Texts print the variant name ("QrExpired"), the wire the
// snake-case name ("qr_expired").
enum class RefuseReason : std::uint8_t { QrExpired = 0, AlreadyClaimed = 1, NotAllowed = 2, Busy = 3 };
std::string_view refuse_reason_wire_name(RefuseReason r);
std::string_view refuse_reason_display_name(RefuseReason r);

// Why an item cannot be taken now; the phone offers it again later.
enum class LaterCode : std::uint8_t { Busy = 0, NotReady = 1, ReadOnly = 2, NoSpace = 3 };
std::string_view later_code_name(LaterCode c);

struct Welcome {
    RemoteApp app = RemoteApp::Rure;
    std::string desktop_name;
    std::int64_t desktop_time = 0;  // Unix seconds
    bool claim_required = false;
    std::optional<RefuseReason> refused;
    std::vector<RemoteApp> apps;
    std::vector<std::pair<RemoteApp, std::uint16_t>> ports;
    bool operator==(const Welcome&) const = default;
};
struct Claim {
    std::string device_name;
    bool operator==(const Claim&) const = default;
};
struct NewKey {
    std::string key;  // the new pairing key, base64url without padding
    bool operator==(const NewKey&) const = default;
};
struct KeyStored {
    bool operator==(const KeyStored&) const = default;
};
struct Refused {
    RefuseReason reason = RefuseReason::NotAllowed;
    bool operator==(const Refused&) const = default;
};
struct Offer {
    ItemMeta item;
    bool operator==(const Offer&) const = default;
};
struct Need {
    Uuid item_id;
    std::uint32_t from = 0;
    bool operator==(const Need&) const = default;
};
struct Chunk {
    Uuid item_id;
    std::uint32_t index = 0;
    bool operator==(const Chunk&) const = default;
};
struct Delivered {
    Uuid item_id;
    bool operator==(const Delivered&) const = default;
};
struct Rejected {
    Uuid item_id;
    std::string reason;
    bool operator==(const Rejected&) const = default;
};
struct Later {
    Uuid item_id;
    LaterCode code = LaterCode::Busy;
    bool operator==(const Later&) const = default;
};
struct CatalogRequest {
    std::optional<std::int64_t> have;  // the generated_at the phone holds
    bool operator==(const CatalogRequest&) const = default;
};
struct Catalog {
    std::int64_t generated_at = 0;
    std::uint32_t parts = 0;
    bool operator==(const Catalog&) const = default;
};
struct CatalogPart {
    std::uint32_t index = 0;
    bool operator==(const CatalogPart&) const = default;
};
struct CatalogUnchanged {
    bool operator==(const CatalogUnchanged&) const = default;
};
struct Bye {
    bool operator==(const Bye&) const = default;
};
struct Revoke {
    bool operator==(const Revoke&) const = default;
};

using Msg = std::variant<Welcome, Claim, NewKey, KeyStored, Refused, Offer, Need, Chunk, Delivered, Rejected, Later,
                         CatalogRequest, Catalog, CatalogPart, CatalogUnchanged, Bye, Revoke>;

// The wire tag of a message ("welcome", "need", ...), the name texts and logs print.
std::string_view tag(const Msg& msg);

// The frame of a message and its body. Cannot fail.
Bytes encode_frame(const Msg& msg, std::span<const std::uint8_t> body = {});

struct Frame {
    Msg msg;
    Bytes body;
};
// The message and body of one received frame, or "short message", "truncated header" or
// "bad header: " with the reader's message and position.
base::expected<Frame, std::string> decode_frame(std::span<const std::uint8_t> frame);

}  // namespace rerud::remote::wire
