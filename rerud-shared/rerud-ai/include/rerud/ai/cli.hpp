// The user's installed AI command-line tools, claude (Claude Code) and codex (Codex), run as
// headless text generators: finding them, the PATH and work folder they get, command shims,
// and one run with its time limit (ProcessRunner).
//
// Every run starts the tool in a process group of its own in a private 0700 folder, feeds the
// prompt on standard input and collects at most 1 MiB of output; on time-out, cancellation or
// an error the whole group is killed and the child reaped, so no process outlives its run.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/ai/cancel.hpp>
#include <rerud/ai/error.hpp>

namespace rerud::ai::cli {

// The fixed folders searched after PATH: six below the home folder (.local/bin, .claude/local,
// .npm-global/bin, bin, .bun/bin, .volta/bin), then /usr/local/bin,
// /home/linuxbrew/.linuxbrew/bin, /opt/homebrew/bin, /snap/bin, /usr/bin, /bin, /usr/sbin,
// /sbin. Without a known home folder the six are left out.
std::vector<std::filesystem::path> extra_search_dirs();
// The absolute entries of PATH in order (empty and relative entries are dropped).
std::vector<std::filesystem::path> path_dirs();
// The PATH given to children: the fixed folders, then the absolute entries of PATH.
std::string child_path();

// A name holding "/" or "\" is taken as it is; any other is searched in PATH's absolute
// entries, then in the fixed folders. The first regular file with an execute bit wins.
std::optional<std::filesystem::path> find_executable(std::string_view name);

// What to execute for a found tool: the program and arguments placed before the caller's.
struct Launch {
    std::filesystem::path program;
    std::vector<std::string> leading_args;
    bool operator==(const Launch&) const = default;
};
// An npm command shim (".cmd"/".bat") runs its JavaScript through node; anything else itself.
Launch resolve_launch(const std::filesystem::path& found);
// The script a command shim names after "%dp0%\" (else "%~dp0\"), ending in .js, .cjs or .mjs.
std::optional<std::string> shim_script(std::string_view shim_text);

// A private folder of the current user for AI tool runs: "rerud-ai" in XDG_RUNTIME_DIR when
// that is the user's own 0700 folder, else in XDG_CACHE_HOME (absolute) or ~/.cache. Created
// 0700 and checked to be a folder of the current user; never the shared temporary folder.
AiResult<std::filesystem::path> private_work_root();
// Creates the folder (0700, missing parents 0700) and checks that it is a real folder (not a
// link) owned by the current user, tightening its mode to 0700.
AiResult<void> ensure_private_dir(const std::filesystem::path& dir);

// Sets the work folder of claude runs once per process (later calls change nothing).
void set_claude_workspace(std::filesystem::path folder);
// The folder set above, else "rerud-claude-workspace" in private_work_root(); created and
// checked with ensure_private_dir on every call.
AiResult<std::filesystem::path> claude_workspace();

// A fresh private folder "rerud-codex-<uuid>" in private_work_root(), removed with
// everything in it when the object goes.
class CodexWorkFolder {
public:
    static AiResult<CodexWorkFolder> create();
    CodexWorkFolder(CodexWorkFolder&& other) noexcept;
    CodexWorkFolder& operator=(CodexWorkFolder&&) = delete;
    CodexWorkFolder(const CodexWorkFolder&) = delete;
    ~CodexWorkFolder();
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit CodexWorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// ServerError 127: "Could not launch Codex CLI: {}" for a program named codex (any case, any
// extension), else "Could not launch '{}': {}. Is the `claude` CLI installed and on your PATH?".
AiError launch_error(std::string_view program, std::string_view message);

// Standard output and standard error are each kept up to this many bytes; a tool that writes
// more to standard output is stopped and its run fails with MalformedOutput.
inline constexpr std::size_t kMaxOutputBytes = 1 << 20;

// Where a runner's children start.
enum class WorkFolder {
    claude_workspace,  // claude_workspace()
    fresh_codex,       // a new CodexWorkFolder per run
    fixed,             // ProcessRunner::fixed_dir
};

// Runs AI tools; shared and immutable after construction.
class ProcessRunner {
public:
    WorkFolder work_folder = WorkFolder::claude_workspace;
    std::filesystem::path fixed_dir;
    std::optional<std::chrono::milliseconds> timeout;

    // The settings of claude runs: the Claude workspace, 120 s.
    static ProcessRunner claude();
    // The settings of codex runs: a fresh private folder per run, 300 s.
    static ProcessRunner codex();

    // Runs `program` with `args`, `input` on standard input (else the null device), PATH set to
    // child_path(). The output text (UTF-8, malformed bytes replaced) on exit status 0;
    // ServerError with the exit code (-1 for a signal) and the trimmed standard error (else the
    // standard output) otherwise; TimedOut past the limit; Other "cancelled" once `cancel` is
    // cancelled. `work_dir` overrides the runner's work folder for this run.
    AiResult<std::string> run(std::string_view program, const std::vector<std::string>& args,
                              std::optional<std::string_view> input, const CancelToken& cancel = {},
                              const std::optional<std::filesystem::path>& work_dir = std::nullopt) const;
};

// The text of a cancelled run.
inline constexpr std::string_view kCancelledText = "cancelled";

}  // namespace rerud::ai::cli
