// The download of an update: one streamed GET of the update file into a fresh private (0700)
// folder inside the user's own folder of downloads (another owner's folder or a link there is
// refused), at most 512 MiB whether declared or received, with a total and an idle time-out;
// then the signature check of the file. The file exists only as long as its DownloadedUpdate:
// a failed, refused or stopped download leaves nothing behind, and what a killed one left is swept
// before the next (leftovers.hpp).
//
// Blocking: runs on the caller's thread (the caller picks its blocking pool).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "rerud/base/expected.hpp"
#include "rure/updater/leftovers.hpp"
#include "rure/updater/updater.hpp"

namespace rure::updater {

inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDownloadTimeout{30 * 60 * 1000};
inline constexpr std::chrono::milliseconds kDownloadIdleTimeout{30'000};

struct DownloadOptions {
    // Where the private folder of the download is made (created when missing).
    std::filesystem::path staging_base;
    std::uint64_t max_bytes = kMaxUpdateBytes;
    // The whole request when the Update carries no time-out of its own.
    std::chrono::milliseconds total_timeout = kDownloadTimeout;
    std::chrono::milliseconds idle_timeout = kDownloadIdleTimeout;
    std::stop_token stop;
};

// The user cache folder (XDG_CACHE_HOME when absolute, else ~/.cache), else the system
// temporary folder: on disk, and as a rule on the device of the user's AppImage.
std::filesystem::path default_staging_base();

// A verified update file in its own private folder; the folder goes with the object.
class DownloadedUpdate {
public:
    // `lock` keeps the folder from the sweep of leftovers while the update is staged.
    DownloadedUpdate(std::filesystem::path folder, std::filesystem::path file, std::uint64_t size, std::string version,
                     FolderLock lock = {})
        : folder_(std::move(folder)), file_(std::move(file)), size_(size), version_(std::move(version)),
          lock_(std::move(lock)) {}
    ~DownloadedUpdate();
    DownloadedUpdate(const DownloadedUpdate&) = delete;
    DownloadedUpdate& operator=(const DownloadedUpdate&) = delete;

    const std::filesystem::path& file() const { return file_; }
    std::uint64_t size() const { return size_; }
    const std::string& version() const { return version_; }
    // Whether the file is still in its place: a cleaner run over the cache folder may take it
    // while the update waits to be installed.
    bool present() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::uint64_t size_;
    std::string version_;
    FolderLock lock_;
};

// Per received chunk: its length and the content length when the server sent a usable one.
using ChunkHandler = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;
using FinishHandler = std::function<void()>;

// GET of the update's URL with its headers (Accept "application/octet-stream" unless one is
// given) and the updater's user agent; non-2xx: DownloadFailed "Download request failed with
// status: 404 Not Found"; transport, size or time-out failures: HttpClient; then the
// signature check of the whole file. `on_finished` runs after the body, before the check.
rerud::base::expected<std::shared_ptr<DownloadedUpdate>, UpdaterError> download(const Update& update,
                                                                                const ChunkHandler& on_chunk,
                                                                                const FinishHandler& on_finished,
                                                                                const DownloadOptions& options);

// The app's progress events ("rerud://update-progress"): {"downloaded", "total", "installing"}.
std::string update_progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total, bool installing);

// Turns chunks into progress events: at most one per 100 ms while the content length is not
// reached (or unknown), always the one that reaches it, and a final one when the body ended
// with the bytes received as the total when the server sent no length.
class ProgressReporter {
public:
    using Emit = std::function<void(const std::string& json)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressReporter(Emit emit, Clock clock = [] { return std::chrono::steady_clock::now(); });

    void chunk(std::uint64_t length, std::optional<std::uint64_t> content_length);
    void finished();

private:
    Emit emit_;
    Clock clock_;
    std::uint64_t downloaded_ = 0;
    std::optional<std::uint64_t> total_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace rure::updater
