// The update check: an UpdaterBuilder (running version, configuration, headers, target ...)
// becomes an immutable Updater, whose check asks the configured endpoints in turn for the
// release JSON, compares versions, picks this platform's download URL and signature and
// returns the Update, or nothing.
//
// Every request goes through rerud-support's outbound client: https only, verified TLS,
// time-outs; through the proxy URL when one is set, directly with the no-proxy flag, and
// otherwise through the proxy the environment names (https_proxy, all_proxy, no_proxy).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rerud/base/expected.hpp"
#include "rerud/support/net/client.hpp"
#include "rure/updater/config.hpp"
#include "rure/updater/error.hpp"

namespace rure::updater {

using ::rerud::support::net::Header;

// What the updater calls itself in its requests.
inline constexpr std::string_view kUserAgent = "revir-plugin-updater/2.13.2";
// The processor this program is built for.
inline constexpr std::string_view kArchitecture = "x86_64";
// How long a check may take when the builder sets no time-out, and how long the server may
// stay silent within it.
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{60'000};
inline constexpr std::chrono::milliseconds kCheckIdleTimeout{20'000};
// The largest release JSON read.
inline constexpr std::uint64_t kMaxReleaseBytes = 4 * 1024 * 1024;
// The deepest nesting of arrays and objects read in a release body.
inline constexpr std::size_t kMaxReleaseNesting = 128;

enum class PackageKind { app, deb, rpm, appimage, msi, nsis };
std::string_view package_kind_name(PackageKind kind) noexcept;

// The package kind a bundle-type marker names ("__REVIR_BUNDLE_TYPE_VAR_APP" is appimage);
// nothing for any other text.
std::optional<PackageKind> bundle_type_of(std::string_view marker) noexcept;
// The marker compiled into this program (rewritten in place by the packaging step).
std::string_view bundle_marker() noexcept;
// bundle_type_of(bundle_marker()).
std::optional<PackageKind> bundle_type() noexcept;

// Header maps keep their order; names compare without regard to case.
bool has_header(const std::vector<Header>& headers, std::string_view name);
// Replaces every header of that name, or adds it.
void set_header(std::vector<Header>& headers, Header header);

using VersionComparator = std::function<bool(const SemVer& running, const RemoteRelease& release)>;
// The comparator of `allowDowngrades`: any version other than the running one.
VersionComparator any_other_version();

// An update found by a check: everything the download and the installation need.
struct Update {
    std::string current_version;
    std::string version;  // canonical: an announced "v2.0.0" is "2.0.0"
    std::optional<core::time::UtcDateTime> date;
    std::int32_t date_offset_minutes = 0;  // the offset the release wrote its date with
    std::optional<std::string> body;  // the release notes
    std::string target;
    Url download_url;
    std::string signature;
    nlohmann::ordered_json raw_json;  // as received, keys in their order
    std::vector<Header> headers;  // the check's, without the Accept it added
    std::optional<std::chrono::milliseconds> timeout;  // empty from every check
    std::optional<Url> proxy;
    bool no_proxy = false;
    Config config;
    std::filesystem::path extract_path;  // the file the update replaces
};

class Updater {
public:
    // Asks the endpoints in turn; an Update, nothing (no newer release, or 204), or the error.
    rerud::base::expected<std::optional<Update>, UpdaterError> check() const;
    // This platform's URL and signature in the release.
    rerud::base::expected<ReleaseManifestPlatform, UpdaterError> pick_platform(
        const RemoteRelease& release, std::optional<PackageKind> kind) const;

    // The endpoint with its placeholders replaced, as it is requested.
    std::string endpoint_text(const Url& endpoint) const;

    SemVer current_version;
    Config config;
    std::vector<Url> endpoints;
    std::filesystem::path executable_path;
    std::optional<std::string> target;
    std::vector<Header> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<Url> proxy;
    bool no_proxy = false;
    std::vector<std::string> installer_args;
    VersionComparator comparator;
    // The marker's package kind; the program's own unless a test says otherwise.
    std::optional<PackageKind> package_kind = bundle_type();
};

struct UpdaterBuilder {
    SemVer current_version;
    Config config;
    std::optional<std::vector<Url>> endpoints;
    std::optional<std::filesystem::path> executable_path;
    std::optional<std::string> target;
    std::vector<Header> headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<Url> proxy;
    bool no_proxy = false;
    std::vector<std::string> installer_args;
    VersionComparator comparator;

    // NoEndpoints without endpoints; FileIo when no executable path is given and the running
    // executable's could not be determined.
    rerud::base::expected<Updater, UpdaterError> build() const;
};

// The client of the check and the download: with the no-proxy flag it connects directly; else
// through the proxy URL when one is set, else as the environment says. A proxy URL the client
// cannot use fails with HttpClient.
rerud::base::expected<std::shared_ptr<const ::rerud::support::net::SafeClient>, UpdaterError> update_client(
    const std::optional<Url>& proxy, bool no_proxy);

// The running executable's path (/proc/self/exe), determined once.
rerud::base::expected<std::filesystem::path, UpdaterError> current_executable();

// The update's publication date as RFC 3339 text with the offset the release gave it (a
// fraction only as long as it needs, "Z" for UTC); nothing when the year there lies outside
// 0001..9999. No date: an empty text.
std::optional<std::string> release_date_text(const Update& update);

// The JSON text of the object through which the web UI learns of an update, keys in this
// order: rid, currentVersion, version, date (RFC 3339 or null), body (or null), rawJson.
rerud::base::expected<std::string, UpdaterError> update_metadata(std::uint32_t rid, const Update& update);

}  // namespace rure::updater
