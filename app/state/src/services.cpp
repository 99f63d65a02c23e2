#include "rure/app/state/services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include <date/tz.h>
#include <fmt/format.h>
#include <rerud/base/log.hpp>
#include <rure/core/locale.hpp>

namespace rure::app::state {

namespace {
const std::shared_ptr<spdlog::logger>& services_log() {
    static const auto logger = rerud::base::log::get("rure_app::services");
    return logger;
}

const date::time_zone* services_find_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<std::string> services_read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The target of the link `file`, whose lstat `info` was just taken (its size is the target's
// length), read without a second lstat; empty when it cannot be read.
std::string services_link_target(const std::filesystem::path& file, const struct stat& info) {
    std::string target(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1, '\0');
    for (;;) {
        const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        // Retargeted since the lstat to something longer: read again with room to spare.
        if (target.size() > PATH_MAX) return {};
        target.resize(target.size() * 2);
    }
}

// Every zone name of the system's time-zone database (aliases are zone files there too), ascending.
std::vector<std::string> services_zone_names() {
    std::vector<std::string> names;
    try {
        const auto& db = date::get_tzdb();
        for (const auto& zone : db.zones) names.emplace_back(zone.name());
    } catch (const std::exception&) {
        return {};
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

ResolvedZone services_zone_or_utc(const std::optional<ResolvedZone>& candidate) {
    if (candidate) return *candidate;
    return ResolvedZone{services_find_zone("UTC"), "UTC"};
}

// The zone a `TZ` text names (leading ":" characters dropped), or none.
std::optional<ResolvedZone> services_tz_zone(std::string_view tz) {
    while (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
    if (const auto* zone = services_find_zone(tz)) return ResolvedZone{zone, std::string(tz)};
    return std::nullopt;
}
}  // namespace

ResolvedZone resolve_time_zone(const ZoneLookup& lookup) {
    if (lookup.tz) {
        if (auto zone = services_tz_zone(*lookup.tz)) return *zone;
    }
    std::optional<ResolvedZone> candidate;
    if (lookup.configured) {
        if (const auto* zone = services_find_zone(*lookup.configured)) candidate = ResolvedZone{zone, *lookup.configured};
    }
    struct stat info {};
    if (::lstat(lookup.localtime.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return services_zone_or_utc(candidate);
    const auto bytes = services_read_bytes(lookup.localtime);
    if (!bytes) return services_zone_or_utc(candidate);
    if (candidate && services_read_bytes(lookup.zoneinfo / candidate->name) == bytes) return *candidate;
    for (const std::string& name : services_zone_names()) {
        if (services_read_bytes(lookup.zoneinfo / name) == bytes) {
            if (const auto* zone = services_find_zone(name)) return ResolvedZone{zone, name};
        }
    }
    services_log()->warn("{} matches no zoneinfo entry — using {}", lookup.localtime.string(),
                         candidate ? candidate->name : std::string("(no candidate)"));
    return services_zone_or_utc(candidate);
}

ZoneWatch::ZoneWatch()
    : ZoneWatch({"/etc/localtime", "/etc/timezone"}, [] { return resolve_time_zone(); }) {}

ZoneWatch::ZoneWatch(std::vector<std::filesystem::path> files, std::function<ResolvedZone()> resolve)
    : files_(std::move(files)), resolve_(std::move(resolve)), marks_(marks()) {}

std::string ZoneWatch::marks() const {
    std::string out;
    for (const std::filesystem::path& file : files_) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) {
            out += "-\n";
            continue;
        }
        out += fmt::format("{}:{}:{}:{}:{}.{}", info.st_dev, info.st_ino, info.st_mode, info.st_size,
                           info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
        if (S_ISLNK(info.st_mode)) {
            out += '>';
            out += services_link_target(file, info);
        }
        out += "\n";
    }
    return out;
}

std::optional<ResolvedZone> ZoneWatch::changed() {
    std::string now = marks();
    if (now == marks_) return std::nullopt;
    marks_ = std::move(now);
    return resolve_();
}

bool follow_time_zone(Services& services, const ResolvedZone& zone) {
    if (services.time_zone.load() == zone.zone) return false;
    services.store.set_time_zone(zone.zone);
    services.time_zone = zone.zone;
    services_log()->info("time zone: {}", zone.name);
    return true;
}

bool forget_unknown_tz() {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr || services_tz_zone(tz)) return false;
    services_log()->warn("TZ \"{}\" names no known time zone — ignored: the system's zone is used", tz);
    ::unsetenv("TZ");
    ::tzset();
    return true;
}

ResolvedZone resolve_time_zone() {
    ZoneLookup lookup;
    if (const char* tz = std::getenv("TZ")) lookup.tz = std::string(tz);
    try {
        if (const auto* zone = date::current_zone()) lookup.configured = std::string(zone->name());
    } catch (const std::exception&) {
    }
    return resolve_time_zone(lookup);
}

rerud::base::expected<std::shared_ptr<Services>, storage::StoreError> start_services(
    const core::paths::AppDirs& dirs, const core::settings::AppSettings& settings, const ServicesOptions& options) {
    forget_unknown_tz();
    const ResolvedZone zone = resolve_time_zone();
    services_log()->info("time zone: {}", zone.name);

    // A data folder without a store is a new installation: no backup password can have been saved.
    std::error_code missing;
    const bool fresh = !std::filesystem::exists(dirs.data_dir / "rure.sqlite", missing) && !missing;
    auto opened = storage::Store::open(dirs.data_dir / "rure.sqlite", zone.zone);
    if (!opened) return rerud::base::unexpected(std::move(opened.error()));
    if (opened->moved_to) {
        services_log()->error("store was unreadable — moved aside to {}, fresh store active", opened->moved_to->string());
    }

    auto services = std::make_shared<Services>(std::move(opened->store));
    services->time_zone = zone.zone;
    services->moved_aside = opened->moved_to;
    services->locale = core::locale::default_locale();
    services->status = std::make_shared<SharedStatus>();
    services->status->set_billing_defaults(settings, services->locale.locale);

    const bool memory = options.demo || options.probe_build || options.secret_store_env == "memory";
    services->secret_store_kind = memory ? SecretStoreKind::memory : SecretStoreKind::desktop;
    std::shared_ptr<storage::backup::keyring::CredentialStore> secrets;
    if (memory) {
        secrets = std::make_shared<storage::backup::keyring::MemoryCredentialStore>();
    } else if (options.desktop_secrets) {
        secrets = options.desktop_secrets;
    } else {
        secrets = std::make_shared<storage::backup::keyring::SecretServiceStore>();
    }
    // The record beside the data says what the desktop keyring holds; an in-memory store knows
    // nothing of it and keeps none, or its "no password" would send later backups unencrypted.
    services->keyring = std::make_shared<storage::backup::keyring::KeyringHandle>(
        std::move(secrets), nullptr,
        memory ? std::filesystem::path{} : dirs.data_dir / storage::backup::keyring::kRecordFile);
    if (fresh) storage::backup::keyring::record_fresh_installation(*services->keyring);
    services->tasks = runtime::Runtime::create(runtime::RuntimeOptions{.name = "rure-rt"});
    return services;
}

}  // namespace rure::app::state
