#include <rerud/remote/companion/remote_folder.hpp>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <rerud/graph/container.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/payload.hpp>

#include "companion/file_text.hpp"

namespace rerud::remote::companion {

std::optional<std::uint16_t> read_port_file(const std::filesystem::path& remote_folder, RemoteApp app) {
    const auto text = detail::read_whole(port_file(remote_folder, app));
    if (!text) return std::nullopt;
    auto view = detail::trim_space(*text);
    if (!view.empty() && view.front() == '+') view.remove_prefix(1);
    if (view.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (const char c : view) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return std::nullopt;
    }
    if (port < 1024) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::string clean_desktop_name(const std::optional<std::string>& host_name) {
    constexpr std::string_view kFallback = "Dieser Rechner";
    if (!host_name) return std::string(kFallback);
    auto view = detail::trim_space(*host_name);
    constexpr std::string_view kLocal = ".local";
    while (view.size() >= kLocal.size() && view.substr(view.size() - kLocal.size()) == kLocal) {
        view.remove_suffix(kLocal.size());
    }
    auto cleaned = clean_text(view, 48, false);
    return cleaned.empty() ? std::string(kFallback) : cleaned;
}

std::filesystem::path port_file(const std::filesystem::path& remote_folder, RemoteApp app) {
    return remote_folder / "apps" / (std::string(app_name(app)) + ".port");
}

base::expected<void, std::string> publish_port(const std::filesystem::path& remote_folder, RemoteApp app,
                                               std::uint16_t port) {
    const auto path = port_file(remote_folder, app);
    auto made = graph::container_io::create_private_dirs(path.parent_path());
    if (!made) return base::unexpected(made.error().to_string());
    return write_port_file(remote_folder, app, port);
}

void remove_port_file(const std::filesystem::path& remote_folder, RemoteApp app) {
    ::unlink(port_file(remote_folder, app).c_str());
}

}  // namespace rerud::remote::companion
