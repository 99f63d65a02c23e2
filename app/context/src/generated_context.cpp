#include "rure/app/context/generated_context.hpp"
#include "rure/app/context/service_hosts.hpp"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "rerud/base/log.hpp"
#include "rure/core/text.hpp"
#include "rure/webview/csp.hpp"


namespace rure::app::context {

namespace detail {
std::map<std::string, PermissionManifest, std::less<>> build_manifests();
webview::AccessTable build_access();
}  // namespace detail

namespace {

constexpr const char* kDevHost = "localhost";
constexpr int kDevPort = 1420;

std::vector<webview::ContentSecurityPolicy::Directive> base_directives() {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"media-src", {"'self'", "blob:"}},
        {"font-src", {"'self'"}},
        // The command channel runs over script message handlers, not over a network origin,
        // so the pages may connect nowhere.
        {"connect-src", {"'none'"}},
        {"object-src", {"'none'"}},
        {"frame-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
    };
}

[[noreturn]] void fatal(const std::string& what) {
    std::fprintf(stderr, "rure: the generated application context is broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::exit(101);
}

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return s.size() == 1 || s.front() != '0';
}

WindowIcon draw_window_icon() {
    // A round face in the accent colour with one hand pointing up and one to the right.
    WindowIcon icon;
    icon.rgba.assign(WindowIcon::kWidth * WindowIcon::kHeight * 4, 0);
    const double c = 15.5;
    for (int y = 0; y < WindowIcon::kHeight; ++y) {
        for (int x = 0; x < WindowIcon::kWidth; ++x) {
            const double dx = x - c, dy = y - c;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double coverage = std::clamp(15.0 - d, 0.0, 1.0);
            if (coverage <= 0) continue;
            std::uint8_t r = 0xE8, g = 0x74, b = 0x3B;
            const bool hand = (std::abs(dx) <= 1.0 && dy <= 0 && dy >= -10) || (std::abs(dy) <= 1.0 && dx >= 0 && dx <= 7);
            if (hand) r = g = b = 0xFF;
            std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(y) * WindowIcon::kWidth + static_cast<std::size_t>(x)) * 4];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = static_cast<std::uint8_t>(std::lround(coverage * 255));
        }
    }
    return icon;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    SemanticVersion v;
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (v.pre_release.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        const std::string_view piece = i < 2 ? text.substr(0, dot) : text;
        if ((i < 2 && dot == std::string_view::npos) || !is_digits(piece) || piece.size() > 18) return std::nullopt;
        *parts[i] = std::stoull(std::string(piece));
        if (i < 2) text = text.substr(dot + 1);
    }
    return v;
}

std::string SemanticVersion::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

std::string production_csp() { return webview::ContentSecurityPolicy(base_directives()).to_string(); }

std::string development_csp() {
    auto directives = base_directives();
    for (auto& d : directives) {
        if (d.name == "connect-src") {
            d.sources = {std::string("http://") + kDevHost + ":" + std::to_string(kDevPort),
                         std::string("ws://") + kDevHost + ":" + std::to_string(kDevPort)};
        }
    }
    return webview::ContentSecurityPolicy(std::move(directives)).to_string();
}

bool updater_configured(const PluginSettings& plugins) {
    const auto it = plugins.find("updater");
    if (it == plugins.end() || !it->second.is_object()) return false;
    const auto& updater = it->second;
    const auto key = updater.find("pubkey");
    if (key == updater.end() || !key->is_string()) return false;
    // Blank in the Unicode sense: a key of no-break spaces is no key either.
    if (::rure::core::text::trim(key->get_ref<const std::string&>()).empty()) return false;
    const auto endpoints = updater.find("endpoints");
    return endpoints != updater.end() && endpoints->is_array() && !endpoints->empty();
}

GeneratedContext generated_context(const webview::AssetTable& assets) {
    GeneratedContext ctx;
    ShellConfig& c = ctx.config;
    c.product_name = "rure";
    c.main_binary_name = "rure";
    c.version = "0.19.4";
    c.identifier = std::string(kIdentifier);
    c.csp = production_csp();
    c.dev_csp = development_csp();
    c.dev_url = std::string("http://") + kDevHost + ":" + std::to_string(kDevPort) + "/";
    if (c.dev_url.rfind("http://", 0) != 0) fatal("development URL " + c.dev_url);
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico", "icons/icon.png"};
    c.external_binaries = {"binaries/rerud-mcp"};
    c.plugins.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", {"rure"}}}}});
    c.plugins.emplace("updater", updater_settings());

    ctx.assets = &assets;

    const auto version = SemanticVersion::parse(c.version);
    if (!version) fatal("version " + c.version);
    ctx.package.name = c.product_name;
    ctx.package.version = *version;
    ctx.package.authors = "";
    ctx.package.description =
        "Rure's desktop shell for Windows and Linux, a port of the macOS app target.";
    ctx.package.package_name = "rure-app";

    ctx.manifests = detail::build_manifests();
    ctx.access = detail::build_access();
    for (const auto& [key, grants] : ctx.access.allowed()) {
        for (const auto& g : grants) {
            if (g.windows.empty()) fatal("grant of " + key + " names no window");
        }
    }
    ctx.window_icon = draw_window_icon();
    return ctx;
}

namespace {

// The folder of the web processes' extension: web-process/ beside the file holding this code (the
// program's library, in a build tree and in an installed one); nothing where there is none (a
// test program).
std::optional<std::filesystem::path> web_process_extensions() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&web_process_extensions), &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    std::error_code ec;
    const auto folder = std::filesystem::canonical(info.dli_fname, ec).parent_path() / "web-process";
    if (ec || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

}  // namespace

webview::AppConfig webview_config(const GeneratedContext& context) {
    webview::AppConfig config;
    config.identifier = context.config.identifier;
    config.name = context.config.product_name;
    config.assets = context.assets;
    config.csp = context.config.csp;
    config.access = context.access;
    config.icon_rgba = context.window_icon.rgba;
    config.icon_size = WindowIcon::kWidth;
    config.web_process_extensions = web_process_extensions();
    return config;
}

}  // namespace rure::app::context
