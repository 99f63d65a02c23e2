#include "rure/webview/plugins/deep_link.hpp"

#include <sstream>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <rerud/support/files.hpp>

#include "rure/webview/plugins/autostart.hpp"

namespace rure::webview::deep_link {
namespace fs = std::filesystem;

namespace {

bool iequals_prefix(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (g_ascii_tolower(text[i]) != g_ascii_tolower(prefix[i])) return false;
    }
    return true;
}

bool valid_scheme(const std::string& s) {
    if (s.empty() || !g_ascii_isalpha(s[0])) return false;
    for (char c : s) {
        if (!(g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    std::vector<std::string> out;
    for (const auto& a : args) {
        for (const auto& s : schemes) {
            if (iequals_prefix(a, s + ":")) {
                out.push_back(a);
                break;
            }
        }
    }
    return out;
}

std::string desktop_entry_text(const Handler& h) {
    std::ostringstream out;
    out << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << h.name << "\n";
    out << "Exec=" << autostart::exec_program(h.program) << " %u\n";
    out << "Terminal=false\nNoDisplay=true\nStartupNotify=false\nMimeType=";
    for (const auto& s : h.schemes) out << "x-scheme-handler/" << s << ";";
    out << "\n";
    return out.str();
}

rerud::base::expected<void, std::string> register_schemes(const Handler& h, const std::optional<fs::path>& data_home) {
    RERUD_TRY(autostart::check_exec_program(h.program));
    for (const auto& s : h.schemes) {
        if (!valid_scheme(s)) return rerud::base::unexpected("invalid scheme " + s);
    }
    // The desktop library takes an empty HOME and relative XDG_* values as they are, and the
    // entry and the handler choice (mimeapps.list in the configuration folder) would land below
    // the folder the program was started in.
    const fs::path base = data_home ? *data_home : fs::path(g_get_user_data_dir());
    if (!base.is_absolute()) {
        return rerud::base::unexpected(std::string(
            "no data folder for the link handler: neither XDG_DATA_HOME nor HOME is an absolute path"));
    }
    if (!fs::path(g_get_user_config_dir()).is_absolute()) {
        return rerud::base::unexpected(std::string(
            "no configuration folder for the link handler: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
    }
    const fs::path dir = base / "applications";
    const fs::path file = dir / (h.identifier + "-handler.desktop");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return rerud::base::unexpected("cannot create " + dir.string() + ": " + ec.message());
    // Replaced whole once the new entry is on disk: a write the disk cannot take leaves the
    // entry the links already go to.
    if (auto written = rerud::support::write_atomic(file, desktop_entry_text(h)); !written) {
        return rerud::base::unexpected("cannot write " + file.string() + ": " + written.error().to_string());
    }
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return rerud::base::unexpected("the handler entry " + file.string() + " is not readable");
    std::string failure;
    for (const auto& s : h.schemes) {
        GError* error = nullptr;
        const std::string type = "x-scheme-handler/" + s;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
            failure = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            break;
        }
    }
    g_object_unref(info);
    if (!failure.empty()) return rerud::base::unexpected("cannot register the link handler: " + failure);
    return {};
}

}  // namespace rure::webview::deep_link
