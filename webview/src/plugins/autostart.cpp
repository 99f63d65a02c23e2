#include "rure/webview/plugins/autostart.hpp"

#include <cstdlib>
#include <sstream>

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <rerud/base/fd_io.hpp>
#include <rerud/support/files.hpp>

namespace rure::webview::autostart {
namespace fs = std::filesystem;

namespace {

// XDG_CONFIG_HOME when absolute, else ".config" below the home folder; empty when neither is
// an absolute path (an empty or relative HOME names no folder).
fs::path config_dir(const std::optional<fs::path>& config_home) {
    if (config_home) return *config_home;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    const fs::path base = home != nullptr ? fs::path(home) : fs::path(g_get_home_dir());
    if (!base.is_absolute()) return {};
    return base / ".config";
}

rerud::base::expected<fs::path, std::string> known_entry_path(const std::string& identifier,
                                                              const std::optional<fs::path>& config_home) {
    const fs::path path = entry_path(identifier, config_home);
    if (!path.is_absolute()) {
        return rerud::base::unexpected(std::string(
            "no configuration folder for the autostart entry: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
    }
    return path;
}

std::string one_line(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return s;
}

}  // namespace

fs::path folder(const std::optional<fs::path>& config_home) {
    const fs::path dir = config_dir(config_home);
    return dir.empty() ? fs::path() : dir / "autostart";
}

fs::path entry_path(const std::string& identifier, const std::optional<fs::path>& config_home) {
    const fs::path dir = folder(config_home);
    return dir.empty() ? fs::path() : dir / (identifier + ".desktop");
}

std::string quote_exec_argument(const std::string& arg) {
    bool needs = arg.empty();
    for (char c : arg) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '\\' || c == '>' ||
            c == '<' || c == '~' || c == '|' || c == '&' || c == ';' || c == '$' || c == '*' || c == '?' || c == '#' ||
            c == '(' || c == ')' || c == '`' || c == '%') {
            needs = true;
        }
    }
    std::string out;
    if (needs) {
        out += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
            if (c == '%') out += '%';
            out += c;
        }
        out += '"';
    } else {
        out = arg;
    }
    // The desktop entry format escapes backslashes once more inside string values, and a line
    // break, a tab or a carriage return has to be written as its escape to stay on the line.
    std::string escaped;
    for (char c : out) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string exec_program(const fs::path& program) {
    const std::string quoted = quote_exec_argument(program.string());
    return program.native().find('%') == std::string::npos ? quoted : "env " + quoted;
}

rerud::base::expected<void, std::string> check_exec_program(const fs::path& program) {
    if (!program.is_absolute()) return rerud::base::unexpected("the program path must be absolute");
    const std::string& text = program.native();
    bool carried = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7f) carried = false;
    }
    const bool taken_as_variable = text.find('%') != std::string::npos && text.find('=') != std::string::npos;
    if (carried && !taken_as_variable) return {};
    gchar* shown = g_strescape(text.c_str(), nullptr);
    std::string message = std::string("the program path \"") + shown + "\" cannot be written into a desktop entry: " +
                          (carried ? "it holds both \"%\" and \"=\"" : "it is not UTF-8 text or holds a control character");
    g_free(shown);
    return rerud::base::unexpected(std::move(message));
}

std::string desktop_entry_text(const Entry& e) {
    std::ostringstream out;
    out << "[Desktop Entry]\n";
    out << "Type=Application\n";
    out << "Version=1.0\n";
    out << "Name=" << one_line(e.name) << "\n";
    if (!e.comment.empty()) out << "Comment=" << one_line(e.comment) << "\n";
    out << "Exec=" << exec_program(e.program);
    for (const auto& a : e.args) out << ' ' << quote_exec_argument(one_line(a));
    out << "\n";
    if (!e.icon.empty()) out << "Icon=" << one_line(e.icon) << "\n";
    out << "Terminal=false\n";
    out << "StartupNotify=false\n";
    out << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

rerud::base::expected<void, std::string> enable(const std::string& identifier, const Entry& entry,
                                                const std::optional<fs::path>& config_home) {
    RERUD_TRY(check_exec_program(entry.program));
    const fs::path path = RERUD_TRY(known_entry_path(identifier, config_home));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return rerud::base::unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    // Synced before it takes the entry's place, so a full disk or a crash never leaves a
    // cut-short entry that the desktop counts as launch at login.
    if (auto written = rerud::support::write_atomic(path, desktop_entry_text(entry)); !written) {
        return rerud::base::unexpected("cannot write " + path.string() + ": " + written.error().to_string());
    }
    return {};
}

rerud::base::expected<void, std::string> disable(const std::string& identifier, const std::optional<fs::path>& config_home) {
    const fs::path path = RERUD_TRY(known_entry_path(identifier, config_home));
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return rerud::base::unexpected("cannot remove the autostart entry: " + ec.message());
    return {};
}

bool is_enabled(const std::string& identifier, const std::optional<fs::path>& config_home) {
    const std::string path = entry_path(identifier, config_home).string();
    if (path.empty()) return false;
    // Read without waiting in open(): a FIFO in the entry's place would otherwise hold every
    // snapshot until some process wrote to it. Only a regular file is an entry the desktop starts.
    std::string text;
    if (rerud::base::fd_io::read_regular_file(path.c_str(), text) != 0) return false;
    GKeyFile* file = g_key_file_new();
    bool enabled = false;
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        // The desktop starts only an application entry whose program it finds: an empty file, a
        // file without the entry's group or one whose program is gone starts nothing at login.
        GDesktopAppInfo* app = g_desktop_app_info_new_from_keyfile(file);
        enabled = app != nullptr;
        if (app != nullptr) g_object_unref(app);
        GError* error = nullptr;
        if (g_key_file_get_boolean(file, "Desktop Entry", "Hidden", &error)) enabled = false;
        g_clear_error(&error);
        if (g_key_file_has_key(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr) &&
            !g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr)) {
            enabled = false;
        }
    }
    g_key_file_free(file);
    return enabled;
}

}  // namespace rure::webview::autostart
