#include "rure/app/commands/shell.hpp"

#include <cerrno>
#include <optional>
#include <system_error>

#include <rerud/base/os_error.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/urn.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/private_files.hpp>
#include <rure/core/text.hpp>
#include <rure/webview/plugins/opener.hpp>

#include "entries.hpp"
#include "frame.hpp"

namespace rure::app::commands {
namespace {

bool starts_with_folded(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && core::text::eq_ascii_ignore_case(text.substr(0, prefix.size()), prefix);
}

// `prefix` (case-sensitive) followed by 1 to 64 ASCII letters, digits, "-" or "_".
bool prefix_with_token(std::string_view text, std::string_view prefix) noexcept {
    if (!text.starts_with(prefix)) return false;
    const std::string_view token = text.substr(prefix.size());
    if (token.empty() || token.size() > 64) return false;
    for (const char c : token) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

bool holds_control_character(std::string_view text) noexcept {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x1F || b == 0x7F) return true;
    }
    return false;
}

// The opener's scope is our own allow rule: every target that reaches it passed that rule.
const webview::Scope& opener_scope() {
    static const webview::Scope* scope = [] {
        auto* s = new webview::Scope;  // never destroyed: read by detached workers
        s->allow.push_back({{"url", "*"}});
        return s;
    }();
    return *scope;
}


}  // namespace

bool external_target_allowed(std::string_view t) noexcept {
    if (holds_control_character(t)) return false;
    return starts_with_folded(t, "https://") || starts_with_folded(t, "http://") ||
           starts_with_folded(t, "riri://meeting?") || core::text::eq_ascii_ignore_case(t, "zuruz://open") ||
           core::text::eq_ascii_ignore_case(t, "ms-settings:taskbar") || starts_with_folded(t, "mailto:") ||
           prefix_with_token(t, "zuruz://invoice?id=") || prefix_with_token(t, "zuruz://bill?org=");
}

BodyResult<void> open_external(std::string_view target) {
    const std::string_view trimmed = core::text::trim(target);
    if (!external_target_allowed(trimmed)) {
        return body_error("refused to open " + std::string(target.substr(0, target.find(':'))));
    }
    return webview::opener::open_url(trimmed, opener_scope());
}

BodyResult<void> open_suite_app_link(std::string_view link) {
    const auto scheme_end = link.find("://");
    const auto app = scheme_end == std::string_view::npos ? std::nullopt
                                                          : ::rerud::graph::parse_suite_app(link.substr(0, scheme_end));
    if (!app || !::rerud::graph::is_valid_ask_link(link, *app)) return open_external(link);
    return webview::opener::open_url(link, opener_scope());
}

BodyResult<void> reveal_path(std::string_view path) {
    const auto not_found = [&] { return body_error("not found: " + std::string(path)); };
    // A C string would end at an embedded NUL and name another file.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return not_found();
    std::error_code ec;
    const std::filesystem::path item{std::string(path)};
    if (!std::filesystem::exists(std::filesystem::status(item, ec)) || ec) return not_found();
    return webview::opener::reveal_item_in_dir(item);
}

BodyResult<void> open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto status = std::filesystem::status(folder, ec);
    if (ec) return body_error(rerud::base::os_error_text_with_number(ec.value()));
    if (!std::filesystem::exists(status)) {
        return body_error(rerud::base::os_error_text_with_number(ENOENT));
    }
    return webview::opener::open_path(folder);
}

BodyResult<void> open_data_folder() {
    auto dirs = core::paths::AppDirs::from_env();
    if (!dirs) return body_error(dirs.error().message);
    return open_folder(dirs->data_dir);
}

BodyResult<void> open_log_folder() {
    auto dirs = core::paths::AppDirs::from_env();
    if (!dirs) return body_error(dirs.error().message);
    const auto logs = dirs->data_dir / "logs";
    (void)core::paths::make_private_dir(logs);
    return open_folder(logs);
}

namespace entries {

void open_external(Call& call) { call.answer(commands::open_external(call.arg<std::string>(0))); }
void reveal_path(Call& call) { call.answer(commands::reveal_path(call.arg<std::string>(0))); }
void open_data_folder(Call& call) { call.answer(commands::open_data_folder()); }
void open_log_folder(Call& call) { call.answer(commands::open_log_folder()); }

}  // namespace entries
}  // namespace rure::app::commands
