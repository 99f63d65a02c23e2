#include <rerud/support/whats_new.hpp>

#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "../net/ascii.hpp"
#include <rerud/support/files.hpp>
#include <rerud/support/net/client.hpp>

namespace rerud::support::whats_new {
namespace {

bool media_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The file name's extension in lower case ("png" for "banner.PNG").
std::string media_extension(std::string_view file) {
    const auto dot = file.rfind('.');
    return net::ascii::lower(dot == std::string_view::npos ? std::string_view() : file.substr(dot + 1));
}

// Whether the bytes begin as a file of the extension's kind does. An error page or a network's
// sign-in page answered with 200 is not a picture and would show as a broken one.
bool media_looks_like(std::string_view ext, std::string_view bytes) {
    const auto at = [&](std::size_t offset, std::string_view lead) {
        return bytes.size() >= offset + lead.size() && bytes.substr(offset, lead.size()) == lead;
    };
    if (ext == "png") return at(0, "\x89PNG");
    if (ext == "jpg" || ext == "jpeg") return at(0, "\xFF\xD8\xFF");
    if (ext == "gif") return at(0, "GIF8");
    if (ext == "webp") return at(0, "RIFF") && at(8, "WEBP");
    if (ext == "webm") return at(0, "\x1A\x45\xDF\xA3");
    if (ext == "mp4") {
        for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide"}) {
            if (at(4, box)) return true;
        }
        return false;
    }
    return false;
}

// The cached file when it can be read whole and is within the cap.
std::optional<std::string> media_read_cached(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxMediaBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return std::nullopt;
    return bytes;
}

// Written under a temporary name of its own, on disk before it takes the cached name: a
// crash or a concurrent download never leaves a cut-short file where a whole one is expected.
void media_cache(const std::filesystem::path& file, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return;
    (void)write_atomic(file, bytes);
}

class MediaSink final : public net::BodySink {
public:
    bool begin(std::uint16_t s, std::optional<std::uint64_t>) override {
        status = s;
        return s >= 200 && s <= 299;
    }
    bool write(std::string_view chunk) override {
        bytes.append(chunk);
        return true;
    }
    std::uint16_t status = 0;
    std::string bytes;
};

}  // namespace

bool is_safe_segment(std::string_view app) {
    if (app.empty() || app.size() > 64 || app.front() == '.') return false;
    for (const char c : app) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

bool is_valid_version(std::string_view version) {
    if (version.empty() || version.size() > 64 || version.front() == '.') return false;
    if (version.find('.') == std::string_view::npos || version.find("..") != std::string_view::npos) return false;
    for (const char c : version) {
        if (!media_alnum(c) && c != '-' && c != '.') return false;
    }
    return true;
}

bool is_valid_file(std::string_view file) {
    if (file.empty() || file.size() > 64 || file.front() == '.') return false;
    for (const char c : file) {
        if (!media_alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto ext = file.substr(dot + 1);
    for (const char* allowed : {"png", "jpg", "jpeg", "gif", "webp", "webm", "mp4"}) {
        if (net::ascii::equal_ignoring_case(ext, allowed)) return true;
    }
    return false;
}

void prune_except(const std::filesystem::path& folder, std::string_view keep) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == keep) continue;
        std::error_code ignored;
        if (it->is_symlink(ignored)) {
            std::filesystem::remove(it->path(), ignored);
        } else if (it->is_directory(ignored)) {
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
}

rerud::base::expected<std::string, std::string> fetch(const std::filesystem::path& cache_root, std::string_view app,
                                                      std::string_view version, std::string_view file,
                                                      const MediaStore& store) {
    if (!is_safe_segment(app) || !is_valid_version(version) || !is_valid_file(file)) {
        return rerud::base::unexpected(fmt::format("invalid media name {}/{}/{}", app, version, file));
    }
    const auto cached = cache_root / app / version / file;
    const auto ext = media_extension(file);
    if (auto bytes = media_read_cached(cached); bytes && media_looks_like(ext, *bytes)) return std::move(*bytes);

    std::string base = store.base.href();
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto url = net::Url::parse(fmt::format("{}/{}/{}/{}", base, app, version, file));
    if (!url) return rerud::base::unexpected(std::string("media request failed: invalid URL"));
    // As any program on this desktop: through the proxy the environment names, if any.
    auto client = net::SafeClientBuilder{}
                      .destinations(net::Destinations::any)
                      .proxy(net::ProxySetting::from_environment())
                      .build();
    if (!client) return rerud::base::unexpected(fmt::format("media request failed: {}", client.error()));
    MediaSink sink;
    net::Request request;
    request.url = *url;
    request.timeout = store.timeout;
    request.idle_timeout = store.idle_timeout;
    request.sink = &sink;
    request.max_body_bytes = kMaxMediaBytes;
    const auto response = (*client)->send(request);
    if (sink.status != 0 && (sink.status < 200 || sink.status > 299)) {
        return rerud::base::unexpected(fmt::format("media request answered {}", sink.status));
    }
    if (!response) {
        if (response.error().kind == net::Error::Kind::body_too_large) {
            return rerud::base::unexpected(std::string("media file too large"));
        }
        const char* what = sink.status != 0 ? "media download failed" : "media request failed";
        return rerud::base::unexpected(fmt::format("{}: {}", what, response.error().text));
    }
    if (response->status < 200 || response->status > 299) {
        return rerud::base::unexpected(fmt::format("media request answered {}", response->status));
    }
    if (!media_looks_like(ext, sink.bytes)) {
        return rerud::base::unexpected(fmt::format("media file is not a {} file", ext));
    }
    media_cache(cached, sink.bytes);
    prune_except(cache_root / app, version);
    return std::move(sink.bytes);
}

}  // namespace rerud::support::whats_new
