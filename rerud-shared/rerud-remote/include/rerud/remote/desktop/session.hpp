// The desktop side of one phone session, from the connection's first byte to its end: the
// hello's hint picks the pairing key, the Noise handshake runs, the phone is greeted according
// to the key it used (a pairing's stored or pending key: welcome; the QR key: a claim with a
// new key, or a refusal), and then its requests are served one at a time: offered items,
// catalog requests, a revoke, bye. An orderly end (bye, a revoke answered by bye, or the phone
// closing while the session waits for its next request) gives a SessionOutcome; every other
// end a SessionError. What was handed to the app through the host stays either way.
//
// Every wait for the phone has a limit: the hello, a claim and the first request after the
// greeting 3 seconds; key_stored, every later request and each chunk 30. Each frame the desktop
// sends must be taken within the same 30 seconds, so a phone that stops reading is let go.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/channel.hpp>
#include <rerud/remote/desktop/session_host.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/tcp.hpp>

namespace rerud::remote::desktop {

using namespace std::chrono_literals;

// The largest item the desktop takes at all (the app may take less): 500 MiB.
inline constexpr std::uint64_t kMaxItemLen = 524288000ULL;

struct SessionLimits {
    Clock::duration hello = 3s;
    Clock::duration claim = 3s;
    Clock::duration first_request = 3s;
    Clock::duration each = 30s;  // key_stored, later requests, chunks; every frame sent
};

// Where a session runs its blocking steps, and its limits.
struct SessionContext {
    BlockingPool* pool = nullptr;
    SessionLimits limits;
};

struct SessionOutcome {
    std::vector<Uuid> delivered;  // items answered delivered, also ones received before
    std::vector<std::pair<Uuid, std::string>> rejected;
    std::vector<std::pair<Uuid, wire::LaterCode>> later;
    std::optional<std::string> claim_code;  // when the session claimed its pairing
    std::optional<PairingId> pairing;       // once the phone is known
    bool key_confirmed = false;             // a claim completed or a pending key confirmed
    bool catalog_sent = false;              // a complete catalog (not catalog_unchanged) went out
};

using SessionResult = base::expected<SessionOutcome, SessionError>;

// What the desktop answered on the wire for one offer.
struct OfferAnswer {
    enum class Kind : std::uint8_t { Delivered, Rejected, Later };
    Kind kind = Kind::Delivered;
    Uuid item;
    std::string reason;                             // Rejected
    wire::LaterCode code = wire::LaterCode::Busy;   // Later
};

// Serves one accepted connection; the connection is closed when the session ends.
Task<SessionResult> run_session(TcpStream stream, std::shared_ptr<SessionHost> host, SessionContext context);

// Answers one offer: defers or rejects it, or receives the item chunk by chunk into the
// staging folder (resuming from the whole chunks staged before), verifies it and hands it to
// the app. Only a broken exchange (a wrong chunk, a timeout, a failing disk, a failed send)
// is an error; it ends the session.
Task<base::expected<OfferAnswer, SessionError>> handle_offer(Channel& channel, std::shared_ptr<SessionHost> host,
                                                             const PairingId& pairing, const ItemMeta& item,
                                                             SessionContext context);

}  // namespace rerud::remote::desktop
