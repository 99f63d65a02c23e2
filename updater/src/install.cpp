#include "rure/updater/install.hpp"
#include "rure/updater/leftovers.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "rerud/base/log.hpp"
#include "rerud/base/shared_library.hpp"

extern char** environ;

namespace rure::updater {
namespace {

using Kind = UpdaterError::Kind;

std::shared_ptr<spdlog::logger> install_log() { return rerud::base::log::get("revir_plugin_updater::updater"); }

UpdaterError install_io(const std::string& what, int err) {
    return UpdaterError::of(Kind::FileIo, fmt::format("{}: {}", what, std::strerror(err)));
}

class InstallFd {
public:
    explicit InstallFd(int fd = -1) : fd_(fd) {}
    ~InstallFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    InstallFd(const InstallFd&) = delete;
    InstallFd& operator=(const InstallFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Removes a private folder with everything in it on the way out.
struct InstallFolderGuard {
    std::filesystem::path path;
    FolderLock lock;  // keeps the folder from the sweep of leftovers while it is used
    ~InstallFolderGuard() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

bool install_write_all(int fd, const char* data, std::size_t size, int& err) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The first bytes of the file (at most `count`) and its size.
rerud::base::expected<std::pair<std::string, std::uint64_t>, UpdaterError> install_head(
    const std::filesystem::path& file, std::size_t count) {
    InstallFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return rerud::base::unexpected(install_io("update file", errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return rerud::base::unexpected(install_io("update file", errno));
    std::string head(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd.get(), head.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return rerud::base::unexpected(install_io("update file", errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return std::pair{head, static_cast<std::uint64_t>(st.st_size)};
}

// Copies the file into `out`.
rerud::base::expected<void, UpdaterError> install_copy(const std::filesystem::path& from, int out) {
    InstallFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return rerud::base::unexpected(install_io("update file", errno));
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return rerud::base::unexpected(install_io("update file", errno));
        if (n == 0) return {};
        int err = 0;
        if (!install_write_all(out, buffer.data(), static_cast<std::size_t>(n), err)) {
            return rerud::base::unexpected(install_io("new app file", err));
        }
    }
}

// libarchive, opened by the first archive installed rather than at program start.
#define RURE_ARCHIVE_FUNCTIONS(X)                                 \
    X(read_new, archive_read_new)                                 \
    X(read_support_filter_gzip, archive_read_support_filter_gzip) \
    X(read_support_format_tar, archive_read_support_format_tar)   \
    X(read_open_filename, archive_read_open_filename)             \
    X(read_next_header, archive_read_next_header)                 \
    X(read_data_block, archive_read_data_block)                   \
    X(read_free, archive_read_free)                               \
    X(error_string, archive_error_string)                         \
    X(entry_pathname, archive_entry_pathname)                     \
    X(entry_filetype, archive_entry_filetype)

struct ArchiveFunctions {
    RURE_ARCHIVE_FUNCTIONS(RERUD_LIBRARY_FIELD)

    static rerud::base::expected<ArchiveFunctions, std::string> load() {
        const auto library = RERUD_TRY(rerud::base::SharedLibrary::open("libarchive.so.13"));
        ArchiveFunctions table;
        RURE_ARCHIVE_FUNCTIONS(RERUD_LIBRARY_BIND)
        return table;
    }
};
#undef RURE_ARCHIVE_FUNCTIONS

// The functions once install_extract has opened them; nothing below runs before that.
const ArchiveFunctions& libarchive() { return *rerud::base::load_once<ArchiveFunctions>(); }

struct ArchiveDeleter {
    void operator()(archive* a) const noexcept { libarchive().read_free(a); }
};

// Writes the first ".AppImage" member of a tar.gz into `out`, at most `max_bytes` of it;
// BinaryMissing without one. Only a regular member's bytes are taken (links, folders and
// special files are passed over): its name and mode never reach the file system.
rerud::base::expected<void, UpdaterError> install_extract(const std::filesystem::path& from, int out,
                                                          std::uint64_t max_bytes) {
    if (auto opened = rerud::base::available<ArchiveFunctions>(); !opened) {
        return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, std::move(opened).error()));
    }
    std::unique_ptr<archive, ArchiveDeleter> a(libarchive().read_new());
    if (!a) return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, "archive reader not available"));
    libarchive().read_support_filter_gzip(a.get());
    libarchive().read_support_format_tar(a.get());
    if (libarchive().read_open_filename(a.get(), from.c_str(), 1 << 16) != ARCHIVE_OK) {
        return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, libarchive().error_string(a.get())));
    }
    archive_entry* entry = nullptr;
    // A warning (a name that does not convert to the locale's characters, say) still gives a
    // readable entry; only a failure ends the walk.
    for (int rc = libarchive().read_next_header(a.get(), &entry); rc == ARCHIVE_OK || rc == ARCHIVE_WARN;
         rc = libarchive().read_next_header(a.get(), &entry)) {
        const char* name = libarchive().entry_pathname(entry);
        if (name == nullptr || libarchive().entry_filetype(entry) != AE_IFREG) continue;
        if (std::filesystem::path(name).extension() != ".AppImage") continue;
        std::uint64_t written = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int rc = libarchive().read_data_block(a.get(), &block, &size, &offset);
            if (rc == ARCHIVE_EOF) return {};
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
                return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, libarchive().error_string(a.get())));
            }
            if (static_cast<std::uint64_t>(offset) != written) {
                return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, "sparse archive member"));
            }
            written += size;
            if (written > max_bytes) {
                return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, "archive member too large"));
            }
            int err = 0;
            if (!install_write_all(out, static_cast<const char*>(block), size, err)) {
                return rerud::base::unexpected(install_io("new app file", err));
            }
        }
    }
    return rerud::base::unexpected(UpdaterError::of(Kind::BinaryMissing));
}

