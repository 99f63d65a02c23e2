#include <rerud/remote/companion/files.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/base/fd_io.hpp>
#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/remote_folder.hpp>
#include <rerud/remote/hex.hpp>
#include <rerud/remote/noise.hpp>

#include "companion/file_text.hpp"

namespace rerud::remote::companion {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::atomic<std::uint64_t> temp_counter{0};

std::string temp_name(std::string_view name) {
    std::array<std::uint8_t, 8> random{};
    noise::random_bytes(random);
    return "." + std::string(name) + "." + std::to_string(::getpid()) + "." + std::to_string(++temp_counter) + "." +
           hex_lower(random) + ".tmp";
}

void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool is_hex_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

base::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const auto name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return base::unexpected(std::string("bad path"));
    const auto folder = target.parent_path();
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = folder / temp_name(name);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return base::unexpected(errno_text(errno));
    }
    if (fd < 0) return base::unexpected(errno_text(EEXIST));
    auto fail = [&](std::string text) -> base::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return base::unexpected(std::move(text));
    };
    if (auto written = detail::write_all(fd, bytes); !written) return fail(written.error());
    if (const int err = base::fd_io::sync_where_supported(fd); err != 0) return fail(errno_text(err));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(errno_text(errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
    sync_folder(folder);
    return {};
}

base::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view text) {
    return write_atomic(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

base::expected<std::filesystem::path, std::string> ensure_folder(const std::filesystem::path& remote_folder) {
    for (const auto& dir : {remote_folder, remote_folder / "apps", remote_folder / "sealed"}) {
        std::error_code ec;
        const auto old_mask = ::umask(0077);
        std::filesystem::create_directories(dir, ec);
        ::umask(old_mask);
        if (ec) return base::unexpected(ec.message());
        if (::chmod(dir.c_str(), 0700) != 0) return base::unexpected(errno_text(errno));
    }
    return remote_folder;
}

std::filesystem::path public_key_file(const std::filesystem::path& remote_folder, RemoteApp app) {
    return remote_folder / "apps" / (std::string(app_name(app)) + ".pub");
}

base::expected<void, std::string> write_port_file(const std::filesystem::path& remote_folder, RemoteApp app,
                                                  std::uint16_t port) {
    return write_atomic(port_file(remote_folder, app), std::to_string(port));
}

std::optional<PublicKeyBytes> read_public_key(const std::filesystem::path& remote_folder, RemoteApp app) {
    const auto text = detail::read_whole(public_key_file(remote_folder, app));
    if (!text) return std::nullopt;
    const auto bytes = base64url_decode(detail::trim_space(*text));
    if (!bytes || bytes->size() != 32) return std::nullopt;
    PublicKeyBytes key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

base::expected<void, std::string> write_public_key(const std::filesystem::path& remote_folder, RemoteApp app,
                                                   const PublicKeyBytes& key) {
    return write_atomic(public_key_file(remote_folder, app), base64url_encode(key));
}

std::optional<std::filesystem::path> sealed_path(const std::filesystem::path& remote_folder, std::string_view id,
                                                 RemoteApp app) {
    if (!is_hex_id(id)) return std::nullopt;
    return remote_folder / "sealed" / (std::string(id) + "." + std::string(app_name(app)));
}

base::expected<void, std::string> write_sealed(const std::filesystem::path& remote_folder, std::string_view id,
                                               RemoteApp recipient, std::span<const std::uint8_t> bytes) {
    const auto path = sealed_path(remote_folder, id, recipient);
    if (!path) return base::unexpected(std::string("invalid pairing id"));
    return write_atomic(*path, bytes);
}

std::optional<std::vector<std::uint8_t>> take_sealed(const std::filesystem::path& remote_folder, std::string_view id,
                                                     RemoteApp recipient) {
    const auto path = sealed_path(remote_folder, id, recipient);
    if (!path) return std::nullopt;
    const auto text = detail::read_whole(*path);
    if (!text) return std::nullopt;
    if (::unlink(path->c_str()) != 0) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

bool has_sealed(const std::filesystem::path& remote_folder, std::string_view id, RemoteApp recipient) {
    const auto path = sealed_path(remote_folder, id, recipient);
    if (!path) return false;
    struct stat st {};
    return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_sealed(const std::filesystem::path& remote_folder, std::string_view id) {
    for (const auto app : kRemoteApps) {
        if (const auto path = sealed_path(remote_folder, id, app)) ::unlink(path->c_str());
    }
}

std::uint64_t staged_bytes(const std::filesystem::path& staging_folder, std::span<const Uuid> ids, std::uint64_t start) {
    for (const auto& id : ids) {
        struct stat st {};
        if (::stat((staging_folder / (id.to_string() + ".part")).c_str(), &st) == 0) {
            start += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return start;
}

}  // namespace rerud::remote::companion
