#include "server/request_id.hpp"


#include <rerud/graph/json.hpp>

namespace rerud::mcp::server {
namespace {

// The line is valid JSON (the reader accepted it), so the walk below needs no error paths.

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_json_space(s[i])) ++i;
    return i;
}

// Past the closing quote of the string whose opening quote is at `i`.
std::size_t skip_string(std::string_view s, std::size_t i) {
    ++i;
    while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    return i + 1;
}

// Past the value that starts at `i`.
std::size_t skip_value(std::string_view s, std::size_t i) {
    if (s[i] == '"') return skip_string(s, i);
    if (s[i] == '{' || s[i] == '[') {
        std::size_t depth = 0;
        do {
            if (s[i] == '"') {
                i = skip_string(s, i);
                continue;
            }
            if (s[i] == '{' || s[i] == '[') ++depth;
            if (s[i] == '}' || s[i] == ']') --depth;
            ++i;
        } while (depth > 0 && i < s.size());
        return i;
    }
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_json_space(s[i])) ++i;
    return i;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Whether the key between the quotes reads "id" once its escapes are undone ("\u0069d" does).
bool key_is_id(std::string_view raw) {
    if (raw.find('\\') == std::string_view::npos) return raw == "id";
    std::string key;
    for (std::size_t i = 0; i < raw.size() && key.size() <= 2;) {
        if (raw[i] != '\\') {
            key += raw[i++];
        } else if (raw[i + 1] == 'u') {
            int unit = 0;
            for (std::size_t k = 2; k < 6; ++k) unit = unit * 16 + hex_value(raw[i + k]);
            if (unit > 0x7f) return false;
            key += static_cast<char>(unit);
            i += 6;
        } else {
            key += raw[i + 1];  // \" \\ \/ and the control letters: none of them makes "id"
            i += 2;
        }
    }
    return key == "id";
}

bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// The numeric id of the object that opens at `i`; empty when it has none.
std::string_view object_number_id(std::string_view s, std::size_t i) {
    std::string_view found;
    i = skip_space(s, i + 1);
    while (i < s.size() && s[i] == '"') {
        const std::size_t key_end = skip_string(s, i);
        const bool is_id = key_is_id(s.substr(i + 1, key_end - i - 2));
        const std::size_t value = skip_space(s, skip_space(s, key_end) + 1);  // past the colon
        const std::size_t value_end = skip_value(s, value);
        if (is_id) found = starts_number(s[value]) ? s.substr(value, value_end - value) : std::string_view();
        i = skip_space(s, value_end);
        if (i < s.size() && s[i] == ',') i = skip_space(s, i + 1);
    }
    return found;
}

}  // namespace

std::vector<std::string_view> number_id_texts(std::string_view line) {
    std::vector<std::string_view> ids;
    // The reader skips a UTF-8 byte order mark in front of the value, and so does this walk.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    std::size_t i = skip_space(line, 0);
    if (i >= line.size()) return ids;
    if (line[i] == '{') {
        ids.push_back(object_number_id(line, i));
    } else if (line[i] == '[') {
        i = skip_space(line, i + 1);
        while (i < line.size() && line[i] != ']') {
            ids.push_back(line[i] == '{' ? object_number_id(line, i) : std::string_view());
            i = skip_space(line, skip_value(line, i));
            if (i < line.size() && line[i] == ',') i = skip_space(line, i + 1);
        }
    } else {
        ids.emplace_back();
    }
    return ids;
}

std::string response_text(const json& response, std::string_view id_text) {
    std::string out;
    out.reserve(128);
    const auto id = response.is_object() ? response.find("id") : response.end();
    if (id_text.empty() || id == response.end() || !id->is_number()) {
        rerud::graph::write_sorted_json(out, response, 0);
        return out;
    }
    // The members in the writer's order (byte order of the keys), the id as it arrived.
    out += '{';
    bool first = true;
    for (const auto& [key, value] : response.items()) {
        if (!first) out += ',';
        first = false;
        rerud::graph::write_json_string(out, key);
        out += ':';
        if (key == "id") {
            out += id_text;
        } else {
            rerud::graph::write_sorted_json(out, value, 0);
        }
    }
    out += '}';
    return out;
}

}  // namespace rerud::mcp::server
