#include "strict_json.hpp"

#include <set>
#include <string>

namespace rure::agents::detail {

using nlohmann::json;

namespace {
constexpr int kMaxDepth = 128;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}

std::optional<StrictDocument> parse_strict_document(std::string_view text,
                                                    std::initializer_list<std::string_view> watched) {
    // The JSON reader skips a leading byte-order mark; it is no JSON white space, so the
    // text is no single JSON value.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) return std::nullopt;
    // The JSON reader takes a NUL byte for the end of its input and would accept a value with
    // anything after it; a NUL is neither white space nor allowed inside a string.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    StrictDocument doc;
    bool too_deep = false;
    std::set<std::string, std::less<>> seen;
    json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth >= kMaxDepth) too_deep = true;
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            for (std::string_view w : watched) {
                if (key == w && !seen.insert(key).second) doc.repeated_key = true;
            }
        }
        return !too_deep;
    };
    doc.value = json::parse(text.begin(), text.end(), callback, false);
    if (too_deep || doc.value.is_discarded()) return std::nullopt;
    return doc;
}

bool read_optional_text(const json* value, std::optional<std::string>& out) {
    out.reset();
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

const json* field(const json& document, std::string_view key, std::size_t index) {
    if (document.is_object()) {
        auto it = document.find(std::string(key));
        return it == document.end() ? nullptr : &*it;
    }
    if (document.is_array() && index < document.size()) return &document[index];
    return nullptr;
}

}  // namespace rure::agents::detail
