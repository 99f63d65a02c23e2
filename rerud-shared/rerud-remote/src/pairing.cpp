#include <rerud/remote/pairing.hpp>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <qrencode.h>

#include <rerud/base/shared_library.hpp>
#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/hex.hpp>

namespace rerud::remote::pairing {

PairingInvite PairingInvite::create(companion::RemoteApp app, std::string name, std::int64_t now) {
    PairingInvite invite;
    invite.app = app;
    invite.name = std::move(name);
    noise::random_bytes(invite.id);
    invite.key = noise::SecretKey::random();
    invite.expires_at = now + kOfferLifetime;
    return invite;
}

std::string PairingInvite::id_text() const { return hex_lower(id); }

bool linkable(const SocketAddress& address) {
    if (address.port < 1024) return false;
    const auto& b = address.ip.bytes;
    if (address.ip.v6) return b[0] == 0xfc || b[0] == 0xfd;
    if (b[0] == 10) return true;
    if (b[0] == 172) return b[1] >= 16 && b[1] <= 31;
    if (b[0] == 192) return b[1] == 168;
    if (b[0] == 100) return b[1] >= 64 && b[1] <= 127;
    return false;
}

std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '*' ||
                          u == '-' || u == '.' || u == '_';
        if (keep) {
            out += c;
        } else if (u == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", u);
        }
    }
    return out;
}

std::string PairingInvite::link(std::span<const SocketAddress> candidates) const {
    std::string out = "rerud-remote://pair?";
    auto pair = [&out](std::string_view key, std::string_view value) {
        if (out.back() != '?') out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    };
    pair("v", "2");
    pair("app", companion::app_name(app));
    pair("name", name);
    pair("id", id_text());
    auto key_text = companion::base64url_encode(key.view());
    pair("key", key_text);
    noise::wipe(std::span(reinterpret_cast<std::uint8_t*>(key_text.data()), key_text.size()));
    pair("exp", std::to_string(expires_at));
    std::size_t written = 0;
    for (const auto& candidate : candidates) {
        if (written == kMaxLinkAddresses) break;
        if (!linkable(candidate)) continue;
        pair("addr", candidate.to_string());
        ++written;
    }
    return out;
}

namespace {

// libqrencode, opened by the first QR code rather than at program start.
struct QrencodeFunctions {
    decltype(&QRcode_encodeData) encode_data = nullptr;
    decltype(&QRcode_free) free = nullptr;

    static base::expected<QrencodeFunctions, std::string> load() {
        const auto lib = RERUD_TRY(base::SharedLibrary::open("libqrencode.so.4"));
        QrencodeFunctions f;
        RERUD_TRY(lib.bind(f.encode_data, "QRcode_encodeData"));
        RERUD_TRY(lib.bind(f.free, "QRcode_free"));
        return f;
    }
};

}  // namespace

base::expected<void, std::string> open_qr_library() { return base::available<QrencodeFunctions>(); }

base::expected<std::string, std::string> qr_svg(std::string_view text) {
    const auto& qr = base::load_once<QrencodeFunctions>();
    if (!qr) return base::unexpected(qr.error());
    const std::string input(text);
    errno = 0;
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        qr->encode_data(static_cast<int>(input.size()), reinterpret_cast<const unsigned char*>(input.data()), 0,
                        QR_ECLEVEL_M),
        qr->free);
    if (!code) {
        const int err = errno != 0 ? errno : ERANGE;
        return base::unexpected(err == ERANGE ? std::string("data too long for a QR code") : std::string(std::strerror(err)));
    }
    const int modules = code->width;
    const int quiet = 4;
    const int edge = (256 + modules + 2 * quiet - 1) / (modules + 2 * quiet);
    const int size = edge * (modules + 2 * quiet);
    std::string svg = fmt::format(
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"",
        size);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if ((code->data[y * modules + x] & 1) == 0) continue;
            svg += fmt::format("M{} {}h{}v{}h-{}z", (x + quiet) * edge, (y + quiet) * edge, edge, edge, edge);
        }
    }
    svg += "\"/></svg>\n";
    return svg;
}

}  // namespace rerud::remote::pairing
