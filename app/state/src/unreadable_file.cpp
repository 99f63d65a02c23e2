#include "rure/app/state/unreadable_file.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <rerud/base/log.hpp>
#include <rure/core/private_files.hpp>

namespace rure::app::state {

UnreadableFile::UnreadableFile(std::filesystem::path path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {}

rerud::base::expected<void, core::CoreError> UnreadableFile::keep_before_write() {
    const std::lock_guard lock(mutex_);
    if (kept_) return {};
    std::filesystem::path kept = path_;
    kept += ".unreadable";
    std::error_code ec;
    std::filesystem::copy_file(path_, kept, std::filesystem::copy_options::overwrite_existing, ec);
    const auto log = rerud::base::log::get("rure_app::state");
    if (ec) {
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
