#include "write_faults.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace rerud::support::testing {
namespace {

namespace fs = std::filesystem;

struct WriteFaultRule {
    bool used = false;
    FailingCall call = FailingCall::write;
    std::string folder;  // without a trailing "/"
    int error = 0;
    int pass = 0;
    int refused = 0;
};

constexpr std::size_t kWriteFaultSlots = 8;

std::mutex& write_fault_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::array<WriteFaultRule, kWriteFaultSlots>& write_fault_rules() {
    static std::array<WriteFaultRule, kWriteFaultSlots> rules;
    return rules;
}
// Rules in force; zero keeps every call on its fast path.
std::atomic<int> write_fault_active{0};

bool write_fault_below(std::string_view path, const std::string& folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string write_fault_fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, static_cast<std::size_t>(n));
}

std::string write_fault_absolute(const char* path) {
    if (path == nullptr) return {};
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    // The folder of a file that does not exist yet is what resolves; the name stays as given.
    fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    return (ec ? p : folder / p.filename()).string();
}

// The error the call must fail with, or 0 to let it through.
int write_fault_decide(FailingCall call, const std::string& a, const std::string& b = {}) {
    std::lock_guard lock(write_fault_mutex());
    for (auto& rule : write_fault_rules()) {
        if (!rule.used || rule.call != call) continue;
        if (!write_fault_below(a, rule.folder) && (b.empty() || !write_fault_below(b, rule.folder))) continue;
        if (rule.pass > 0) {
            --rule.pass;
            continue;
        }
        ++rule.refused;
        return rule.error;
    }
    return 0;
}

int write_fault_for_fd(int fd, FailingCall file_call) {
    if (write_fault_active.load(std::memory_order_acquire) == 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    const FailingCall call = S_ISDIR(st.st_mode) ? FailingCall::fsync_dir : file_call;
    if (call == FailingCall::write && !S_ISREG(st.st_mode)) return 0;
    return write_fault_decide(call, write_fault_fd_path(fd));
}

template <class Fn>
Fn write_fault_next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// fsync and fdatasync: refused, or handed on to the C library's `next`.
int write_fault_sync(int fd, int (*next)(int)) {
    if (const int err = write_fault_for_fd(fd, FailingCall::fsync)) {
        errno = err;
        return -1;
    }
    return next(fd);
}

}  // namespace

FailingCalls::FailingCalls(FailingCall call, const fs::path& folder, int error, int pass) : slot_(-1) {
    std::error_code ec;
    std::string root = fs::weakly_canonical(folder, ec).string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::lock_guard lock(write_fault_mutex());
    auto& rules = write_fault_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].used) continue;
        rules[i] = WriteFaultRule{true, call, std::move(root), error, pass, 0};
        slot_ = static_cast<int>(i);
        write_fault_active.fetch_add(1, std::memory_order_release);
        return;
    }
    std::abort();  // more rules at once than any test needs
}

FailingCalls::~FailingCalls() {
    std::lock_guard lock(write_fault_mutex());
    write_fault_rules()[static_cast<std::size_t>(slot_)].used = false;
    write_fault_active.fetch_sub(1, std::memory_order_release);
}

int FailingCalls::refused() const {
    std::lock_guard lock(write_fault_mutex());
    return write_fault_rules()[static_cast<std::size_t>(slot_)].refused;
}

std::optional<SmallDisk> SmallDisk::mount(std::uint64_t bytes) {
    char pattern[] = "/tmp/small-disk-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return std::nullopt;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        ::rmdir(pattern);
        return std::nullopt;
    }
    return SmallDisk(fs::path(pattern));
}

SmallDisk::SmallDisk(SmallDisk&& other) noexcept : root_(std::move(other.root_)) { other.root_.clear(); }

SmallDisk::~SmallDisk() {
    if (root_.empty()) return;
    ::umount2(root_.c_str(), MNT_DETACH);
    ::rmdir(root_.c_str());
}

std::uint64_t SmallDisk::free_bytes() const {
    struct statvfs st {};
    if (::statvfs(root_.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fill(std::uint64_t left) {
    const fs::path ballast = root_ / "ballast";
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    struct stat st {};
    if (left > 0 && ::fstat(fd, &st) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t page = 4096;
        const std::uint64_t give = (left + page - 1) / page * page;
        (void)::ftruncate(fd, static_cast<off_t>(size > give ? size - give : 0));
    }
    ::close(fd);
}

void SmallDisk::release() { ::unlink((root_ / "ballast").c_str()); }

std::size_t hidden_files_in(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(".")) ++n;
    }
    return n;
}

}  // namespace rerud::support::testing

// The program's own entries of the interposed calls: they run before the C library's (and the
// sanitizer's) and hand every call they do not refuse on to the next one.
extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static const Fn next = rerud::support::testing::write_fault_next<Fn>("write");
    if (const int err = rerud::support::testing::write_fault_for_fd(fd, rerud::support::testing::FailingCall::write)) {
        errno = err;
        return -1;
    }
    return next(fd, data, size);
}

int fsync(int fd) {
    static const auto next = rerud::support::testing::write_fault_next<int (*)(int)>("fsync");
    return rerud::support::testing::write_fault_sync(fd, next);
}

int fdatasync(int fd) {
    static const auto next = rerud::support::testing::write_fault_next<int (*)(int)>("fdatasync");
    return rerud::support::testing::write_fault_sync(fd, next);
}

int rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static const Fn next = rerud::support::testing::write_fault_next<Fn>("rename");
    if (rerud::support::testing::write_fault_active.load(std::memory_order_acquire) != 0) {
        if (const int err = rerud::support::testing::write_fault_decide(
                rerud::support::testing::FailingCall::rename, rerud::support::testing::write_fault_absolute(from),
                rerud::support::testing::write_fault_absolute(to))) {
            errno = err;
            return -1;
        }
    }
    return next(from, to);
}

}  // extern "C"
