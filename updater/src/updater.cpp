#include "rure/updater/updater.hpp"

#include <unistd.h>

#include <array>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "rerud/base/json_nesting.hpp"
#include "rerud/base/log.hpp"

namespace rure::updater {
namespace {

namespace net = rerud::support::net;
using Kind = UpdaterError::Kind;

std::shared_ptr<spdlog::logger> updater_log() { return rerud::base::log::get("revir_plugin_updater::updater"); }

// Rewritten in place by the packaging step; read through a volatile so that it is never folded.
[[gnu::used]] volatile const char kBundleMarker[28] = "__REVIR_BUNDLE_TYPE_VAR_APP";

bool updater_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// Control bytes, DEL, "+" and every byte of 0x80 and above become %XX.
std::string encode_version(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
            out += fmt::format("%{:02X}", c);
        } else {
            out += ch;
        }
    }
    return out;
}

bool check_successful(std::uint16_t status) { return status >= 200 && status <= 299; }

// Collects the body of a successful answer up to its cap; the body of any other is not read.
class CheckBodySink final : public net::BodySink {
public:
    bool begin(std::uint16_t s, std::optional<std::uint64_t>) override {
        status = s;
        return check_successful(s);
    }
    bool write(std::string_view bytes) override {
        body.append(bytes);
        return true;
    }
    std::uint16_t status = 0;
    std::string body;
};

}  // namespace

std::string_view package_kind_name(PackageKind kind) noexcept {
    switch (kind) {
        case PackageKind::app: return "app";
        case PackageKind::deb: return "deb";
        case PackageKind::rpm: return "rpm";
        case PackageKind::appimage: return "appimage";
        case PackageKind::msi: return "msi";
        case PackageKind::nsis: return "nsis";
    }
    return "unknown";
}

std::optional<PackageKind> bundle_type_of(std::string_view marker) noexcept {
    if (marker == "__REVIR_BUNDLE_TYPE_VAR_DEB") return PackageKind::deb;
    if (marker == "__REVIR_BUNDLE_TYPE_VAR_RPM") return PackageKind::rpm;
    if (marker == "__REVIR_BUNDLE_TYPE_VAR_APP") return PackageKind::appimage;
    if (marker == "__REVIR_BUNDLE_TYPE_VAR_MSI") return PackageKind::msi;
    if (marker == "__REVIR_BUNDLE_TYPE_VAR_NSS") return PackageKind::nsis;
    return std::nullopt;
}

std::string_view bundle_marker() noexcept {
    static const std::array<char, 28> copy = [] {
        std::array<char, 28> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kBundleMarker[i];
        out.back() = '\0';
        return out;
    }();
    return std::string_view(copy.data());
}

std::optional<PackageKind> bundle_type() noexcept { return bundle_type_of(bundle_marker()); }

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (updater_iequal(h.name, name)) return true;
    }
    return false;
}

void set_header(std::vector<Header>& headers, Header header) {
    std::erase_if(headers, [&](const Header& h) { return updater_iequal(h.name, header.name); });
    headers.push_back(std::move(header));
}

VersionComparator any_other_version() {
    return [](const SemVer& running, const RemoteRelease& release) { return !(release.version == running); };
}

rerud::base::expected<std::shared_ptr<const net::SafeClient>, UpdaterError> update_client(const std::optional<Url>& proxy,
                                                                                          bool no_proxy) {
    auto builder = net::SafeClientBuilder{}.destinations(net::Destinations::any);
    if (no_proxy) {
        builder.proxy(net::ProxySetting::none());
    } else if (proxy) {
        builder.proxy(net::ProxySetting::through(*proxy));
    } else {
        builder.proxy(net::ProxySetting::from_environment());
    }
    auto client = builder.build();
    if (!client) return rerud::base::unexpected(UpdaterError::of(Kind::HttpClient, client.error()));
    return std::move(*client);
}

rerud::base::expected<std::filesystem::path, UpdaterError> current_executable() {
    static std::once_flag once;
    static rerud::base::expected<std::filesystem::path, UpdaterError> path =
        rerud::base::unexpected(UpdaterError::of(Kind::FileIo, "not determined"));
    std::call_once(once, [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            path = rerud::base::unexpected(UpdaterError::of(Kind::FileIo, ec.message()));
        } else {
            path = std::move(p);
        }
    });
    return path;
}

