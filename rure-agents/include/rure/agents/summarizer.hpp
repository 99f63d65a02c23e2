// The title of a finished AI coding session: the first few messages the user typed, read from
// the tool's transcript, turned into a heading of at most six words by a headless claude or
// codex in the UI language, and stored as the description of the session's entry.
//
// The transcript is read line by line and reading stops once six messages are found, so a
// long transcript costs only its beginning. A transcript outside the tool's configuration folder
// is never read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/ai/cancel.hpp>
#include <rerud/ai/chat.hpp>
#include <rerud/ai/cli.hpp>
#include <rerud/mcp/setup/host_env.hpp>
#include <rure/agents/host.hpp>

namespace rure::agents::summarizer {

using ::rerud::ai::AgentTool;

inline constexpr std::size_t kMaxMessages = 6;
inline constexpr std::size_t kMaxMessageChars = 200;
inline constexpr std::size_t kMaxTitleChars = 120;
inline constexpr std::uint32_t kWordBudget = 64;

// "de": the language of summaries until the application hands in its own.
std::string default_language();

class Summarizer {
public:
    // Summaries need the user's environment; the chat back-end serves Antigravity sessions.
    Summarizer(std::optional<::rerud::mcp::setup::HostEnv> host_env,
               std::shared_ptr<const ::rerud::ai::ChatBackend> chat_backend);

    std::optional<::rerud::mcp::setup::HostEnv> host_env;
    std::shared_ptr<const ::rerud::ai::cli::ProcessRunner> claude_runner;  // the Claude workspace, 120 s
    std::shared_ptr<const ::rerud::ai::cli::ProcessRunner> codex_runner;   // a fresh private folder, 300 s
    std::function<std::string()> language = default_language;           // asked once per summary
    std::shared_ptr<const ::rerud::ai::ChatBackend> chat_backend;

    // Reads, asks and stores the title; every failure leaves the entry as it was (a failed tool
    // run is logged at DEBUG). Returns early once `cancel` is cancelled.
    void summarize(AgentTool tool, const std::string& transcript_path, const std::string& entry_id,
                   const std::optional<std::string>& git_branch, CoordinatorHost& host,
                   const ::rerud::ai::CancelToken& cancel = {}) const;
};

// The canonical transcript path when it names a regular file inside the tool's canonical
// configuration folder.
std::optional<std::filesystem::path> admit_transcript(std::string_view path, AgentTool tool,
                                                      const ::rerud::mcp::setup::HostEnv& env);

// The user's messages of a transcript, read incrementally: feed one line at a time until done().
class TranscriptReader {
public:
    TranscriptReader(std::size_t max_messages, std::size_t max_chars) : max_messages_(max_messages), max_chars_(max_chars) {}
    void feed(std::string_view line);
    bool done() const noexcept { return messages_.size() >= max_messages_; }
    // The first `max_messages` messages.
    std::vector<std::string> messages() const;

private:
    std::size_t max_messages_;
    std::size_t max_chars_;
    std::vector<std::string> messages_;
    std::optional<std::pair<std::string, std::string>> remembered_;  // Codex: (kind, joined text)
};

// The messages of a whole transcript text.
std::vector<std::string> transcript_messages(std::string_view text, std::size_t max_messages, std::size_t max_chars);
// The messages of an admitted transcript file, reading no further than needed; nothing when it
// cannot be read.
std::optional<std::vector<std::string>> read_transcript_messages(const std::filesystem::path& admitted,
                                                                 std::size_t max_messages, std::size_t max_chars);
// A string content, or the "text" of every block of `block_type` in an array of objects.
std::vector<std::string> message_texts(const nlohmann::json& content, std::string_view block_type);
// False for empty texts and the tools' own notes (command echoes, reminders, instructions).
bool keep_message_text(std::string_view text);

enum class PromptLanguage { english, german };
// English exactly for "en", German for every other code.
PromptLanguage prompt_language(std::string_view code);
// "- message" lines joined by line feeds.
std::string bullet_list(const std::vector<std::string>& messages);
// The list preceded by "Git branch of the session: <branch>" (German: "Git-Branch der Sitzung")
// when the branch is known and not empty.
std::string with_branch_line(std::string_view list, const std::optional<std::string>& branch, PromptLanguage language);
std::string_view system_prompt(PromptLanguage language);
// What codex reads on standard input: the system prompt and the user text as untrusted data.
std::string codex_input(PromptLanguage language, std::string_view user_text);
// The answer without surrounding white space, quotes, full stops, asterisks, hyphens and bullets,
// cut to 120 characters; nothing when nothing is left.
std::optional<std::string> clean_title(std::string_view answer);

}  // namespace rure::agents::summarizer
