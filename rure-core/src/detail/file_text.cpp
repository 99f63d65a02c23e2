#include "detail/file_text.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "rure/core/text.hpp"

namespace rure::core::detail {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    if (!text::is_valid_utf8(content)) return std::nullopt;
    return content;
}

}  // namespace rure::core::detail
