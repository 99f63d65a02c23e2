#include <rure/agents/tools.hpp>

#include <sys/stat.h>

#include <climits>

#include <rerud/base/fd_io.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/setup/statusline_command.hpp>

namespace rure::agents::tools {

namespace fs = std::filesystem;
namespace text = rerud::graph::text;

namespace {

constexpr std::size_t kMaxGitFileBytes = 4096;
constexpr std::size_t kMaxBranchChars = 100;
constexpr std::string_view kHeadsPrefix = "ref: refs/heads/";

// A regular file of at most 4096 bytes, as valid UTF-8 text. The read itself stops past that
// size, so a file that grows meanwhile, or a pseudo-file whose size tells nothing of the stream
// behind it, cannot hold the drain.
std::optional<std::string> small_text_file(const fs::path& path) {
    std::string bytes;
    if (rerud::base::fd_io::read_regular_file(path.c_str(), bytes, kMaxGitFileBytes) != 0 ||
        !text::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<fs::path> git_folder(const fs::path& checkout) {
    const fs::path dot_git = checkout / ".git";
    struct stat st {};
    if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return dot_git;
    const auto content = small_text_file(dot_git);
    if (!content || content->empty()) return std::nullopt;
    std::string_view line = *content;
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kGitdir = "gitdir:";
    if (line.substr(0, kGitdir.size()) != kGitdir) return std::nullopt;
    const std::string_view value = text::trim_unicode(line.substr(kGitdir.size()));
    if (value.empty()) return std::nullopt;
    fs::path dir = value.front() == '/' ? fs::path(std::string(value)) : checkout / std::string(value);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return dir;
}

// The nearest of the folder and its parents that holds an entry named ".git" (links followed);
// the folder text begins with "/". Levels whose ".git" path is longer than the system takes
// cannot be tested and are passed over in one step, so a folder text of a megabyte costs the
// walk of its short levels, not a copy of the whole text per level.
std::optional<fs::path> checkout_of(std::string_view folder) {
    constexpr std::string_view kDotGit = "/.git";
    std::string_view dir = folder;  // "" stands for the root
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    for (;;) {
        if (dir.size() + kDotGit.size() >= PATH_MAX) {
            dir = dir.substr(0, dir.rfind('/', PATH_MAX - kDotGit.size() - 1));
            continue;
        }
        struct stat st {};
        if (::stat((std::string(dir) + std::string(kDotGit)).c_str(), &st) == 0) {
            return fs::path(dir.empty() ? std::string("/") : std::string(dir));
        }
        if (dir.empty()) return std::nullopt;
        dir = dir.substr(0, dir.rfind('/'));
    }
}

}  // namespace

std::optional<std::string> git_branch(std::string_view folder) {
    // A NUL ends the path early for the system, which would test and read files the folder
    // does not name.
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) return std::nullopt;
    const auto checkout = checkout_of(folder);
    if (!checkout) return std::nullopt;
    const auto git = git_folder(*checkout);
    if (!git) return std::nullopt;
    auto head = small_text_file(*git / "HEAD");
    if (!head) return std::nullopt;
    std::string_view ref = *head;
    while (!ref.empty() && (ref.back() == '\n' || ref.back() == '\r')) ref.remove_suffix(1);
    if (ref.size() <= kHeadsPrefix.size() || ref.substr(0, kHeadsPrefix.size()) != kHeadsPrefix) return std::nullopt;
    const std::string_view branch = ref.substr(kHeadsPrefix.size());
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < branch.size();) {
        const char32_t c = text::next_code_point(branch, pos);
        if (++count > kMaxBranchChars || text::is_unicode_white_space(c) || text::is_control(c)) return std::nullopt;
    }
    return std::string(branch);
}

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

std::optional<core::calc::l10n::L10nMessage> malformed_config_error(const rerud::ai::ToolConfigError& error) {
    if (error.kind() != rerud::ai::ToolConfigError::Kind::MalformedConfig) return std::nullopt;
    return core::calc::l10n::L10nMessage{"settings.agentTools.error.malformedConfig", {error.path().string()}};
}

rerud::ai::ToolResult<void> install_statusline(const fs::path& claude_config_dir, const fs::path& runtime,
                                               const std::optional<fs::path>& container) {
    std::optional<std::string> own_container;
    if (container && !rerud::graph::RerudContainer::is_default_dir(*container)) {
        RERUD_TRY(rerud::ai::check_utf8_path(*container));
        own_container = container->string();
    }
    RERUD_TRY(rerud::ai::check_utf8_path(runtime));
    RERUD_TRY(rerud::ai::check_utf8_path(rerud::ai::statusline_file(claude_config_dir)));
    const std::string command = rerud::mcp::setup::statusline_command(
        runtime.string(), rerud::ai::statusline_file(claude_config_dir).string(), own_container, false);
    return rerud::ai::install_statusline(claude_config_dir, command);
}

}  // namespace rure::agents::tools
