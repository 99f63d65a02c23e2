#include <rerud/ai/cli.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/base/os_error.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::ai::cli {

namespace fs = std::filesystem;
using rerud::base::unexpected;

namespace {

constexpr std::string_view kPrivateRootName = "rerud-ai";
constexpr std::string_view kDefaultClaudeWorkspace = "rerud-claude-workspace";
constexpr std::string_view kCodexFolderPrefix = "rerud-codex-";

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The text after the last full stop of the file name; a name starting with its only full stop
// has none.
std::string extension_of(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string stem_of(std::string_view program) {
    std::string_view name = program;
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return std::string(name);
}

AiError io_text(const std::string& what) { return AiError::io_error(what); }

std::mutex& workspace_mutex() {
    static std::mutex m;
    return m;
}

std::optional<fs::path>& workspace_cell() {
    static std::optional<fs::path> cell;
    return cell;
}

// XDG_RUNTIME_DIR when it is an absolute folder of the current user that nobody else can enter.
std::optional<fs::path> user_runtime_dir() {
    auto value = env_value("XDG_RUNTIME_DIR");
    if (!value || value->front() != '/') return std::nullopt;
    struct stat st {};
    if (::stat(value->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0) {
        return std::nullopt;
    }
    return fs::path(*value);
}

}  // namespace

// ---- search -------------------------------------------------------------------------------------

std::vector<fs::path> extra_search_dirs() {
    std::vector<fs::path> dirs;
    if (auto home = rerud::graph::user_home_dir()) {
        for (const char* sub : {".local/bin", ".claude/local", ".npm-global/bin", "bin", ".bun/bin", ".volta/bin"}) {
            dirs.push_back(*home / sub);
        }
    }
    for (const char* dir : {"/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin", "/opt/homebrew/bin", "/snap/bin",
                            "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        dirs.emplace_back(dir);
    }
    return dirs;
}

std::vector<fs::path> path_dirs() {
    std::vector<fs::path> dirs;
    const char* path = std::getenv("PATH");
    if (!path) return dirs;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') dirs.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

std::string child_path() {
    const auto join = [](const std::vector<fs::path>& dirs) -> std::optional<std::string> {
        std::string out;
        for (const auto& dir : dirs) {
            if (dir.native().find(':') != std::string::npos) return std::nullopt;
            if (!out.empty()) out += ':';
            out += dir.native();
        }
        return out;
    };
    std::vector<fs::path> all = extra_search_dirs();
    const std::vector<fs::path> inherited = path_dirs();
    all.insert(all.end(), inherited.begin(), inherited.end());
    if (auto joined = join(all)) return *joined;
    return join(inherited).value_or(std::string());
}

std::optional<fs::path> find_executable(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find_first_of("/\\") != std::string_view::npos) {
        fs::path p{std::string(name)};
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    for (const auto& dirs : {path_dirs(), extra_search_dirs()}) {
        for (const auto& dir : dirs) {
            fs::path candidate = dir / std::string(name);
            if (is_executable_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

// ---- command shims ---------------------------------------------------------------------------------

std::optional<std::string> shim_script(std::string_view text) {
    for (std::string_view marker : {std::string_view("%dp0%\\"), std::string_view("%~dp0\\")}) {
        std::size_t from = 0;
        while ((from = text.find(marker, from)) != std::string_view::npos) {
            from += marker.size();
            const std::size_t end = text.find_first_of("\" \r\n", from);
            const std::string_view ref = text.substr(from, end == std::string_view::npos ? end : end - from);
            if (ref.size() > 2) {
                const std::string lower = lower_ascii(ref);
                const auto ends_with = [&](std::string_view suffix) {
                    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
                };
                if (ends_with(".js") || ends_with(".cjs") || ends_with(".mjs")) return std::string(ref);
            }
        }
    }
    return std::nullopt;
}

Launch resolve_launch(const fs::path& found) {
    Launch self{found, {}};
    const std::string ext = lower_ascii(extension_of(found));
    if (ext != "cmd" && ext != "bat") return self;
    auto bytes = read_file_if_exists(found);
    const fs::path folder = found.parent_path();
    if (!bytes || !*bytes || !rerud::graph::text::is_valid_utf8(**bytes) || folder.empty()) return self;
    auto reference = shim_script(**bytes);
    if (!reference) return self;
    fs::path script = folder;
    std::size_t start = 0;
    const std::string& ref = *reference;
    while (start <= ref.size()) {
        std::size_t end = ref.find_first_of("\\/", start);
        if (end == std::string::npos) end = ref.size();
        if (end > start) script /= ref.substr(start, end - start);
        start = end + 1;
    }
    std::optional<fs::path> interpreter;
    if (is_regular_file_at(folder / "node.exe")) {
        interpreter = folder / "node.exe";
    } else {
        interpreter = find_executable("node");
    }
    if (!is_regular_file_at(script) || !interpreter) return self;
    return Launch{*interpreter, {script.string()}};
}

// ---- private folders ---------------------------------------------------------------------------------

AiResult<void> ensure_private_dir(const fs::path& dir) {
    if (auto created = rerud::graph::container_io::create_private_dirs(dir); !created) {
        return unexpected(io_text(fmt::format("cannot create {}: {}", dir.string(), created.error().to_string())));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return unexpected(io_text(fmt::format("cannot examine {}: {}", dir.string(), rerud::base::os_error_text(errno))));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return unexpected(io_text(fmt::format("{} is not a private folder of the current user", dir.string())));
    }
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return unexpected(io_text(fmt::format("cannot make {} private: {}", dir.string(), rerud::base::os_error_text(errno))));
    }
    return {};
}

AiResult<fs::path> private_work_root() {
    fs::path base;
    if (auto runtime = user_runtime_dir()) {
        base = *runtime;
    } else if (auto cache = env_value("XDG_CACHE_HOME"); cache && cache->front() == '/') {
        base = *cache;
    } else if (auto home = rerud::graph::user_home_dir()) {
        base = *home / ".cache";
    } else {
        return unexpected(io_text("no private folder for AI tool runs: the home folder is unknown"));
    }
    fs::path root = base / std::string(kPrivateRootName);
    RERUD_TRY(ensure_private_dir(root));
    return root;
}

void set_claude_workspace(fs::path folder) {
    std::lock_guard<std::mutex> guard(workspace_mutex());
    if (!workspace_cell()) workspace_cell() = std::move(folder);
}

AiResult<fs::path> claude_workspace() {
    std::optional<fs::path> set;
    {
        std::lock_guard<std::mutex> guard(workspace_mutex());
        set = workspace_cell();
    }
    fs::path folder;
    if (set) {
        folder = *set;
    } else {
        folder = RERUD_TRY(private_work_root()) / std::string(kDefaultClaudeWorkspace);
    }
    RERUD_TRY(ensure_private_dir(folder));
    return folder;
}

AiResult<CodexWorkFolder> CodexWorkFolder::create() {
    const fs::path root = RERUD_TRY(private_work_root());
    fs::path folder = root / (std::string(kCodexFolderPrefix) + rerud::graph::new_uuid_string());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        return unexpected(io_text(fmt::format("cannot create {}: {}", folder.string(), rerud::base::os_error_text(errno))));
    }
    return CodexWorkFolder(std::move(folder));
}

CodexWorkFolder::CodexWorkFolder(CodexWorkFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

CodexWorkFolder::~CodexWorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// ---- errors --------------------------------------------------------------------------------------------

AiError launch_error(std::string_view program, std::string_view message) {
    std::string body;
    if (lower_ascii(stem_of(program)) == "codex") {
        body = fmt::format("Could not launch Codex CLI: {}", message);
    } else {
        body = fmt::format("Could not launch '{}': {}. Is the `claude` CLI installed and on your PATH?", program,
                           message);
    }
    return AiError::server_error(127, std::move(body));
}

}  // namespace rerud::ai::cli
