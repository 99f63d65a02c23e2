// What's-new media: pictures and short videos of a version, fetched once from the suite's
// media store (a build setting of the app; URL base + "/" + app + "/" + version + "/" + file)
// into a per-user cache, at most 8 MiB each. Once a download succeeded only that version's
// folder is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/support/net/url.hpp>

namespace rerud::support::whats_new {

inline constexpr std::uint64_t kMaxMediaBytes = 8 * 1024 * 1024;

// One path segment each: the app (lower-case letters), the version (letters, digits, "-" and
// ".", at least one ".", no ".."), the file (letters, digits, ".", "_", "-" with a picture or
// video extension); 1 to 64 bytes, never starting with ".".
bool is_safe_segment(std::string_view app);
bool is_valid_version(std::string_view version);
bool is_valid_file(std::string_view file);

// Deletes every entry of the folder but `keep` (symbolic links themselves, never what they
// point to); failures are ignored.
void prune_except(const std::filesystem::path& folder, std::string_view keep);

struct MediaStore {
    net::Url base;  // ".../whatsnew"
    // No limit on the whole download: a video on a slow link takes what it takes. Only a
    // connection on which nothing arrives for the idle time-out ends it.
    std::chrono::milliseconds timeout = std::chrono::milliseconds::max();
    std::chrono::milliseconds idle_timeout{20'000};
};

// The media file's bytes from the cache folder ("<cache_root>/<app>/<version>/<file>"), or
// downloaded, cached (best effort) and the other versions pruned. Errors: "invalid media name
// rure/1..2/banner.png", "media request failed: …", "media request answered 404", "media file
// too large", "media download failed: …", "media file is not a png file" (bytes that do not
// begin as their extension's kind of file does; such a cached file is fetched again). Blocking.
rerud::base::expected<std::string, std::string> fetch(const std::filesystem::path& cache_root, std::string_view app,
                                                      std::string_view version, std::string_view file,
                                                      const MediaStore& store);

}  // namespace rerud::support::whats_new
