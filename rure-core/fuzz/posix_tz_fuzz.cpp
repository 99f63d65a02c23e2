// libFuzzer target: the TZif footer and the POSIX TZ rule read from it, and the offset the rule
// gives. The first eight bytes are the instant asked for, the rest the file or the rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "calc/posix_tz.hpp"

using rure::core::calc::calendar::detail::parse_posix_tz;
using rure::core::calc::calendar::detail::tzif_footer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::int64_t at = 0;
    if (size >= sizeof at) {
        std::memcpy(&at, data, sizeof at);
        data += sizeof at;
        size -= sizeof at;
    }
    at %= std::int64_t{1} << 40;  // the years the calendar looks up, and more
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto rule = parse_posix_tz(text)) {
        (void)rule->offset_at(at);
        (void)rule->offset_at(0);
    }
    if (const auto footer = tzif_footer(text)) {
        if (const auto rule = parse_posix_tz(*footer)) (void)rule->offset_at(at);
    }
    return 0;
}
