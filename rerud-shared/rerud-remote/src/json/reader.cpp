#include "json/reader.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace rerud::remote::json {

DecodeError locate(std::string_view text, std::string message, std::size_t position) {
    position = std::min(position, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return DecodeError{std::move(message), line, position - line_start};
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
        case Node::Kind::Int: return fmt::format("integer `{}`", node.integer);
        case Node::Kind::Uint: return fmt::format("integer `{}`", node.unsigned_integer);
        case Node::Kind::Float: return fmt::format("floating point `{}`", node.text);
        case Node::Kind::String: {
            std::string out = "string \"";
            for (char c : node.text) {
                if (c == '"' || c == '\\') out += '\\';
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                    continue;
                }
                out += c;
            }
            return out + "\"";
        }
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
        case Node::Kind::Missing: return "nothing";
    }
    return "value";
}

}  // namespace rerud::remote::json
