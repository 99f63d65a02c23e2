#include "rure/storage/backup/files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <date/tz.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/base/fd_io.hpp>

#include "rure/storage/rows.hpp"

namespace rure::storage::backup {

using rerud::base::expected;
using rerud::base::unexpected;
using rure::core::time::UtcDateTime;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

struct LocalParts {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

LocalParts local_parts(UtcDateTime instant, const date::time_zone* zone) {
    std::int64_t seconds = instant.unix_seconds();
    if (zone != nullptr) {
        try {
            auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
            seconds += info.offset.count();
        } catch (...) {
            // out of the zone database's range: UTC
        }
    }
    auto local = UtcDateTime::from_unix(seconds).value_or(instant);
    auto d = local.date();
    auto sod = local.seconds_of_day();
    return {d.year, d.month, d.day, sod / 3600, (sod / 60) % 60, sod % 60};
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::string default_file_name(UtcDateTime instant, const date::time_zone* zone) {
    auto p = local_parts(instant, zone);
    return fmt::format("Rure-{:04}-{:02}-{:02}.zamtbackup", p.year, p.month, p.day);
}

std::string auto_file_name(UtcDateTime instant, const date::time_zone* zone) {
    auto p = local_parts(instant, zone);
    return fmt::format("Rure-{:04}-{:02}-{:02}-{:02}{:02}{:02}.zamtbackup", p.year, p.month, p.day, p.hour,
                       p.minute, p.second);
}

bool is_auto_backup_name(std::string_view name) {
    // Rure-YYYY-MM-DD-HHMMSS.zamtbackup
    constexpr std::string_view prefix = "Rure-";
    constexpr std::string_view suffix = ".zamtbackup";
    if (name.size() != prefix.size() + 17 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    std::string_view stamp = name.substr(prefix.size(), 17);
    return all_digits(stamp.substr(0, 4)) && stamp[4] == '-' && all_digits(stamp.substr(5, 2)) && stamp[7] == '-' &&
           all_digits(stamp.substr(8, 2)) && stamp[10] == '-' && all_digits(stamp.substr(11, 6));
}

std::filesystem::path recovery_dir(const std::filesystem::path& store_path) {
    auto parent = store_path.parent_path();
    if (parent.empty()) return "recovery";
    return parent / "recovery";
}

expected<void, std::string> rotate_backups(const std::filesystem::path& folder, std::size_t keep,
                                           const std::filesystem::path& keep_path) {
    struct Candidate {
        std::filesystem::path path;
        std::int64_t mtime_ns;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return unexpected(ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;  // an entry that cannot be read ends nothing but itself
        const auto& path = it->path();
        if (!is_auto_backup_name(path.filename().string())) continue;
        struct stat st {};
        std::int64_t mtime = 0;  // unreadable times count as the Unix epoch
        if (::stat(path.c_str(), &st) == 0)
            mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        candidates.push_back({path, mtime});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime_ns > b.mtime_ns; });
    // The backup just written always stays, and counts toward the kept number.
    keep = std::max<std::size_t>(keep, 1);
    std::size_t kept = 0;
    bool keep_path_seen = false;
    for (const auto& c : candidates)
        if (c.path == keep_path) keep_path_seen = true;
    std::size_t room = keep_path_seen ? keep - 1 : keep;
    for (const auto& c : candidates) {
        if (c.path == keep_path) continue;
        if (kept < room) {
            ++kept;
            continue;
        }
        ::unlink(c.path.c_str());  // a plain file removal (never a folder); failures are ignored
    }
    return {};
}

expected<std::filesystem::path, std::error_code> make_scratch_dir(const std::filesystem::path& parent,
                                                                  std::string_view prefix) {
    std::filesystem::path base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    }
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) return unexpected(ec);
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto dir = base / fmt::format(".{}-{}", prefix, rure::storage::new_id());
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) return unexpected(last_error());
    }
    return unexpected(std::make_error_code(std::errc::file_exists));
}

void remove_tree_quietly(const std::filesystem::path& path) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unexpected(last_error());
    int rc = ::fsync(fd);
    auto err = last_error();
    ::close(fd);
    if (rc != 0) return unexpected(err);
    return {};
}

expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return unexpected(last_error());
    ::fchmod(fd, mode);  // an existing file keeps no wider mode
    auto written = write_all(fd, bytes);
    if (!written) {
        ::close(fd);
        return written;
    }
    if (::fsync(fd) != 0) {
        auto err = last_error();
        ::close(fd);
        return unexpected(err);
    }
    if (::close(fd) != 0) return unexpected(last_error());
    return {};
}

expected<void, std::error_code> write_file_atomically(const std::filesystem::path& destination,
                                                      std::span<const std::uint8_t> bytes) {
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    std::string name = destination.filename().string();
    if (name.empty()) name = "backup";
    // The temporary name adds 42 bytes to the target's; a target name near the system's limit of
    // 255 bytes must still be writable, so only its first 200 bytes (whole UTF-8 characters) go in.
    if (name.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    auto temp = folder / fmt::format(".{}.{}.tmp", name, rure::storage::new_id());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(last_error());
    auto fail = [&](std::error_code err) -> expected<void, std::error_code> {
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(err);
    };
    auto written = write_all(fd, bytes);
    if (!written) return fail(written.error());
    if (::fsync(fd) != 0) return fail(last_error());
    if (::close(fd) != 0) {
        auto err = last_error();
        ::unlink(temp.c_str());
        return unexpected(err);
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        auto err = last_error();
        ::unlink(temp.c_str());
        return unexpected(err);
    }
    // A file system that cannot flush folders at all holds the new name all the same; failing
    // here would leave every automatic run unrotated and due again.
    if (auto synced = sync_dir(folder); !synced && !::rerud::base::fd_io::flush_unsupported(synced.error().value())) return synced;
    return {};
}

expected<void, std::error_code> copy_file_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return unexpected(last_error());
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        auto err = last_error();
        ::close(in);
        return unexpected(err);
    }
    ::fchmod(out, 0600);
    auto fail = [&](std::error_code err) -> expected<void, std::error_code> {
        ::close(in);
        ::close(out);
        return unexpected(err);
    };
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (n == 0) break;
        auto written = write_all(out, std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
        if (!written) return fail(written.error());
    }
    if (::fsync(out) != 0) return fail(last_error());
    ::close(in);
    if (::close(out) != 0) return unexpected(last_error());
    return {};
}

}  // namespace rure::storage::backup
