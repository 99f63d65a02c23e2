// Read-change-write of another program's JSON configuration, shared by the hook registration
// and the status line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/ai/tool_config.hpp>

namespace rerud::ai::detail {

// A configuration as read: the bytes on disk (for the guarded write) and the text without
// its byte-order mark; both nothing for a missing file.
struct ConfigText {
    std::optional<std::string> raw;
    std::optional<std::string> text;
};

ToolResult<ConfigText> load_tool_config(const std::filesystem::path& path);

// The object in its file form: sorted keys, two-space indentation.
std::string config_json_text(const nlohmann::json& value);

// Replaces the file when it still holds what `read` saw; Io otherwise (see `with_one_redo`).
ToolResult<void> write_config(const std::filesystem::path& path, const ConfigText& read, std::string_view text);

// Runs `body` and, when its write found the file changed by another writer, runs it once
// more on the new content; a second change fails with that Io error.
template <class Body>
auto with_one_redo(Body&& body) -> decltype(body()) {
    auto result = body();
    if (!result && result.error().kind() == ToolConfigError::Kind::Io && is_changed_meanwhile(result.error().io_error())) {
        result = body();
    }
    return result;
}

}  // namespace rerud::ai::detail
