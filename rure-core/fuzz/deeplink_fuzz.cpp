// libFuzzer target: one "rure://" link as another program opens it. What parses holds only
// UTF-8 without control characters in its host, path and values; timer links keep their bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include <rure/core/deeplink.hpp>
#include <rure/core/text.hpp>

namespace {

namespace dl = rure::core::deeplink;
namespace text = rure::core::text;

bool clean(std::string_view s) {
    if (!text::is_valid_utf8(s)) return false;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

void require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    (void)dl::percent_decode(link);
    if (const auto parsed = dl::parse(link)) {
        require(!parsed->scheme.empty());
        require(clean(parsed->host) && clean(parsed->path));
        require(parsed->path.empty() || parsed->path.front() == '/');
        for (const auto& pair : parsed->query) {
            require(text::is_valid_utf8(pair.key));
            require(!pair.value || clean(*pair.value));
        }
        if (const auto id = dl::entry_link_id(*parsed)) {
            require(!id->empty() && text::char_count(*id) <= dl::kMaxEntryIdChars);
        }
    }
    const dl::TimerLink timer = dl::parse_timer_link(link);
    if (const auto* start = std::get_if<dl::TimerStart>(&timer)) {
        require(!start->session.empty() && text::char_count(start->session) <= dl::kMaxSessionChars);
        require(!start->project.empty() && text::char_count(start->project) <= dl::kMaxProjectChars);
        require(!start->note || (!start->note->empty() && text::char_count(*start->note) <= dl::kMaxNoteChars &&
                                 clean(*start->note)));
    } else if (const auto* stop = std::get_if<dl::TimerStop>(&timer)) {
        require(!stop->session.empty() && text::char_count(stop->session) <= dl::kMaxSessionChars);
    }
    return 0;
}
