#include <rerud/ai/statusline.hpp>

#include <cerrno>
#include <system_error>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>

#include "config_edit.hpp"

namespace rerud::ai {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::base::unexpected;
using rerud::graph::IoError;

namespace {

constexpr std::string_view kSettingsFile = "settings.json";

ToolResult<void> install_once(const fs::path& folder, std::string_view command) {
    const fs::path settings_path = folder / std::string(kSettingsFile);
    auto read = RERUD_TRY(detail::load_tool_config(settings_path));
    json settings = rerud::graph::parse_json_object_or_empty(read.text.value_or(""));
    const json previous = settings.contains("statusLine") ? settings["statusLine"] : json();
    const bool had_previous = settings.contains("statusLine");

    const bool ours = had_previous && statusline_belongs_to_app(previous);
    if (!(ours && is_regular_file_at(statusline_file(folder)))) {
        json kept = json::object();
        kept["original"] = (had_previous && !ours) ? previous : json();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return unexpected(ToolConfigError::io(IoError{ec, {}}));
        if (auto written = write_file_atomically(statusline_file(folder), detail::config_json_text(kept), false);
            !written) {
            return unexpected(ToolConfigError::io(written.error()));
        }
    }

    json line = json::object();
    line["type"] = "command";
    line["command"] = std::string(command);
    if (previous.is_object() && previous.contains("padding")) line["padding"] = previous["padding"];
    settings["statusLine"] = std::move(line);
    const std::string text = detail::config_json_text(settings);
    if (read.text && *read.text == text) return {};
    return detail::write_config(settings_path, read, text);
}

ToolResult<void> restore_once(const fs::path& folder) {
    const fs::path settings_path = folder / std::string(kSettingsFile);
    auto read = RERUD_TRY(detail::load_tool_config(settings_path));
    if (!read.text) return {};
    json settings = rerud::graph::parse_json_object_or_empty(*read.text);
    auto current = settings.find("statusLine");
    if (current == settings.end() || !statusline_belongs_to_app(*current)) return {};

    // Without its memory the app's line is simply taken away. A memory that is there but cannot
    // be read back may still hold the user's own line: both files stay as they are and the
    // removal fails, so that the user can fix it rather than lose it.
    const fs::path memory_path = statusline_file(folder);
    auto kept = read_file_if_exists(memory_path);
    if (!kept) return unexpected(ToolConfigError::io(kept.error()));
    json original;
    if (*kept) {
        if (!rerud::graph::text::is_valid_utf8(**kept)) return unexpected(ToolConfigError::malformed(memory_path));
        auto object = rerud::graph::parse_json_object(**kept);
        if (!object || !object->contains("original")) return unexpected(ToolConfigError::malformed(memory_path));
        original = (*object)["original"];
    }
    if (original.is_null()) {
        settings.erase("statusLine");
    } else {
        settings["statusLine"] = std::move(original);
    }
    return detail::write_config(settings_path, read, detail::config_json_text(settings));
}

}  // namespace

fs::path statusline_file(const fs::path& claude_config_dir) {
    return claude_config_dir / std::string(kStatuslineFile);
}

bool statusline_belongs_to_app(const json& value) {
    if (!value.is_object()) return false;
    auto it = value.find("command");
    return it != value.end() && it->is_string() &&
           it->get_ref<const std::string&>().find(kStatuslineFile) != std::string::npos;
}

ToolResult<void> install_statusline(const fs::path& claude_config_dir, std::string_view command) {
    return detail::with_one_redo([&] { return install_once(claude_config_dir, command); });
}

ToolResult<void> remove_statusline(const fs::path& claude_config_dir) {
    RERUD_TRY(detail::with_one_redo([&] { return restore_once(claude_config_dir); }));
    std::error_code ec;
    fs::remove(statusline_file(claude_config_dir), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return unexpected(ToolConfigError::io(IoError{ec, {}}));
    return {};
}

}  // namespace rerud::ai
