#include <rerud/remote/companion/remote_folder.hpp>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <rerud/graph/container.hpp>
#include <rerud/remote/companion/files.hpp>

namespace rerud::remote::companion {

bool is_enabled(const std::filesystem::path& remote_folder) {
    struct stat st {};
    if (::stat((remote_folder / "disabled").c_str(), &st) != 0) return true;
    return !S_ISREG(st.st_mode);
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
