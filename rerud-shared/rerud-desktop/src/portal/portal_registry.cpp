#include "rerud/desktop/portal_registry.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <rerud/base/ascii.hpp>
#include <rerud/base/debug_text.hpp>
#include <rerud/base/log.hpp>

#include "detail/gdbus.hpp"
#include "rerud/desktop/global_shortcuts.hpp"

namespace rerud::desktop::portal_registry {
namespace fs = std::filesystem;
namespace {

std::shared_ptr<spdlog::logger> logger() { return base::log::get("rerud_desktop::portal_registry"); }

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

RegistrationOutcome outcome_of(const BusError& error) {
    const RegistryCallError mapped = map_dbus_error(error);
    switch (mapped.kind) {
        case RegistryCallError::Kind::Unavailable: return {RegistrationOutcome::Kind::Unsupported, {}};
        case RegistryCallError::Kind::AlreadyAssociated: return {RegistrationOutcome::Kind::AlreadyRegistered, {}};
        case RegistryCallError::Kind::Other: break;
    }
    return {RegistrationOutcome::Kind::Rejected, mapped.text};
}

}  // namespace

bool is_valid_app_id(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    std::size_t elements = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = id.find('.', start);
        const std::string_view element = id.substr(start, dot == std::string_view::npos ? id.npos : dot - start);
        if (element.empty() || (element.front() >= '0' && element.front() <= '9')) return false;
        for (const char c : element)
            if (!ascii_alnum(c) && c != '-' && c != '_') return false;
        ++elements;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return elements >= 2;
}

std::vector<fs::path> application_dirs() {
    std::vector<fs::path> dirs;
    const auto data_home = env("XDG_DATA_HOME");
    if (data_home) dirs.push_back(fs::path(*data_home) / "applications");
    else if (const auto home = env("HOME")) dirs.push_back(fs::path(*home) / ".local/share" / "applications");
    auto data_dirs = env("XDG_DATA_DIRS");
    if (data_dirs && !g_utf8_validate(data_dirs->c_str(), -1, nullptr)) data_dirs.reset();
    const std::string list = data_dirs.value_or("/usr/local/share:/usr/share");
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(start, end - start);
        if (!piece.empty()) dirs.push_back(fs::path(piece) / "applications");
        start = end + 1;
    }
    return dirs;
}

std::optional<fs::path> has_desktop_file(std::string_view app_id, const std::vector<fs::path>& dirs) {
    const std::string file = std::string(app_id) + ".desktop";
    for (const auto& dir : dirs) {
        fs::path path = dir / file;
        std::error_code ec;
        if (fs::is_regular_file(fs::status(path, ec))) return path;
    }
    return std::nullopt;
}

RegistryCallError map_dbus_error(const BusError& error) {
    if (error.is_reply()) {
        if (is_absence_error_name(error.name)) return {RegistryCallError::Kind::Unavailable, {}};
        const std::string description = error.description.value_or("");
        if (description.find("already associated") != std::string::npos)
            return {RegistryCallError::Kind::AlreadyAssociated, {}};
        return {RegistryCallError::Kind::Other, description.empty() ? error.name : description};
    }
    if (is_absence_error_name(error.name)) return {RegistryCallError::Kind::Unavailable, {}};
    return {RegistryCallError::Kind::Other, error.message};
}

std::string RegistrationOutcome::debug_text() const {
    switch (kind) {
        case Kind::Registered: return "Registered";
        case Kind::Unsupported: return "Unsupported";
        case Kind::AlreadyRegistered: return "AlreadyRegistered";
        case Kind::Rejected: break;
    }
    return "Rejected(" + ::rerud::base::debug_quoted(text) + ")";
}

void register_app(global_shortcuts::GlobalShortcuts& client, std::string_view app_id) {
    const std::string id(app_id);
    auto& record = client.registration_;
    if (record && record->app_id == id && record->outcome.kind == RegistrationOutcome::Kind::Registered) return;
    RegistrationOutcome outcome;
    if (!is_valid_app_id(id)) {
        outcome = {RegistrationOutcome::Kind::Rejected, fmt::format("'{}' is not a valid application id", id)};
        logger()->warn("portal registry: {}", outcome.debug_text());
    } else {
        const std::string lower = ::rerud::base::ascii::to_lower(id);
        if (lower.size() >= 8 && lower.ends_with(".desktop")) {
            logger()->warn(
                "portal registry: app id {} ends in \".desktop\" — KDE never stores global shortcuts for it "
                "(kglobalacceld takes it for a desktop-file component); use the desktop file's basename without "
                "the suffix",
                id);
        }
        auto reply = detail::call(client.bus()->get(),
                                  {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.host.portal.Registry", "Register"},
                                  g_variant_new("(@s@a{sv})", detail::string_variant(id),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  -1);
        outcome = reply ? RegistrationOutcome{} : outcome_of(reply.error());
        if (outcome.kind != RegistrationOutcome::Kind::Rejected) {
            logger()->debug("portal registry: {} → {}", id, outcome.debug_text());
        } else {
            const auto found = has_desktop_file(id, application_dirs());
            const std::string hint =
                found ? fmt::format("{} exists here; the portal service may not see it", found->string())
                      : fmt::format("no {}.desktop in the XDG data dirs — install it or launch through it", id);
            logger()->warn("portal registry refused app id {}: {} ({})", id, outcome.text, hint);
        }
    }
    if (!record || record->outcome.kind != RegistrationOutcome::Kind::Registered)
        record = Registration{id, std::move(outcome)};
}

}  // namespace rerud::desktop::portal_registry
