#include "rure/app/state/unreadable_file.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/log.hpp>
#include <rure/core/private_files.hpp>

namespace rure::app::state {

namespace {

// The whole content of a file; nothing when it cannot be read (a folder or a pipe in its place
// among them).
std::optional<std::string> file_content(const std::filesystem::path& path) {
    std::string text;
    if (rerud::base::fd_io::read_regular_file(path.c_str(), text) != 0) return std::nullopt;
    return text;
}

}  // namespace

UnreadableFile::UnreadableFile(std::filesystem::path path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {}

rerud::base::expected<void, core::CoreError> UnreadableFile::keep_before_write() {
    const std::lock_guard lock(mutex_);
    if (kept_) return {};
    const auto log = rerud::base::log::get("rure_app::state");
    // A copy kept at an earlier start (the file broke before) holds what the user had then:
    // it is never written over. The content goes to the first of "<file>.unreadable",
    // "<file>.unreadable-2", ... that is free, unless one of the copies before it already
    // holds exactly this content. A name taken by anything but a file is where the copy is
    // tried, and fails.
    const std::optional<std::string> content = file_content(path_);
    std::filesystem::path kept;
    bool name_free = false;
    for (int n = 1;; ++n) {
        kept = path_;
        kept += n == 1 ? std::string(".unreadable") : fmt::format(".unreadable-{}", n);
        std::error_code status_ec;
        const auto status = std::filesystem::symlink_status(kept, status_ec);
        name_free = status.type() == std::filesystem::file_type::not_found;
        if (!std::filesystem::is_regular_file(status)) break;
        if (content && file_content(kept) == content) {
            log->warn("{} unreadable, defaults in use; its content was kept before in {}", what_, kept.string());
            kept_ = true;
            return {};
        }
    }
    std::error_code ec;
    std::filesystem::copy_file(path_, kept, std::filesystem::copy_options::none, ec);
    if (ec) {
        // A copy the disk took only in part (a full disk) is no copy: left there, it would pass
        // for the kept content and push the next attempt to a name after it.
        std::error_code ignored;
        if (name_free && ec != std::errc::file_exists) std::filesystem::remove(kept, ignored);
        log->warn("{} unreadable, defaults in use; no copy made at {}: {}", what_, kept.string(), ec.message());
        return rerud::base::unexpected(core::CoreError{
            core::CoreError::Kind::Io, ec,
            fmt::format("the unreadable {} is left as it is, as no copy of it could be made at {}: {}", what_,
                        kept.string(), ec.message())});
    }
    (void)core::paths::tighten(kept);
    log->warn("{} unreadable, defaults in use; its content is kept in {}", what_, kept.string());
    kept_ = true;
    return {};
}

}  // namespace rure::app::state
