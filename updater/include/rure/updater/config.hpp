// The updater's configuration (the `updater` entry of the application's plugin settings) and
// the release JSON an update endpoint answers with.
//
// The `dangerous*` flags are read and kept so that a configuration carrying them stays
// readable, but no request honours them: every request verifies TLS certificates and host
// names, and goes to https endpoints only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rerud/base/expected.hpp"
#include "rerud/support/net/url.hpp"
#include "rure/core/time.hpp"
#include "rure/updater/semver.hpp"

namespace rure::updater {

using Json = nlohmann::json;
using ::rerud::support::net::Url;

enum class WindowsUpdateInstallMode { basic_ui, quiet, passive };

struct WindowsConfig {
    std::vector<std::string> installer_args;
    WindowsUpdateInstallMode install_mode = WindowsUpdateInstallMode::passive;
};

struct Config {
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    std::vector<Url> endpoints;
    std::string pubkey;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    std::optional<WindowsConfig> windows;

    // Reads the settings object; the reader's text, or the insecure-endpoint message for an
    // endpoint that is not https while `dangerousInsecureTransportProtocol` is off.
    static rerud::base::expected<Config, std::string> read(const Json& value);
};

struct ReleaseManifestPlatform {
    Url url;
    std::string signature;
};

// A release as an endpoint announces it: per platform, or one entry for every platform.
struct RemoteRelease {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<core::time::UtcDateTime> pub_date;
    std::int32_t pub_date_offset_minutes = 0;  // the offset the date was written with
    std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
    std::optional<ReleaseManifestPlatform> single;

    static rerud::base::expected<RemoteRelease, std::string> read(const Json& value);
};

}  // namespace rure::updater
