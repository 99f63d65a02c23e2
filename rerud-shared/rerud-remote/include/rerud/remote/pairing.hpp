// A pairing offer as the phone sees it: a fresh pairing id and invite key, turned into the link
// "rerud-remote://pair?v=2&app=…&name=…&id=…&key=…&exp=…&addr=…" and rendered as an SVG QR
// code. The invite key lives only in the QR image and in the pairing's "qr" credential; the
// link carries no claim code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/noise.hpp>
#include <rerud/remote/tcp.hpp>

namespace rerud::remote::pairing {

inline constexpr std::int64_t kOfferLifetime = 600;  // seconds
inline constexpr std::size_t kMaxLinkAddresses = 4;

struct PairingInvite {
    companion::RemoteApp app = companion::RemoteApp::Rure;
    std::string name;  // the desktop name
    std::array<std::uint8_t, 16> id{};
    noise::SecretKey key;
    std::int64_t expires_at = 0;

    // Fresh id, then fresh key, from the operating system's random source; expires now + 600.
    static PairingInvite create(companion::RemoteApp app, std::string name, std::int64_t now);
    // 32 lowercase hexadecimal digits.
    std::string id_text() const;
    // The link with the first four candidates whose port is at least 1024 and whose address is
    // private to the local network (10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7).
    std::string link(std::span<const SocketAddress> candidates) const;
};

// Whether a listener address may go into a link (see `link`).
bool linkable(const SocketAddress& address);
// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+", every
// other byte "%XX" (uppercase hexadecimal).
std::string form_encode(std::string_view text);

// The QR code of the text (level M, the smallest normal version, a quiet zone of 4 modules,
// square modules of ceil(256 / (modules + 8)) pixels, black on white) as an SVG document, or the
// generator's error text when the text fits no version. libqrencode is opened by the first call;
// when it cannot be, that is the error ("libqrencode.so.4 not available (…)").
base::expected<std::string, std::string> qr_svg(std::string_view text);
// Opens libqrencode once per process (as qr_svg does); the error text when it is missing.
base::expected<void, std::string> open_qr_library();

}  // namespace rerud::remote::pairing
