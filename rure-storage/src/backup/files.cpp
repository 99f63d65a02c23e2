#include "rure/storage/backup/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/base/fd_io.hpp>
#include <rerud/base/log.hpp>

#include "rure/core/calc/calendar.hpp"
#include "rure/core/errors.hpp"
#include "rure/storage/rows.hpp"

#include "../file_util.hpp"

namespace rure::storage::backup {

using rerud::base::expected;
using rerud::base::unexpected;
using rure::core::time::UtcDateTime;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The wall clock of the instant in the zone, as the rest of the program shows it (daylight
// saving also past the zone file's listed changes).
core::calc::calendar::LocalDateTime local_parts(UtcDateTime instant, const date::time_zone* zone) {
    return core::calc::calendar::to_local(core::calc::calendar::LocalCalendar(zone), instant);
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

// The automatic backup's name: Rure-YYYY-MM-DD-HHMMSS.zamtbackup
constexpr std::string_view kAutoPrefix = "Rure-";
constexpr std::string_view kAutoSuffix = ".zamtbackup";
constexpr std::size_t kAutoStampSize = 17;
constexpr std::size_t kAutoNameSize = kAutoPrefix.size() + kAutoStampSize + kAutoSuffix.size();

}  // namespace

std::string default_file_name(UtcDateTime instant, const date::time_zone* zone) {
    const auto p = local_parts(instant, zone);
    return fmt::format("Rure-{:04}-{:02}-{:02}.zamtbackup", p.date.year, p.date.month, p.date.day);
}

std::string auto_file_name(UtcDateTime instant, const date::time_zone* zone) {
    const auto p = local_parts(instant, zone);
    return fmt::format("Rure-{:04}-{:02}-{:02}-{:02}{:02}{:02}.zamtbackup", p.date.year, p.date.month, p.date.day,
                       p.hour(), p.minute(), p.second());
}

bool is_auto_backup_name(std::string_view name) {
    if (name.size() != kAutoNameSize) return false;
    if (!name.starts_with(kAutoPrefix) || !name.ends_with(kAutoSuffix)) return false;
    std::string_view stamp = name.substr(kAutoPrefix.size(), kAutoStampSize);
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

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScratchPrefixes[] = {"rure-backup", "rure-restore"};
constexpr std::string_view kStagedMark = ".restore-";

// The folder scratch folders go in: beside the store, or the system's temporary folder.
fs::path scratch_base(const fs::path& parent) {
    if (!parent.empty()) return parent;
    const char* tmp = std::getenv("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
}

// A uuid as new_id() writes it: 8-4-4-4-12 lowercase hex digits.
bool is_id(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = s[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// An exclusive flock on a temporary file, kept on a descriptor of its own that shares the
// writer's open file, so that the writer's descriptor can be closed (and its close checked)
// before the rename while the lock stays. Where the file system has no locks there is none.
class TempFileLock {
public:
    explicit TempFileLock(int fd) noexcept {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    ~TempFileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    TempFileLock(const TempFileLock&) = delete;
    TempFileLock& operator=(const TempFileLock&) = delete;

private:
    int fd_ = -1;
};

// ".<automatic backup name>.<uuid>.tmp": the temporary file write_file_atomically makes for an
// automatic backup.
bool is_auto_backup_temp_name(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t backup_size = kAutoNameSize;
    constexpr std::size_t id_size = 36;
    if (name.size() != 1 + backup_size + 1 + id_size + suffix.size()) return false;
    if (!name.starts_with('.') || !name.ends_with(suffix) || name[1 + backup_size] != '.') return false;
    return is_auto_backup_name(name.substr(1, backup_size)) && is_id(name.substr(2 + backup_size, id_size));
}

// Removes the regular file `file` when no writer holds its lock (and so none is writing it).
void remove_if_unheld(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;  // gone meanwhile, a link, or not ours to open
    struct stat opened {}, named {};
    // Under the lock no writer is at it; a file put in its place since it was opened is not it.
    const bool abandoned = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    if (abandoned && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
        const std::error_code err = last_error();
        rerud::base::log::get("rure_storage::backup")
            ->warn("backup: leftover temporary file {} not removed: {}", file.string(), err.message());
    }
    ::close(fd);
}

// Removes the scratch folder `dir` when no running backup or restore holds it; true when it
// is gone or was never there.
bool remove_if_abandoned(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return false;
    // Held by its owner, or not to be had at all: the folder stays.
    const int fd = file_util::open_locked_folder(dir, false);
    if (fd < 0) return false;
    remove_tree_quietly(dir);  // under the lock: no one can have taken the folder meanwhile
    ::close(fd);
    return true;
}

void sweep_scratch_folders(const fs::path& base) {
    std::vector<fs::path> found;  // listed first: the folder is not changed while it is read
    std::error_code ec;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (auto prefix : kScratchPrefixes) {
            // Appended piece by piece: GCC 12 takes the joined temporaries for an overlapping copy.
            std::string start = ".";
            start += prefix;
            start += '-';
            if (name.starts_with(start) && is_id(std::string_view(name).substr(start.size())))
                found.push_back(it->path());
        }
    }
    for (const auto& dir : found) (void)remove_if_abandoned(dir);
}

// The prepared files `.<store file name>.restore-<uuid>` of restores whose scratch folder,
// `.rure-restore-<uuid>` in `base`, is gone or no longer held.
void sweep_staged_files(const fs::path& store_file, const fs::path& base) {
    const std::string start = "." + store_file.filename().string() + std::string(kStagedMark);
    std::vector<std::pair<fs::path, std::string>> found;  // each with its restore's id
    std::error_code ec;
    for (auto it = fs::directory_iterator(store_file.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(start) && is_id(std::string_view(name).substr(start.size())))
            found.emplace_back(it->path(), name.substr(start.size()));
    }
    for (const auto& [file, id] : found) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (remove_if_abandoned(base / fmt::format(".{}-{}", kScratchPrefixes[1], id))) ::unlink(file.c_str());
    }
}

}  // namespace

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        lock_fd_ = std::exchange(other.lock_fd_, -1);
    }
    return *this;
}

ScratchDir::~ScratchDir() { remove(); }

void ScratchDir::remove() noexcept {
    // The folder goes before its lock: unlocked, it would look abandoned to every other process.
    if (!path_.empty()) remove_tree_quietly(path_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    path_.clear();
    lock_fd_ = -1;
}

std::string ScratchDir::id() const {
    const std::string name = path_.filename().string();
    const auto dash = name.size() >= 36 ? name.size() - 36 : 0;
    return name.substr(dash);
}

expected<ScratchDir, std::error_code> make_scratch_dir(const fs::path& parent, std::string_view prefix) {
    const fs::path base = scratch_base(parent);
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return unexpected(ec);
    // Held while the new folder has no owner's lock yet, so that no sweep takes it for abandoned.
    // Where the folder cannot be locked no sweep runs either, and the new one is made without it.
    const file_util::FolderLock creating(base, true);
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto dir = base / fmt::format(".{}-{}", prefix, rure::storage::new_id());
        if (::mkdir(dir.c_str(), 0700) == 0) {
            // Without locks on this file system no sweep can take the folder either: it goes ahead.
            const int lock_fd = file_util::open_locked_folder(dir, false);
            return ScratchDir(std::move(dir), lock_fd);
        }
        if (errno != EEXIST) return unexpected(last_error());
    }
    return unexpected(std::make_error_code(std::errc::file_exists));
}

void remove_abandoned_scratch(const fs::path& store_path) noexcept {
    try {
        const fs::path behind = core::file_behind(store_path);
        const fs::path opened_base = scratch_base(store_path.parent_path());
        const fs::path behind_base = scratch_base(behind.parent_path());
        // A backup makes its folder beside the store path as opened, a restore beside the file
        // behind it (and its prepared file beside that file).
        std::vector<fs::path> bases{opened_base};
        if (behind_base != opened_base) bases.push_back(behind_base);
        for (const fs::path& base : bases) {
            // Not held: someone is making a folder there right now, or no lock is to be had.
            const file_util::FolderLock sweeping(base, false);
            if (!sweeping.held()) continue;
            if (base == behind_base && !behind.parent_path().empty()) sweep_staged_files(behind, base);
            sweep_scratch_folders(base);
        }
    } catch (...) {
    }
}

void remove_abandoned_backup_temps(const fs::path& folder) noexcept {
    try {
        std::vector<fs::path> found;  // listed first: the folder is not changed while it is read
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (is_auto_backup_temp_name(it->path().filename().string())) found.push_back(it->path());
        for (const auto& file : found) remove_if_unheld(file);
    } catch (...) {
    }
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
                                                      std::span<const std::uint8_t> bytes, FileAccess access) {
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
    const bool document = access == FileAccess::document;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, document ? 0666 : 0600);
    if (fd < 0) return unexpected(last_error());
    // Locked from its creation until it is renamed or removed: a file left by a process that ended
    // in between (a quit, a crash) is unlocked, and the automatic rotation takes it for abandoned.
    const TempFileLock held(fd);
    // A document replacing one keeps who could read it. Where the file system has no modes to
    // set (a FAT memory stick) the file is written all the same.
    struct stat replaced {};
    if (document && ::stat(destination.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        (void)::fchmod(fd, replaced.st_mode & 0777);
    auto fail = [&](std::error_code err) -> expected<void, std::error_code> {
        ::close(fd);
        ::unlink(temp.c_str());
        return unexpected(err);
    };
    auto written = write_all(fd, bytes);
    if (!written) return fail(written.error());
    // A file system that cannot flush files (some shared folders of a virtual machine) still
    // takes the export or backup.
    if (const int flushed = ::rerud::base::fd_io::sync_where_supported(fd); flushed != 0)
        return fail({flushed, std::system_category()});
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
