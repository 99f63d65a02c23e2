// libFuzzer target: a snapshot text as the desktop surface reads it back, and the input
// records read straight from text. What reads writes again and reads back to the same text; a
// text or a number reads as the parsed-value reader's JSON parser reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/text_reader.hpp>
#include <rure/app/ipc/value_reader.hpp>
#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/ipc/writer.hpp>

namespace {

using namespace rure::app::ipc;

template <class T>
void check(std::string_view text, NullNumber nulls) {
    auto read = from_text<T>(text, nulls);
    if (!read) {
        if (read.error().message.empty()) __builtin_trap();
        return;
    }
    const std::string written = to_json_text(*read);
    auto again = from_text<T>(written, nulls);
    if (!again || to_json_text(*again) != written) __builtin_trap();
}

// The same text read by the JSON parser: both refuse it, or both read the same value.
template <class T>
void same_as_parser(std::string_view text) {
    auto read = from_text<T>(text);
    // The parser takes a NUL byte for the end of the text; the text reader reads on and refuses.
    const Value parsed = text.find('\0') == std::string_view::npos ? Value::parse(text, nullptr, false)
                                                                    : Value(Value::value_t::discarded);
    // The parser keeps "-0" an integer zero, where the text reader holds it a floating-point one.
    if (parsed.is_number_integer() && parsed.get<std::int64_t>() == 0 && text.find('-') != std::string_view::npos) return;
    auto value = parsed.is_discarded() ? Decoded<T>(rerud::base::unexpected(DecodeError{"discarded"}))
                                       : from_value<T>(parsed);
    if (read.has_value() != value.has_value()) __builtin_trap();
    if (read && !(*read == *value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
        case 4: same_as_parser<std::string>(text); break;
        case 5: same_as_parser<std::int64_t>(text); break;
        case 6: same_as_parser<std::uint32_t>(text); break;
        case 7: same_as_parser<double>(text); break;
        case 0: check<AppSnapshot>(text, NullNumber::not_a_number); break;
        case 1: check<WebhookInput>(text, NullNumber::refused); break;
        case 2: check<ProjectInput>(text, NullNumber::refused); break;
        default: check<ReportQuery>(text, NullNumber::refused); break;
    }
    return 0;
}
