#include "rure/platform/session.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <rure/core/text.hpp>

namespace rure::platform {
namespace {

// A variable that is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!core::text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool not_blank(const char* name) {
    const auto value = env_text(name);
    return value && !core::text::trim(*value).empty();
}

}  // namespace

DisplaySession detect_display_session() {
    const std::string session_type = core::text::ascii_lower(env_text("XDG_SESSION_TYPE").value_or(""));
    if (not_blank("WAYLAND_DISPLAY")) return DisplaySession::Wayland;
    if (session_type == "wayland") return DisplaySession::Wayland;
    if (not_blank("DISPLAY")) return DisplaySession::X11;
    return DisplaySession::Headless;
}

std::string_view display_session_name(DisplaySession session) noexcept {
    switch (session) {
        case DisplaySession::X11: return "X11";
        case DisplaySession::Wayland: return "Wayland";
        case DisplaySession::Headless: return "Headless";
    }
    return "Headless";
}

}  // namespace rure::platform
