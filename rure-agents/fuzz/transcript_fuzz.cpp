// libFuzzer target: an AI tool's transcript text and a summarizer's answer. Messages and titles
// keep their bounds and stay UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <rure/agents/summarizer.hpp>
#include <rure/core/text.hpp>

namespace {

constexpr std::size_t kMessages = 4;
constexpr std::size_t kChars = 40;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto messages = rure::agents::summarizer::transcript_messages(text, kMessages, kChars);
    require(messages.size() <= kMessages);
    for (const auto& m : messages) {
        require(rure::core::text::is_valid_utf8(m));
    }
    if (const auto title = rure::agents::summarizer::clean_title(text)) {
        require(!title->empty() && rure::core::text::char_count(*title) <= 120);
        if (rure::core::text::is_valid_utf8(text)) require(rure::core::text::is_valid_utf8(*title));
    }
    return 0;
}
