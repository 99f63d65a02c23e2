#include "rerud/mcp/remote_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <rerud/base/fd_io.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/remote/companion/switch.hpp>

namespace rerud::mcp {
namespace {

constexpr const char* kRemoteUsage = "Aufruf: rerud-mcp remote on|off|status\n";

std::error_code write_marker(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    const int written = rerud::base::fd_io::write_all(fd, content);
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (written != 0) return std::error_code(written, std::generic_category());
    if (closed != 0) return std::error_code(closed, std::generic_category());
    return {};
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<std::string> set_remote_enabled(const std::filesystem::path& remote_folder, bool enabled) {
    std::error_code ec;
    if (!std::filesystem::is_directory(remote_folder, ec)) {
        if (auto made = rerud::graph::container_io::create_private_dirs(remote_folder); !made) {
            return made.error().to_string();
        }
    }
    if (auto written = write_marker(remote_folder / (enabled ? "enabled" : "disabled"), enabled ? "on\n" : "off\n")) {
        return written.message();
    }
    if (::unlink((remote_folder / (enabled ? "disabled" : "enabled")).c_str()) != 0 && errno != ENOENT) {
        return std::error_code(errno, std::generic_category()).message();
    }
    return std::nullopt;
}

int remote_command(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fputs(kRemoteUsage, stderr);
        return 2;
    }
    const std::string word = rerud::graph::text::is_valid_utf8(args[0]) ? ascii_lower(args[0]) : std::string();
    const auto container = rerud::graph::RerudContainer::locate();
    if (!container) {
        std::fprintf(stderr, "rerud-mcp: %s\n", container.error().to_string().c_str());
        return 1;
    }
    const auto folder = *container / rerud::graph::container_files::kRemote;
    if (word == "on" || word == "off") {
        if (const auto error = set_remote_enabled(folder, word == "on")) {
            std::fprintf(stderr, "rerud-mcp: Rozad Azozar konnte nicht umgeschaltet werden: %s\n", error->c_str());
            return 1;
        }
    } else if (word != "status") {
        std::fputs(kRemoteUsage, stderr);
        return 2;
    }
    std::fputs(rerud::remote::companion::is_enabled(folder)
                   ? "Rozad Azozar ist an (zuruz, riri und Rure auf diesem Rechner).\n"
                   : "Rozad Azozar ist aus. Kopplungen bleiben gespeichert.\n",
               stdout);
    return 0;
}

}  // namespace rerud::mcp
