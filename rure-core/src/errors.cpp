#include <rure/core/errors.hpp>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <rerud/base/fd_io.hpp>

namespace rure::core {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// fsync, retried while interrupted; file systems that cannot flush are not a failure.
bool sync_fd(int fd, std::error_code& ec) {
    if (const int err = ::rerud::base::fd_io::sync_where_supported(fd); err != 0) {
        ec = std::error_code(err, std::generic_category());
        return false;
    }
    return true;
}

bool write_all(int fd, std::string_view bytes, std::error_code& ec) {
    if (const int err = rerud::base::fd_io::write_all(fd, bytes); err != 0) {
        ec = std::error_code(err, std::generic_category());
        return false;
    }
    return true;
}

// Makes the rename durable: flushes the folder entry. Folders that cannot be opened or
// flushed (some network and FUSE file systems) do not fail the save: the data file
// itself is already on disk.
void sync_parent(const std::filesystem::path& dir) {
    const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
    const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::error_code ignored;
    sync_fd(fd, ignored);
    ::close(fd);
}

}  // namespace

CoreError CoreError::io(std::error_code ec) { return CoreError{Kind::Io, ec, ec.message()}; }

CoreError CoreError::folder(const std::filesystem::path& dir, std::error_code ec) {
    return CoreError{Kind::Io, ec, fmt::format("cannot create the folder {}: {}", dir.string(), ec.message())};
}

CoreError CoreError::json(std::string encoder_message) {
    return CoreError{Kind::Json, std::error_code(), std::move(encoder_message)};
}

std::string CoreError::text() const {
    return kind == Kind::Io ? fmt::format("I/O error: {}", message) : fmt::format("JSON error: {}", message);
}

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp.replace_extension("json.tmp");
    return tmp;
}

rerud::base::expected<std::string, CoreError> pretty_json(const nlohmann::ordered_json& value) {
    try {
        return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return rerud::base::unexpected(CoreError::json(e.what()));
    }
}

rerud::base::expected<void, CoreError> write_json_file(const nlohmann::ordered_json& value,
                                                       const std::filesystem::path& target) {
    auto text = pretty_json(value);
    if (!text) return rerud::base::unexpected(text.error());
    return write_text_file(*text, target);
}

std::filesystem::path file_behind(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? path : real;
}

rerud::base::expected<void, CoreError> write_text_file(std::string_view text, const std::filesystem::path& link) {
    using rerud::base::unexpected;
    const std::filesystem::path target = file_behind(link);
    const std::filesystem::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return unexpected(CoreError::io(ec));
    }
    const std::filesystem::path tmp = temp_path_for(target);
    // The app's own files (settings, runtime state) are its user's alone.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(CoreError::io(last_error()));
    std::error_code ec;
    if (!write_all(fd, text, ec) || !sync_fd(fd, ec)) {
        ::close(fd);
        return unexpected(CoreError::io(ec));
    }
    if (::close(fd) != 0 && errno != EINTR) return unexpected(CoreError::io(last_error()));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return unexpected(CoreError::io(last_error()));
    sync_parent(parent);
    return {};
}

}  // namespace rure::core
