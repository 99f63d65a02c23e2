#include "rerud/mcp/remote_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <rerud/base/ascii.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/os_error.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/remote/companion/switch.hpp>

namespace rerud::mcp {
namespace {

constexpr const char* kRemoteUsage = "Aufruf: rerud-mcp remote on|off|status\n";

// 0 or the errno of the failure.
int write_marker(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const int written = rerud::base::fd_io::write_all(fd, content);
    const int closed = ::close(fd) == 0 ? 0 : errno;
    return written != 0 ? written : closed;
}

}  // namespace

std::optional<std::string> set_remote_enabled(const std::filesystem::path& remote_folder, bool enabled) {
    std::error_code ec;
    if (!std::filesystem::is_directory(remote_folder, ec)) {
        if (auto made = rerud::graph::container_io::create_private_dirs(remote_folder); !made) {
            return made.error().io_error().to_string();
        }
    }
    if (const int err = write_marker(remote_folder / (enabled ? "enabled" : "disabled"), enabled ? "on\n" : "off\n")) {
        return rerud::base::os_error_text(err);
    }
    if (::unlink((remote_folder / (enabled ? "disabled" : "enabled")).c_str()) != 0 && errno != ENOENT) {
        return rerud::base::os_error_text(errno);
    }
    return std::nullopt;
}

int remote_command(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fputs(kRemoteUsage, stderr);
        return 2;
    }
    const std::string word = rerud::graph::text::is_valid_utf8(args[0]) ? rerud::base::ascii::to_lower(args[0]) : std::string();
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
    // The state is the answer the word asks for: one that never reached the output is no success.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace rerud::mcp