void install_sync_dir(const std::filesystem::path& dir) {
    InstallFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Runs argv (looked up on PATH) with the standard streams inherited; its exit status, or -1
// with errno when it could not start or ended by a signal.
int install_run(const std::vector<std::string>& argv, int& err) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        err = rc;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            err = errno;
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        err = EINTR;
        return -1;
    }
    return WEXITSTATUS(status);
}

bool install_has_prefix(const std::string& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

rerud::base::expected<void, UpdaterError> install_appimage(const Update& update, const std::filesystem::path& file,
                                                           const std::vector<std::filesystem::path>& candidates,
                                                           std::uint64_t max_extracted) {
    const auto& target = update.extract_path;
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return rerud::base::unexpected(install_io("app file", errno));
    if (!S_ISREG(old.st_mode)) return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, "the app is no regular file"));

    InstallFolderGuard folder;
    for (const auto& base : candidates) {
        // A sweep beside (the one at the start runs on a thread of its own) may read the folder
        // between its making and its lock and take it for a leftover.
        std::filesystem::path made;
        FolderLock lock;
        for (int attempt = 0; attempt < kFolderAttempts && !lock.held(); ++attempt) {
            made = RERUD_TRY(create_temp_dir(base, std::string(kCurrentAppPrefix)));
            lock = FolderLock::take(made);
        }
        if (!lock.held()) return rerud::base::unexpected(install_io("temporary folder", EBUSY));
        struct stat st {};
        if (::stat(made.c_str(), &st) != 0) {
            const int err = errno;
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
            return rerud::base::unexpected(install_io("temporary folder", err));
        }
        if (st.st_dev == old.st_dev) {
            folder.path = std::move(made);
            folder.lock = std::move(lock);
            break;
        }
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    if (folder.path.empty()) return rerud::base::unexpected(UpdaterError::of(Kind::TempDirMountMismatch));

    const auto staged = folder.path / "new.AppImage";
    InstallFd out(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return rerud::base::unexpected(install_io("new app file", errno));
    const auto [head, size] = RERUD_TRY(install_head(file, 3));
    (void)size;
    if (install_has_prefix(head, "\x1f\x8b\x08")) {
        install_log()->debug("extracting AppImage");
        RERUD_TRY(install_extract(file, out.get(), max_extracted));
    } else {
        install_log()->debug("rewriting AppImage");
        RERUD_TRY(install_copy(file, out.get()));
    }
    if (::fchmod(out.get(), old.st_mode & 07777) != 0) return rerud::base::unexpected(install_io("new app file", errno));
    if (::fsync(out.get()) != 0) return rerud::base::unexpected(install_io("new app file", errno));
    if (::close(out.release()) != 0) return rerud::base::unexpected(install_io("new app file", errno));
    if (::rename(staged.c_str(), target.c_str()) != 0) return rerud::base::unexpected(install_io("app file", errno));
    install_sync_dir(target.parent_path().empty() ? "." : target.parent_path());
    return {};
}

}  // namespace

rerud::base::expected<void, std::string> open_archive_library() {
    return rerud::base::available<ArchiveFunctions>();
}

