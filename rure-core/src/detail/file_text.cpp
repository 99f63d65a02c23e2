#include "detail/file_text.hpp"

#include <rerud/base/fd_io.hpp>

#include "rure/core/text.hpp"

namespace rure::core::detail {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::string content;
    if (rerud::base::fd_io::read_regular_file(path.c_str(), content, kMaxAppFileBytes) != 0) return std::nullopt;
    if (!text::is_valid_utf8(content)) return std::nullopt;
    return content;
}

}  // namespace rure::core::detail