rerud::base::expected<Updater, UpdaterError> UpdaterBuilder::build() const {
    Updater u;
    u.endpoints = endpoints ? *endpoints : config.endpoints;
    if (u.endpoints.empty()) return rerud::base::unexpected(UpdaterError::of(Kind::NoEndpoints));
    if (executable_path) {
        u.executable_path = *executable_path;
    } else {
        u.executable_path = RERUD_TRY(current_executable());
    }
    u.current_version = current_version;
    u.config = config;
    u.target = target;
    u.headers = headers;
    u.timeout = timeout;
    u.proxy = proxy;
    u.no_proxy = no_proxy;
    u.installer_args = installer_args;
    u.comparator = comparator;
    return u;
}

std::string Updater::endpoint_text(const Url& endpoint) const {
    const std::string version = encode_version(current_version.to_string());
    const std::string target_text = target.value_or("linux");
    const std::string kind = package_kind ? std::string(package_kind_name(*package_kind)) : "unknown";
    std::string text = endpoint.href();
    replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(text, "%7B%7Btarget%7D%7D", target_text);
    replace_all(text, "%7B%7Barch%7D%7D", kArchitecture);
    replace_all(text, "%7B%7Bbundle_type%7D%7D", kind);
    replace_all(text, "{{current_version}}", version);
    replace_all(text, "{{target}}", target_text);
    replace_all(text, "{{arch}}", kArchitecture);
    replace_all(text, "{{bundle_type}}", kind);
    return text;
}

rerud::base::expected<std::optional<Update>, UpdaterError> Updater::check() const {
    std::vector<Header> request_headers = headers;
    if (!has_header(request_headers, "Accept")) request_headers.push_back({"Accept", "application/json"});
    if (!has_header(request_headers, "User-Agent")) request_headers.push_back({"User-Agent", std::string(kUserAgent)});

    std::optional<UpdaterError> last_error;
    std::optional<RemoteRelease> release;
    nlohmann::ordered_json raw;
    for (const auto& endpoint : endpoints) {
        const std::string text = endpoint_text(endpoint);
        const auto url = Url::parse(text);
        if (!url) return rerud::base::unexpected(UpdaterError::of(Kind::BadUrl, "invalid URL: " + text));
        // Logged without a user part: an endpoint or proxy URL may carry credentials.
        updater_log()->debug("checking for updates {}", url->request_target());
        if (no_proxy) {
            updater_log()->debug("disabling proxy");
        } else if (proxy) {
            updater_log()->debug("using proxy {}", proxy->request_target());
        }
        auto client = RERUD_TRY(update_client(proxy, no_proxy));

        CheckBodySink sink;
        net::Request request;
        request.url = *url;
        request.headers = request_headers;
        request.timeout = timeout.value_or(kDefaultCheckTimeout);
        request.idle_timeout = std::min(request.timeout, kCheckIdleTimeout);
        request.sink = &sink;
        request.max_body_bytes = kMaxReleaseBytes;
        const auto response = client->send(request);
        const std::uint16_t status = sink.status != 0 ? sink.status : response ? response->status : 0;
        if (status != 0 && !check_successful(status)) {
            updater_log()->error("update endpoint did not respond with a successful status code");
            continue;
        }
        if (!response) {
            // A successful answer whose body could not be read whole ends the check; only an
            // endpoint that gave no answer makes way for the next one.
            if (status != 0 || response.error().kind == net::Error::Kind::body_too_large) {
                return rerud::base::unexpected(UpdaterError::of(Kind::HttpClient, response.error().text));
            }
            updater_log()->error("failed to check for updates: {}", response.error().text);
            last_error = UpdaterError::of(Kind::HttpClient, response.error().text);
            continue;
        }
        if (response->status == 204) {
            updater_log()->debug("update endpoint returned 204 No Content");
            return std::optional<Update>{};
        }
        // The value is printed and copied by recursion: a body nested without bound would
        // exhaust the stack, so it counts as undecodable.
        if (rerud::base::json_nests_deeper_than(sink.body, kMaxReleaseNesting)) {
            return rerud::base::unexpected(UpdaterError::of(
                Kind::HttpClient,
                fmt::format("error decoding response body: nested deeper than {} levels", kMaxReleaseNesting)));
        }
        auto value = nlohmann::ordered_json::parse(sink.body, nullptr, false);
        if (value.is_discarded()) {
            return rerud::base::unexpected(
                UpdaterError::of(Kind::HttpClient, "error decoding response body: the body is no JSON"));
        }
        updater_log()->debug("update response: {}", value.dump());
        auto read = RemoteRelease::read(Json::parse(sink.body, nullptr, false));
        if (!read) {
            updater_log()->error("failed to deserialize update response: {}", read.error());
            last_error = UpdaterError::of(Kind::JsonFormat, read.error());
            continue;
        }
        updater_log()->debug("parsed release response {}", read->version.to_string());
        last_error.reset();
        release = std::move(*read);
        raw = std::move(value);
        break;
    }
    if (last_error) return rerud::base::unexpected(std::move(*last_error));
    if (!release) return rerud::base::unexpected(UpdaterError::of(Kind::NoRelease));

    const bool newer = comparator ? comparator(current_version, *release) : current_version < release->version;
    const auto picked = RERUD_TRY(pick_platform(*release, package_kind));
    if (!newer) return std::optional<Update>{};

    Update update;
    update.current_version = current_version.to_string();
    update.version = release->version.to_string();
    update.date = release->pub_date;
    update.date_offset_minutes = release->pub_date_offset_minutes;
    update.body = release->notes;
    update.target = target.value_or("linux");
    update.download_url = picked.url;
    update.signature = picked.signature;
    update.raw_json = std::move(raw);
    update.headers = headers;
    update.proxy = proxy;
    update.no_proxy = no_proxy;
    update.config = config;
    update.extract_path = executable_path;
    return std::optional<Update>(std::move(update));
}

