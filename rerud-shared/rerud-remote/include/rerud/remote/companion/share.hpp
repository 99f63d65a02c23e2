// Sharing pairings between the suite apps. Every app owns an X25519 key pair (the private key in
// its credential store as "rerud-remote-app-private", the public key published as
// "apps/<app>.pub"); an app that holds a pairing's key seals it for every other app whose public
// key it trusts and leaves it in "sealed/<id>.<app>"; the recipient opens it, stores the key
// and adds itself to the pairing's holders. Trust is given on first use: the first public key
// seen for an app is pinned ("rerud-remote-pin-<app>") until a new pairing offer clears the
// pins. Log target "rerud_remote::companion::share". Everything here blocks.
#pragma once

#include <optional>
#include <string_view>

#include <rerud/remote/companion/companion.hpp>
#include <rerud/remote/seal.hpp>

namespace rerud::remote::companion {

// The app's key pair, loaded once (or created when its entry is missing or unreadable) and then
// published; nothing when the credential store cannot be read or a new key cannot be stored.
std::optional<seal::StaticKeypair> app_keys(Companion& companion);
std::optional<seal::StaticKeypair> create_app_key(Companion& companion);
void publish_public_key(Companion& companion);
// Deletes the pins of all three apps; the caller holds the write lock.
void forget_pins(Companion& companion);
// Adds this app to the pairing's holders; true only when it was added.
bool register_holder(Companion& companion, std::string_view id);
// One round: reload the shared file, apply revocations, prune, take over keys sealed for this
// app, seal held keys for trusted peers. True when something the user sees may have changed.
bool share_round(Companion& companion);

}  // namespace rerud::remote::companion
