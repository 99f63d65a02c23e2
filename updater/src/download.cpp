#include "rure/updater/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "rure/updater/signature.hpp"

namespace rure::updater {
namespace {

namespace net = rerud::support::net;
using Kind = UpdaterError::Kind;

std::string_view download_reason(std::uint16_t status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

UpdaterError download_io_error(const char* what, int err) {
    return UpdaterError::of(Kind::FileIo, fmt::format("{}: {}", what, std::strerror(err)));
}

// The folder that holds the downloads must be this user's own: whoever may rename entries in
// it could swap the verified file before it is installed. A folder of another owner (made in
// a shared temporary folder first, say) or a link is refused; one of ours that others may
// write to is made private.
rerud::base::expected<void, UpdaterError> download_private_base(const std::filesystem::path& base) {
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0) return rerud::base::unexpected(download_io_error("download folder", errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return rerud::base::unexpected(
            UpdaterError::of(Kind::FileIo, fmt::format("the download folder {} is not this user's own", base.string())));
    }
    if ((st.st_mode & 077) != 0 && ::chmod(base.c_str(), 0700) != 0) {
        return rerud::base::unexpected(download_io_error("download folder", errno));
    }
    return {};
}

// The download's private folder until the file is handed on; removed on every other way out.
class StagingFolder {
public:
    ~StagingFolder() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
    std::filesystem::path path;
    int fd = -1;
    FolderLock lock;
};

// Writes the body to the file as it arrives; refuses a non-2xx answer unread.
class FileSink final : public net::BodySink {
public:
    FileSink(int fd, const ChunkHandler& on_chunk) : fd_(fd), on_chunk_(on_chunk) {}
    bool begin(std::uint16_t status, std::optional<std::uint64_t> content_length) override {
        status_ = status;
        content_length_ = content_length;
        return status >= 200 && status <= 299;
    }
    bool write(std::string_view bytes) override {
        if (on_chunk_) on_chunk_(bytes.size(), content_length_);
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                write_error_ = errno;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    std::uint16_t status() const { return status_; }
    int write_error() const { return write_error_; }

private:
    int fd_;
    const ChunkHandler& on_chunk_;
    std::uint16_t status_ = 0;
    std::optional<std::uint64_t> content_length_;
    int write_error_ = 0;
};

}  // namespace

std::filesystem::path default_staging_base() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::filesystem::path(cache) / "rure-updates";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache" / "rure-updates";
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) / "rure-updates";
}

DownloadedUpdate::~DownloadedUpdate() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

bool DownloadedUpdate::present() const {
    struct stat st {};
    return ::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

rerud::base::expected<std::shared_ptr<DownloadedUpdate>, UpdaterError> download(const Update& update,
                                                                                const ChunkHandler& on_chunk,
                                                                                const FinishHandler& on_finished,
                                                                                const DownloadOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.staging_base, ec);
    if (ec) return rerud::base::unexpected(UpdaterError::of(Kind::FileIo, ec.message()));
    RERUD_TRY(download_private_base(options.staging_base));
    sweep_leftovers(options.staging_base, {});
    StagingFolder staging;
    // A sweep (another thread's, another instance's) may read the folder between its making and
    // its lock and take it for a leftover: one whose lock is not ours is left to that sweep.
    for (int attempt = 0; attempt < kFolderAttempts && !staging.lock.held(); ++attempt) {
        std::string tmpl = (options.staging_base / (std::string(kDownloadPrefix) + "XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            return rerud::base::unexpected(download_io_error("no download folder", errno));
        }
        staging.lock = FolderLock::take(tmpl);
        if (staging.lock.held()) staging.path = tmpl;
    }
    if (!staging.lock.held()) return rerud::base::unexpected(download_io_error("no download folder", EBUSY));
    if (::chmod(staging.path.c_str(), 0700) != 0) return rerud::base::unexpected(download_io_error("download folder", errno));
    const auto file = staging.path / "update";
    staging.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (staging.fd < 0) return rerud::base::unexpected(download_io_error("download file", errno));

    std::vector<Header> headers = update.headers;
    if (!has_header(headers, "Accept")) headers.push_back({"Accept", "application/octet-stream"});
    if (!has_header(headers, "User-Agent")) headers.push_back({"User-Agent", std::string(kUserAgent)});
    const auto client = RERUD_TRY(update_client(update.proxy, update.no_proxy));

    FileSink sink(staging.fd, on_chunk);
    net::Request request;
    request.url = update.download_url;
    request.headers = std::move(headers);
    request.timeout = update.timeout.value_or(options.total_timeout);
    request.idle_timeout = options.idle_timeout;
    request.sink = &sink;
    request.max_body_bytes = options.max_bytes;
    request.stop = options.stop;
    const auto response = client->send(request);
    if (sink.status() != 0 && (sink.status() < 200 || sink.status() > 299)) {
        return rerud::base::unexpected(UpdaterError::of(
            Kind::DownloadFailed,
            fmt::format("Download request failed with status: {} {}", sink.status(), download_reason(sink.status()))));
    }
    if (!response) {
        if (sink.write_error() != 0) return rerud::base::unexpected(download_io_error("download file", sink.write_error()));
        return rerud::base::unexpected(UpdaterError::of(Kind::HttpClient, response.error().text));
    }
    if (response->status < 200 || response->status > 299) {
        // A redirect the client did not follow.
        return rerud::base::unexpected(UpdaterError::of(
            Kind::DownloadFailed, fmt::format("Download request failed with status: {} {}", response->status,
                                              download_reason(response->status))));
    }
    if (::close(staging.fd) != 0) {
        staging.fd = -1;
        return rerud::base::unexpected(download_io_error("download file", errno));
    }
    staging.fd = -1;
    if (on_finished) on_finished();
    RERUD_TRY(verify_signature_file(file, update.signature, update.config.pubkey, update.version,
                                    update.config.require_signed_version));
    auto done = std::make_shared<DownloadedUpdate>(staging.path, file, response->body_bytes, update.version,
                                                   std::move(staging.lock));
    staging.path.clear();
    return done;
}

std::string update_progress_json(std::uint64_t downloaded, std::optional<std::uint64_t> total, bool installing) {
    return fmt::format(R"({{"downloaded":{},"total":{},"installing":{}}})", downloaded,
                       total ? std::to_string(*total) : std::string("null"), installing);
}

ProgressReporter::ProgressReporter(Emit emit, Clock clock) : emit_(std::move(emit)), clock_(std::move(clock)) {}

void ProgressReporter::chunk(std::uint64_t length, std::optional<std::uint64_t> content_length) {
    downloaded_ += length;
    total_ = content_length;
    const auto now = clock_();
    const bool reached = content_length && downloaded_ >= *content_length;
    if (!reached && last_ && now - *last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    emit_(update_progress_json(downloaded_, total_, false));
}

void ProgressReporter::finished() { emit_(update_progress_json(downloaded_, total_.value_or(downloaded_), false)); }

}  // namespace rure::updater
