#include <rerud/mcp/setup/statusline_command.hpp>

#include <algorithm>

#include <rerud/ai/shell.hpp>

namespace rerud::mcp::setup {

std::string statusline_command(std::string_view runtime, std::string_view statusline_file,
                               const std::optional<std::string>& container, bool windows) {
    const auto path_text = [windows](std::string_view p) {
        std::string text(p);
        if (windows) std::replace(text.begin(), text.end(), '\\', '/');
        return text;
    };
    std::string command;
    if (container) {
        command = "RERUD_CONTAINER_DIR=" + rerud::ai::shell_single_quote(path_text(*container)) + " ";
    }
    command += rerud::ai::shell_quote(path_text(runtime));
    command += " statusline --chain ";
    command += rerud::ai::shell_quote(path_text(statusline_file));
    return command;
}

}  // namespace rerud::mcp::setup
