#include <rerud/remote/desktop/staging.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rerud/base/parallel.hpp>
#include <rerud/base/sha256.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/hex.hpp>

namespace rerud::remote::desktop {
namespace {

using base::unexpected;
namespace fs = std::filesystem;
using Nanos = std::chrono::nanoseconds;

constexpr std::uint64_t kFlushBlockMask = 0x3FFFFF;  // 4 MiB blocks
constexpr std::size_t kHashBlock = 262144;          // 256 KiB
constexpr Nanos kEvictableAge = std::chrono::hours(1);
constexpr Nanos kStaleAge = std::chrono::seconds(1209600);  // 14 days

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string io_text(int err) { return os_error_text(err); }

// A file's modification time since the epoch, held at the ends of what a count of nanoseconds can
// hold: a time set after 2262 (or before 1677) stays in the future (or past) instead of wrapping.
Nanos mtime_of(const struct stat& st) {
    constexpr std::int64_t kSecondsHeld = std::numeric_limits<std::int64_t>::max() / 1'000'000'000LL;
    const std::int64_t seconds = st.st_mtim.tv_sec;
    if (seconds >= kSecondsHeld) return Nanos::max();
    if (seconds <= -kSecondsHeld) return Nanos::min();
    return Nanos(seconds * 1'000'000'000LL + st.st_mtim.tv_nsec);
}

struct Entry {
    std::string name;
    std::uint64_t size = 0;
    bool has_time = false;
    Nanos mtime{0};
};

// The names of a folder's entries ("." and ".." left out), read in one pass, with the folder
// kept open so that each entry's metadata is read relative to it.
class Listing {
public:
    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing() {
        if (dir_ != nullptr) ::closedir(dir_);
    }

    // False when the folder cannot be listed.
    bool read(const fs::path& folder) {
        dir_ = ::opendir(folder.c_str());
        if (dir_ == nullptr) return false;
        while (const dirent* d = ::readdir(dir_)) {
            const std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            starts_.push_back(names_.size());
            names_.append(name.data(), name.size() + 1);  // with its NUL
        }
        return true;
    }
    std::size_t size() const { return starts_.size(); }
    const char* name(std::size_t i) const { return names_.data() + starts_[i]; }
    // The entry's own metadata (a link as itself); false when it cannot be read.
    bool stat(std::size_t i, struct stat& st) const {
        return ::fstatat(::dirfd(dir_), name(i), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    DIR* dir_ = nullptr;
    std::string names_;
    std::vector<std::size_t> starts_;
};

// Every entry of the folder with its own metadata (links not followed); false when the folder
// cannot be listed.
bool list_entries(const fs::path& folder, std::vector<Entry>& out) {
    Listing listing;
    if (!listing.read(folder)) return false;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        Entry e;
        e.name = listing.name(i);
        struct stat st {};
        if (listing.stat(i, st)) {
            e.size = static_cast<std::uint64_t>(st.st_size);
            e.has_time = true;
            e.mtime = mtime_of(st);
        }
        out.push_back(std::move(e));
    }
    return true;
}

// The fewest entries whose metadata a thread reads: a folder of fewer than twice as many is read
// on the calling thread alone. Each read is a system call of its own, and a folder of leftovers
// can hold thousands.
constexpr std::size_t kEntriesPerThread = 2048;

// The summed sizes of the folder's entries (links not followed), keeping nothing but their names:
// the reservation reads it under the table lock, beside however many leftovers the folder holds.
// The names are listed first, then their metadata read on as many threads as the usable cores
// allow for their count.
std::uint64_t folder_total(const fs::path& folder) {
    Listing listing;
    if (!listing.read(folder)) return 0;
    const unsigned threads = base::parallel::usable_cores();
    std::vector<std::uint64_t> totals(threads, 0);  // one a slice; there are never more slices than threads
    base::parallel::run_sliced(listing.size(), threads, kEntriesPerThread,
                               [&](std::size_t slice, std::size_t begin, std::size_t end) {
                                   std::uint64_t total = 0;
                                   for (std::size_t i = begin; i < end; ++i) {
                                       struct stat st {};
                                       if (listing.stat(i, st)) {
                                           total = add_saturating(total, static_cast<std::uint64_t>(st.st_size));
                                       }
                                   }
                                   totals[slice] = total;
                               });
    std::uint64_t total = 0;
    for (std::uint64_t part : totals) total = add_saturating(total, part);
    return total;
}

Nanos now_since_epoch() {
    return std::chrono::duration_cast<Nanos>(std::chrono::system_clock::now().time_since_epoch());
}

std::string part_name(const Uuid& item) { return item.to_string() + ".part"; }

// Opens the item's file without following a link; it must be a regular file.
base::expected<int, std::string> open_part(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return unexpected(io_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return unexpected(io_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return unexpected(std::string("not a regular file"));
    }
    if ((flags & O_CREAT) != 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    return fd;
}

class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

}  // namespace

base::expected<std::unique_ptr<Staging>, std::string> Staging::create(const fs::path& folder) {
    auto made = graph::container_io::create_private_dirs(folder);
    if (!made) return unexpected(made.error().is(graph::GraphError::Kind::Io) ? made.error().io_error().to_string()
                                                                               : made.error().to_string());
    ::chmod(folder.c_str(), 0700);
    return std::make_unique<Staging>(folder);
}

fs::path Staging::path(const Uuid& item) const { return folder_ / part_name(item); }

std::uint64_t Staging::staged_size(const Uuid& item) const {
    struct stat st {};
    if (::lstat(path(item).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t Staging::total_size() const { return folder_total(folder_); }

void Staging::remove(const Uuid& item) const { ::unlink(path(item).c_str()); }

bool Staging::reserve(const Uuid& item, std::uint64_t bytes, std::uint64_t cap) {
    std::lock_guard<std::mutex> guard(mutex_);
    reservations_.erase(item);
    std::uint64_t reserved = 0;
    std::uint64_t staged_of_reserved = 0;
    for (const auto& [id, size] : reservations_) {
        reserved = add_saturating(reserved, size);
        staged_of_reserved = add_saturating(staged_of_reserved, staged_size(id));
    }
    const std::uint64_t own = staged_size(item);
    const std::uint64_t total = total_size();
    const std::uint64_t accounted = add_saturating(own, staged_of_reserved);
    const std::uint64_t unreserved = total >= accounted ? total - accounted : 0;
    const std::uint64_t needed = add_saturating(add_saturating(reserved, bytes), unreserved);
    if (needed > cap) return false;
    reservations_[item] = bytes;
    return true;
}

void Staging::release(const Uuid& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    reservations_.erase(item);
}

void Staging::make_room(std::uint64_t bytes, const Uuid& incoming) {
    if (::access(folder_.c_str(), R_OK | X_OK) != 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Entry> entries;
    if (!list_entries(folder_, entries)) return;
    std::vector<std::string> spared{part_name(incoming)};
    for (const auto& [id, size] : reservations_) spared.push_back(part_name(id));
    const Nanos now = now_since_epoch();
    std::vector<Entry> candidates;
    for (auto& e : entries) {
        if (!e.has_time || std::find(spared.begin(), spared.end(), e.name) != spared.end()) continue;
        if (e.mtime >= now - kEvictableAge) continue;  // a cut-off, not an age: now minus a time far back overflows
        candidates.push_back(std::move(e));
    }
    std::sort(candidates.begin(), candidates.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.mtime, a.size, a.name) < std::tie(b.mtime, b.size, b.name);
    });
    std::uint64_t freed = 0;
    for (const auto& e : candidates) {
        if (freed >= bytes) break;
        if (::unlink((folder_ / e.name).c_str()) == 0) freed = add_saturating(freed, e.size);
    }
}

void Staging::prune_stale() {
    if (::access(folder_.c_str(), R_OK | X_OK) != 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Entry> entries;
    if (!list_entries(folder_, entries)) return;
    std::vector<std::string> spared;
    for (const auto& [id, size] : reservations_) spared.push_back(part_name(id));
    const Nanos now = now_since_epoch();
    for (const auto& e : entries) {
        if (!e.has_time || std::find(spared.begin(), spared.end(), e.name) != spared.end()) continue;
        if (e.mtime >= now - kStaleAge) continue;
        ::unlink((folder_ / e.name).c_str());
    }
}

base::expected<void, std::string> Staging::write_at(const Uuid& item, std::uint64_t offset,
                                                    std::span<const std::uint8_t> bytes) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return unexpected(io_text(EINVAL));
    auto fd = open_part(path(item), O_WRONLY | O_CREAT);
    if (!fd) return unexpected(fd.error());
    FdCloser closer(*fd);
    while (::ftruncate(*fd, static_cast<off_t>(offset)) != 0) {
        if (errno != EINTR) return unexpected(io_text(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(*fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(io_text(errno));
        }
        if (n == 0) return unexpected(std::string("failed to write whole buffer"));
        done += static_cast<std::size_t>(n);
    }
    const std::uint64_t end = offset + done;
    if ((offset ^ end) > kFlushBlockMask) {
        while (::fdatasync(*fd) != 0) {
            if (errno != EINTR) return unexpected(io_text(errno));
        }
    }
    return {};
}

base::expected<void, std::string> Staging::sync(const Uuid& item) const {
    auto fd = open_part(path(item), O_WRONLY);
    if (!fd) return unexpected(fd.error());
    FdCloser closer(*fd);
    while (::fsync(*fd) != 0) {
        if (errno != EINTR) return unexpected(io_text(errno));
    }
    return {};
}

base::expected<std::string, std::string> Staging::sha256_hex(const Uuid& item) const {
    auto fd = open_part(path(item), O_RDONLY);
    if (!fd) return unexpected(fd.error());
    FdCloser closer(*fd);
    auto sha = base::Sha256::start();
    if (!sha) return unexpected(std::string(base::to_text(sha.error())));
    std::vector<std::uint8_t> block(kHashBlock);
    for (;;) {
        const ssize_t n = ::read(*fd, block.data(), block.size());
        if (n < 0) return unexpected(io_text(errno));
        if (n == 0) break;
        sha->update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(n)));
    }
    const auto digest = sha->finish();
    if (!digest) return unexpected(std::string(base::to_text(digest.error())));
    return hex_lower(*digest);
}

}  // namespace rerud::remote::desktop