std::vector<std::filesystem::path> install_candidate_folders(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    if (auto tmp = std::filesystem::temp_directory_path(ec); !ec) out.push_back(tmp);
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache != nullptr && cache[0] == '/') {
        out.emplace_back(cache);
    } else if (home != nullptr && home[0] != '\0') {
        out.push_back(std::filesystem::path(home) / ".cache");
    }
    if (target.has_parent_path()) out.push_back(target.parent_path());
    return out;
}

rerud::base::expected<std::filesystem::path, UpdaterError> create_temp_dir(const std::filesystem::path& base,
                                                                           const std::string& prefix) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 draw{std::random_device{}()};
    std::error_code ec;
    const auto folder = base.is_absolute() ? base : std::filesystem::absolute(base, ec);
    for (int attempt = 0; attempt < 65536; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[draw() % kLetters.size()];
        const auto path = folder / name;
        if (::mkdir(path.c_str(), 0700) == 0) {
            // The mode does not depend on the umask. A folder gone before it (a sweep beside took it
            // for a leftover) is made again under another name.
            if (::chmod(path.c_str(), 0700) != 0) {
                if (errno == ENOENT) continue;
                const int err = errno;
                ::rmdir(path.c_str());
                return rerud::base::unexpected(install_io("temporary folder", err));
            }
            return path;
        }
        if (errno != EEXIST) return rerud::base::unexpected(install_io("temporary folder", errno));
    }
    return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, "too many temporary files exist"));
}

rerud::base::expected<void, UpdaterError> run_elevated(const std::filesystem::path& verified_file,
                                                       const std::string& installer, const std::string& option,
                                                       const std::string& kind,
                                                       const std::vector<std::filesystem::path>& candidates) {
    InstallFolderGuard folder;
    std::filesystem::path package;
    for (const auto& base : candidates) {
        // Held from its making, as the AppImage's folder is: a sweep beside takes only the folder
        // of an installation that was killed while the installer waited.
        std::filesystem::path made;
        FolderLock lock;
        for (int attempt = 0; attempt < kFolderAttempts && !lock.held(); ++attempt) {
            auto next = create_temp_dir(base, package_folder_prefix(kind));
            if (!next) break;
            made = std::move(*next);
            lock = FolderLock::take(made);
        }
        if (!lock.held()) continue;
        const auto file = made / ("package." + kind);
        InstallFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        const bool written = out.get() >= 0 && install_copy(verified_file, out.get()).has_value() &&
                             ::fsync(out.get()) == 0 && ::close(out.release()) == 0;
        if (written) {
            folder.path = std::move(made);
            folder.lock = std::move(lock);
            package = file;
            break;
        }
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    if (package.empty()) return rerud::base::unexpected(UpdaterError::of(Kind::TempDirUnavailable));
    int err = 0;
    const int status = install_run({"pkexec", installer, option, package.string()}, err);
    if (status < 0) return rerud::base::unexpected(install_io("pkexec", err));
    // pkexec exits with 126 when the user dismissed the dialog and 127 when not authorised.
    if (status == 126 || status == 127) return rerud::base::unexpected(UpdaterError::of(Kind::ElevationDenied));
    if (status != 0) return rerud::base::unexpected(UpdaterError::of(Kind::PackageFailed));
    install_log()->debug("installed {} with pkexec", package.string());
    return {};
}

rerud::base::expected<void, UpdaterError> install(const Update& update, const std::filesystem::path& verified_file,
                                                  const InstallOptions& options) {
    const auto candidates =
        options.candidate_folders.empty() ? install_candidate_folders(update.extract_path) : options.candidate_folders;
    if (options.package_kind == PackageKind::deb) {
        const auto [head, size] = RERUD_TRY(install_head(verified_file, 21));
        if (size < 21 || !install_has_prefix(head, std::string_view("!<arch>\ndebian-binary", 21))) {
            install_log()->warn("update is not a valid deb package");
            return rerud::base::unexpected(UpdaterError::of(Kind::BadUpdateFormat));
        }
        return run_elevated(verified_file, "dpkg", "-i", "deb", candidates);
    }
    if (options.package_kind == PackageKind::rpm) {
        const auto [head, size] = RERUD_TRY(install_head(verified_file, 4));
        if (size <= 96 || !install_has_prefix(head, "\xed\xab\xee\xdb")) {
            return rerud::base::unexpected(UpdaterError::of(Kind::BadUpdateFormat));
        }
        return run_elevated(verified_file, "rpm", "-U", "rpm", candidates);
    }
    return install_appimage(update, verified_file, candidates, options.max_extracted_bytes);
}

}  // namespace rure::updater
