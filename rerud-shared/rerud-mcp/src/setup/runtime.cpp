#include <rerud/mcp/setup/runtime.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::mcp::setup {

namespace fs = std::filesystem;
using rerud::graph::HeldLock;
using rerud::graph::IoError;

namespace {

constexpr mode_t kRuntimePrivateDir = 0700;
constexpr mode_t kRuntimeProgramMode = 0700;
constexpr mode_t kRuntimeFileMode = 0600;

std::string_view runtime_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                          s.front() == '\f' || s.front() == '\v')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v')) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<std::uint64_t> runtime_number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// One lock file with the 20 ms retry until the deadline; none when it was not obtained.
std::optional<HeldLock> runtime_lock(const fs::path& path, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto attempt = rerud::graph::MigrationLock::try_lock_file(path);
        if (attempt && *attempt) return std::move(**attempt);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(rerud::graph::kLockRetryPause);
    }
}

bool runtime_is_leftover(const std::string& name) {
    const std::string_view n = name;
    return n.starts_with("rerud-mcp.") && (n.ends_with(".old") || n.ends_with(".tmp"));
}

void runtime_clean(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = rerud::graph::text::to_utf8_lossy(it->path().filename().string());
        if (!runtime_is_leftover(name)) continue;
        std::error_code remove_error;
        if (it->is_directory(remove_error) && !it->is_symlink(remove_error)) {
            fs::remove_all(it->path(), remove_error);
        } else {
            ::unlink(it->path().c_str());
        }
    }
}

// The folder with its missing parents, the runtime folder itself private to the user.
bool runtime_make_dir(const fs::path& dir, IoError& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = IoError{ec, {}};
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 07777) != kRuntimePrivateDir) {
        ::chmod(dir.c_str(), kRuntimePrivateDir);
    }
    return true;
}

// Writes the bytes of an open source (or a text) into a new file created exclusively.
int runtime_copy_fd(int from, int to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        const char* p = buf;
        ssize_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(to, p, static_cast<std::size_t>(left));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += w;
            left -= w;
        }
    }
}

fs::path runtime_temp(const fs::path& dir, std::string_view base) {
    return dir / (std::string(base) + "." + rerud::graph::new_uuid_simple() + ".tmp");
}

SetupResult<void> runtime_copy_program(const fs::path& dir, const fs::path& shipped) {
    const fs::path tmp = runtime_temp(dir, kRuntimeProgramName);
    const auto failed = [&](int err) {
        ::unlink(tmp.c_str());
        return setup_fail(McpSetupError::io(IoError::from_errno(err)));
    };
    const int from = ::open(shipped.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return setup_fail(McpSetupError::io(IoError::from_errno(errno)));
    const int to = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kRuntimeFileMode);
    if (to < 0) {
        const int err = errno;
        ::close(from);
        return setup_fail(McpSetupError::io(IoError::from_errno(err)));
    }
    int err = runtime_copy_fd(from, to);
    ::close(from);
    if (err == 0 && ::fchmod(to, kRuntimeProgramMode) != 0) err = errno;
    if (err == 0 && ::fsync(to) != 0) err = errno;
    if (::close(to) != 0 && err == 0) err = errno;
    if (err != 0) return failed(err);
    if (::rename(tmp.c_str(), runtime_program_path(dir).c_str()) != 0) return failed(errno);
    return {};
}

SetupResult<void> runtime_write_version(const fs::path& dir, std::string_view version) {
    const fs::path tmp = runtime_temp(dir, kRuntimeVersionFile);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kRuntimeFileMode);
    if (fd < 0) return setup_fail(McpSetupError::io(IoError::from_errno(errno)));
    // The whole text: a write that the disk takes only in part goes on until it fails with its reason.
    int err = rerud::base::fd_io::write_all(fd, std::string(version) + "\n");
    if (err == 0 && ::fchmod(fd, kRuntimeFileMode) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), (dir / kRuntimeVersionFile).c_str()) != 0) err = errno;
    // A temporary file left behind is removed by the next install's cleaning.
    if (err != 0) return setup_fail(McpSetupError::io(IoError::from_errno(err)));
    return {};
}

std::optional<RuntimeVersion> runtime_installed_version(const fs::path& dir) {
    auto bytes = rerud::ai::read_file_if_exists(dir / kRuntimeVersionFile);
    if (!bytes || !*bytes || !rerud::graph::text::is_valid_utf8(**bytes)) return std::nullopt;
    const std::string_view trimmed = runtime_trim(**bytes);
    if (trimmed.empty()) return std::nullopt;
    return parse_runtime_version(trimmed);
}

}  // namespace

RuntimeDir RuntimeDir::of_container(const fs::path& container) { return RuntimeDir{container / "runtime"}; }

const char* runtime_outcome_name(RuntimeOutcome outcome) noexcept {
    switch (outcome) {
    case RuntimeOutcome::Installed: return "Installed";
    case RuntimeOutcome::Unchanged: return "Unchanged";
    case RuntimeOutcome::KeptNewerRuntime: return "KeptNewerRuntime";
    }
    return "";
}

std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
    RuntimeVersion version{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        auto number = runtime_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        version[i] = *number;
        if (!last) text.remove_prefix(dot + 1);
    }
    return version;
}

fs::path runtime_program_path(const fs::path& runtime_dir) { return runtime_dir / kRuntimeProgramName; }

SetupResult<RuntimeOutcome> install_runtime(const RuntimeDir& dir, const fs::path& shipped, std::string_view version) {
    const auto shipped_version = parse_runtime_version(version);
    if (!shipped_version) return setup_fail(McpSetupError::Kind::InvalidRuntimeVersion);
    if (!rerud::ai::is_regular_file_at(shipped)) return setup_fail(McpSetupError::Kind::NotBundled);
    IoError dir_error;
    if (!runtime_make_dir(dir.path, dir_error)) return setup_fail(McpSetupError::io(std::move(dir_error)));

    auto first = runtime_lock(dir.path / kRuntimeFirstLock, dir.lock_timeout);
    if (!first) return setup_fail(McpSetupError::Kind::LockFailed);
    auto second = runtime_lock(dir.path / kRuntimeSecondLock, dir.lock_timeout);
    if (!second) return setup_fail(McpSetupError::Kind::LockFailed);

    auto work = [&]() -> SetupResult<RuntimeOutcome> {
        const auto installed = runtime_installed_version(dir.path);
        const bool program_present = rerud::ai::is_regular_file_at(runtime_program_path(dir.path));
        if (installed && program_present) {
            if (*installed == *shipped_version) return RuntimeOutcome::Unchanged;
            // A newer runtime stays, but only while its program is there to run.
            if (*installed > *shipped_version) return RuntimeOutcome::KeptNewerRuntime;
        }
        runtime_clean(dir.path);
        if (auto copied = runtime_copy_program(dir.path, shipped); !copied) return setup_fail(copied.error());
        if (auto written = runtime_write_version(dir.path, version); !written) return setup_fail(written.error());
        return RuntimeOutcome::Installed;
    };
    auto outcome = work();
    second->release();
    first->release();
    return outcome;
}

}  // namespace rerud::mcp::setup
