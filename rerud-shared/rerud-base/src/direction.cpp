#include "rerud/base/direction.hpp"

#include <rerud/base/utf8.hpp>

namespace rerud::base::direction {

namespace {
bool sets_direction(char32_t c) noexcept {
    return (c >= 0x0590 && c <= 0x08FF) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EEFF);
}
}  // namespace

bool needs_isolation(std::string_view name) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    while (p < end) {
        std::size_t n = 0;
        // A byte that starts no whole sequence sets no direction.
        if (sets_direction(utf8::next(p, end, n))) return true;
        p += n == 0 ? 1 : n;
    }
    return false;
}

std::string isolated_name(std::string_view name) {
    return needs_isolation(name) ? std::string("\u2068").append(name).append("\u2069") : std::string(name);
}

}  // namespace rerud::base::direction
