// The fixed texts of the server: the instructions and the ten tools with their arguments.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace rerud::mcp::server {

struct PropertyText {
    std::string_view name;
    std::string_view type;  // a JSON Schema type name
    std::string_view description;
};

struct ToolText {
    std::string_view name;
    std::string_view description;
    std::span<const PropertyText> properties;
    std::string_view required;  // empty: the tool has no required argument
};

extern const std::array<std::string_view, 48> kInstructionLines;
extern const std::array<ToolText, 10> kToolTexts;

}  // namespace rerud::mcp::server
