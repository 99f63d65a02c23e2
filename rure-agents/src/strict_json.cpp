#include "strict_json.hpp"

#include <set>
#include <string>

#include <rerud/graph/json.hpp>

namespace rure::agents::detail {

using nlohmann::json;

namespace {
constexpr int kMaxDepth = 128;
}

std::optional<StrictDocument> parse_strict_document(std::string_view text,
                                                    std::initializer_list<std::string_view> watched) {
    // The JSON reader skips a leading byte-order mark and takes a NUL byte for the end of its
    // input, so it would accept a value with anything after a NUL; neither is JSON white space,
    // and a NUL is not allowed inside a string, so such a text is no single JSON value.
    if (rerud::graph::json_text_has_foreign_bytes(text)) return std::nullopt;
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
