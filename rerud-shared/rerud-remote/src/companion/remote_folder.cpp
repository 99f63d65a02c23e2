#include <rerud/remote/companion/remote_folder.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <rerud/graph/container.hpp>
#include <rerud/remote/companion/files.hpp>
#include <rerud/remote/payload.hpp>

namespace rerud::remote::companion {

std::optional<std::uint16_t> read_port_file(const std::filesystem::path& remote_folder, RemoteApp app) {
    std::ifstream in(port_file(remote_folder, app), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::string_view view = text;
    const auto first = view.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::nullopt;
    view = view.substr(first, view.find_last_not_of(kSpace) - first + 1);
    if (view.front() == '+') view.remove_prefix(1);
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
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    std::string_view view = *host_name;
    const auto first = view.find_first_not_of(kSpace);
    view = first == std::string_view::npos ? std::string_view() : view.substr(first, view.find_last_not_of(kSpace) - first + 1);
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
