#include "rure/updater/config.hpp"

#include <fmt/format.h>

#include "json_fields.hpp"
#include "rure/updater/error.hpp"

namespace rure::updater {
namespace {

using detail::json_bool;
using detail::json_field;
using detail::json_invalid_type;
using detail::json_string;

rerud::base::expected<Url, std::string> config_url(const Json& value) {
    if (!value.is_string()) return rerud::base::unexpected(json_invalid_type(value, "a URL string"));
    auto url = Url::parse(value.get<std::string>());
    if (!url) return rerud::base::unexpected(fmt::format("invalid value: string {}, expected a URL", value.dump()));
    return *url;
}

rerud::base::expected<std::optional<WindowsConfig>, std::string> config_windows(const Json& object) {
    const Json* v = RERUD_TRY(json_field(object, "windows"));
    if (v == nullptr || v->is_null()) return std::optional<WindowsConfig>{};
    if (!v->is_object()) return rerud::base::unexpected(json_invalid_type(*v, "struct WindowsConfig"));
    WindowsConfig out;
    if (const Json* args = RERUD_TRY(json_field(*v, "installerArgs", "installer-args")); args != nullptr) {
        if (!args->is_array()) return rerud::base::unexpected(json_invalid_type(*args, "a sequence"));
        for (const auto& a : *args) {
            if (!a.is_string()) return rerud::base::unexpected(json_invalid_type(a, "a string"));
            out.installer_args.push_back(a.get<std::string>());
        }
    }
    if (const auto mode = RERUD_TRY(json_string(*v, "installMode", "install-mode"))) {
        if (*mode == "basicUi") {
            out.install_mode = WindowsUpdateInstallMode::basic_ui;
        } else if (*mode == "quiet") {
            out.install_mode = WindowsUpdateInstallMode::quiet;
        } else if (*mode == "passive") {
            out.install_mode = WindowsUpdateInstallMode::passive;
        } else {
            return rerud::base::unexpected(fmt::format(
                "unknown variant `{}`, expected one of `basicUi`, `quiet`, `passive`", *mode));
        }
    }
    return std::optional<WindowsConfig>(std::move(out));
}

rerud::base::expected<ReleaseManifestPlatform, std::string> release_platform(const Json& value) {
    if (!value.is_object()) return rerud::base::unexpected(json_invalid_type(value, "struct ReleaseManifestPlatform"));
    const Json* url = RERUD_TRY(json_field(value, "url"));
    if (url == nullptr) return rerud::base::unexpected(std::string("missing field `url`"));
    const Json* sig = RERUD_TRY(json_field(value, "signature"));
    if (sig == nullptr) return rerud::base::unexpected(std::string("missing field `signature`"));
    if (!sig->is_string()) return rerud::base::unexpected(json_invalid_type(*sig, "a string"));
    return ReleaseManifestPlatform{RERUD_TRY(config_url(*url)), sig->get<std::string>()};
}

// The offset of an RFC 3339 text the time reader accepted: "Z", "z" or "UTC" are 0; else the
// last sign ("+", "-" or U+2212) followed by hour and minute digits.
std::int32_t release_offset_minutes(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (text.ends_with('Z') || text.ends_with('z')) return 0;
    if (text.size() >= 3) {
        std::string tail(text.substr(text.size() - 3));
        for (char& c : tail) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (tail == "UTC") return 0;
    }
    // The offset's sign is the last sign of the text: the date's "-" come before it.
    std::size_t at = text.find_last_of("+-");
    std::size_t sign_length = 1;
    int sign = at != std::string_view::npos && text[at] == '+' ? 1 : -1;
    if (const auto unicode_minus = text.rfind("\xE2\x88\x92");
        unicode_minus != std::string_view::npos && (at == std::string_view::npos || unicode_minus > at)) {
        at = unicode_minus;
        sign_length = 3;
        sign = -1;
    }
    if (at == std::string_view::npos) return 0;
    int digits[4] = {};
    std::size_t n = 0;
    for (const char c : text.substr(at + sign_length)) {
        if (c >= '0' && c <= '9' && n < 4) digits[n++] = c - '0';
    }
    if (n < 4) return 0;
    return sign * ((digits[0] * 10 + digits[1]) * 60 + digits[2] * 10 + digits[3]);
}

}  // namespace

rerud::base::expected<Config, std::string> Config::read(const Json& value) {
    if (!value.is_object()) return rerud::base::unexpected(json_invalid_type(value, "struct Config"));
    Config c;
    c.dangerous_insecure_transport_protocol =
        RERUD_TRY(json_bool(value, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"));
    c.dangerous_accept_invalid_certs =
        RERUD_TRY(json_bool(value, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"));
    c.dangerous_accept_invalid_hostnames =
        RERUD_TRY(json_bool(value, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"));
    if (const Json* endpoints = RERUD_TRY(json_field(value, "endpoints")); endpoints != nullptr) {
        if (!endpoints->is_array()) return rerud::base::unexpected(json_invalid_type(*endpoints, "a sequence"));
        for (const auto& e : *endpoints) c.endpoints.push_back(RERUD_TRY(config_url(e)));
    }
    const Json* pubkey = RERUD_TRY(json_field(value, "pubkey"));
    if (pubkey == nullptr) return rerud::base::unexpected(std::string("missing field `pubkey`"));
    if (!pubkey->is_string()) return rerud::base::unexpected(json_invalid_type(*pubkey, "a string"));
    c.pubkey = pubkey->get<std::string>();
    c.require_signed_version = RERUD_TRY(json_bool(value, "requireSignedVersion", "require-signed-version"));
    c.allow_downgrades = RERUD_TRY(json_bool(value, "allowDowngrades", "allow-downgrades"));
    c.windows = RERUD_TRY(config_windows(value));
    if (!c.dangerous_insecure_transport_protocol) {
        for (const auto& e : c.endpoints) {
            if (e.scheme() != "https") {
                return rerud::base::unexpected(UpdaterError::of(UpdaterError::Kind::InsecureEndpoint).message());
            }
        }
    }
    return c;
}

rerud::base::expected<RemoteRelease, std::string> RemoteRelease::read(const Json& value) {
    if (!value.is_object()) return rerud::base::unexpected(json_invalid_type(value, "struct RemoteRelease"));
    RemoteRelease r;
    const Json* version = RERUD_TRY(json_field(value, "version", "name"));
    if (version == nullptr) return rerud::base::unexpected(std::string("missing field `version`"));
    if (!version->is_string()) return rerud::base::unexpected(json_invalid_type(*version, "a string"));
    r.version = RERUD_TRY(SemVer::parse(strip_v(version->get<std::string>())));
    r.notes = RERUD_TRY(json_string(value, "notes"));
    if (const auto date = RERUD_TRY(json_string(value, "pub_date"))) {
        const auto parsed = core::time::parse_rfc3339(*date);
        if (!parsed) {
            return rerud::base::unexpected(
                fmt::format("invalid value for `pub_date`: {}", core::time::to_text(parsed.error())));
        }
        r.pub_date = *parsed;
        r.pub_date_offset_minutes = release_offset_minutes(*date);
    }
    if (const Json* platforms = RERUD_TRY(json_field(value, "platforms")); platforms != nullptr) {
        if (!platforms->is_object()) return rerud::base::unexpected(json_invalid_type(*platforms, "a map"));
        std::map<std::string, ReleaseManifestPlatform> map;
        for (const auto& [key, entry] : platforms->items()) map.emplace(key, RERUD_TRY(release_platform(entry)));
        r.platforms = std::move(map);
        return r;
    }
    const Json* url = RERUD_TRY(json_field(value, "url"));
    if (url == nullptr) return rerud::base::unexpected(std::string("the `url` field was not set on the updater response"));
    const Json* sig = RERUD_TRY(json_field(value, "signature"));
    if (sig == nullptr) {
        return rerud::base::unexpected(std::string("the `signature` field was not set on the updater response"));
    }
    if (!sig->is_string()) return rerud::base::unexpected(json_invalid_type(*sig, "a string"));
    r.single = ReleaseManifestPlatform{RERUD_TRY(config_url(*url)), sig->get<std::string>()};
    return r;
}

}  // namespace rure::updater