rerud::base::expected<ReleaseManifestPlatform, UpdaterError> Updater::pick_platform(
    const RemoteRelease& release, std::optional<PackageKind> kind) const {
    if (release.single) return *release.single;
    const auto& platforms = *release.platforms;
    if (target) {
        const auto it = platforms.find(*target);
        if (it == platforms.end()) return rerud::base::unexpected(UpdaterError::of(Kind::PlatformMissing, *target));
        return it->second;
    }
    std::vector<std::string> candidates;
    if (kind) candidates.push_back(fmt::format("linux-{}-{}", kArchitecture, package_kind_name(*kind)));
    candidates.push_back(fmt::format("linux-{}", kArchitecture));
    for (const auto& key : candidates) {
        updater_log()->debug("Searching for updater target '{}' in release data", key);
        const auto it = platforms.find(key);
        if (it != platforms.end()) return it->second;
    }
    std::string list = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return rerud::base::unexpected(UpdaterError::of(Kind::NoFallbackPlatform, list));
}

std::optional<std::string> release_date_text(const Update& update) {
    if (!update.date) return std::string();
    const std::int32_t offset = update.date_offset_minutes;
    const auto local = update.date->plus(static_cast<std::int64_t>(offset) * 60);
    if (!local || !core::time::in_rfc3339_years(*local)) return std::nullopt;
    std::string text = core::time::format_rfc3339(*local);
    text.pop_back();  // the "Z"
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
    }
    if (offset == 0) return text + "Z";
    const std::int32_t minutes = offset < 0 ? -offset : offset;
    return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

rerud::base::expected<std::string, UpdaterError> update_metadata(std::uint32_t rid, const Update& update) {
    nlohmann::ordered_json date = nullptr;
    if (update.date) {
        auto text = release_date_text(update);
        if (!text) return rerud::base::unexpected(UpdaterError::of(Kind::DateFormat));
        date = std::move(*text);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["rid"] = rid;
    out["currentVersion"] = update.current_version;
    out["version"] = update.version;
    out["date"] = std::move(date);
    out["body"] = update.body ? nlohmann::ordered_json(*update.body) : nlohmann::ordered_json(nullptr);
    out["rawJson"] = update.raw_json;
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace rure::updater
