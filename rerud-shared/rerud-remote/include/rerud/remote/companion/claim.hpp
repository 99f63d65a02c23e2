// The three pairing steps a phone session needs: the claim, by which a phone that scanned the QR
// code leaves its new key as the pairing's pending key; the key confirmation, which makes that
// key the pairing's key and marks the pairing claimed; and the session credentials, the keys by
// which a session recognises which pairing a connecting phone belongs to. All three block.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/companion.hpp>
#include <rerud/remote/desktop/session_host.hpp>

namespace rerud::remote::companion {

// Fails with "pairing no longer claimable" for an unknown, claimed or foreign offer or one with
// a confirmed key. The device name is cleaned (64 characters, one line; "Handy" when empty).
base::expected<void, std::string> claim(Companion& companion, const desktop::PairingId& id, const noise::SecretKey& key,
                                        std::string_view device_name, std::string_view claim_code);
// "pairing gone" for an unknown pairing, "pending key changed" for a key that matches neither
// the stored nor the pending key. A new confirmed key is shared with the other apps at once.
base::expected<void, std::string> confirm_key(Companion& companion, const desktop::PairingId& id,
                                              const noise::SecretKey& key);
// One credential per cached pairing with a key; a share round first when the file changed.
std::vector<desktop::SessionCredential> session_credentials(Companion& companion);

}  // namespace rerud::remote::companion
