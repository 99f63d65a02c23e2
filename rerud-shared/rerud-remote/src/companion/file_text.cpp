#include "companion/file_text.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <rerud/base/fd_io.hpp>

namespace rerud::remote::companion::detail {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::string text;
    if (const int err = base::fd_io::read_regular_file(path.c_str(), text); err != 0) {
        errno = err;
        return std::nullopt;
    }
    return text;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

base::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) return base::unexpected(std::string("write accepted no bytes"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace rerud::remote::companion::detail
