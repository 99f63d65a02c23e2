// Asking a question without knowing which AI tool answers: the ChatBackend interface and its
// two command-line back-ends, Claude Code ("claude") and Codex ("codex"). A call blocks the
// calling thread until the tool has answered, failed, timed out or been cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/ai/cancel.hpp>
#include <rerud/ai/cli.hpp>
#include <rerud/ai/error.hpp>

namespace rerud::ai {

enum class ChatRole : std::uint8_t { User = 0, Assistant = 1 };

struct ChatMessage {
    std::string content;
    ChatRole role = ChatRole::User;
};

struct ChatRequest {
    std::string system;
    std::vector<ChatMessage> messages;
    std::uint32_t max_words = 0;  // word budget of the answer
};

// What a caller may ask of a back-end beyond the request; the command-line back-ends only
// keep these until the run ends.
struct ChatOptions {
    std::optional<std::uint32_t> max_output_tokens;
    std::optional<std::string> output_schema;
};

class ChatBackend {
public:
    virtual ~ChatBackend() = default;
    // The display name.
    virtual std::string label() const = 0;
    virtual std::uint32_t size_budget() const = 0;
    // The back-end's own run of the request: the answer text or an AiError.
    virtual AiResult<std::string> chat(const ChatRequest& request, const CancelToken& cancel = {}) const = 0;
    virtual bool capability_flag() const = 0;

    // Exactly what chat yields for the request.
    AiResult<std::string> complete(const ChatRequest& request, const ChatOptions& options,
                                   const CancelToken& cancel = {}) const;
    // What chat yields; a text answer is handed to `on_text` once before it is returned.
    AiResult<std::string> complete_with_callback(const ChatRequest& request,
                                                 const std::function<void(std::string_view)>& on_text,
                                                 const CancelToken& cancel = {}) const;
};

// claude --print with a model ("haiku"): the prompt on standard input, the answer trimmed.
class ClaudeCliBackend final : public ChatBackend {
public:
    ClaudeCliBackend();
    ClaudeCliBackend(std::string program, std::string model, std::shared_ptr<const cli::ProcessRunner> runner);

    std::string label() const override;                // "haiku (Claude Code)"
    std::uint32_t size_budget() const override { return 360000; }
    AiResult<std::string> chat(const ChatRequest& request, const CancelToken& cancel = {}) const override;
    bool capability_flag() const override { return false; }

    const std::string& program() const noexcept { return program_; }
    const std::string& model() const noexcept { return model_; }

private:
    std::string program_;
    std::string model_;
    std::shared_ptr<const cli::ProcessRunner> runner_;
};

// codex exec in a read-only sandbox with every tool switched off, run in a fresh private folder.
class CodexCliBackend final : public ChatBackend {
public:
    CodexCliBackend();
    CodexCliBackend(std::string program, std::shared_ptr<const cli::ProcessRunner> runner);

    std::string label() const override { return "Codex CLI"; }
    std::uint32_t size_budget() const override { return 16000; }
    AiResult<std::string> chat(const ChatRequest& request, const CancelToken& cancel = {}) const override;
    // The same run answering in the given JSON schema ("--output-schema").
    AiResult<std::string> chat(const ChatRequest& request, const std::optional<std::string>& output_schema,
                               const CancelToken& cancel = {}) const;
    bool capability_flag() const override { return false; }

    const std::string& program() const noexcept { return program_; }

private:
    std::string program_;
    std::shared_ptr<const cli::ProcessRunner> runner_;
};

namespace cli {

// The prompt of a conversation: one message as it is; several as "Earlier in this
// conversation:" with "Q: "/"A: " lines for all but the last, then the follow-up question.
std::string render_prompt(const std::vector<ChatMessage>& messages);

// The arguments of a Codex exec run before "--cd" (also what transcript summaries run).
std::vector<std::string> codex_exec_args();

}  // namespace cli

}  // namespace rerud::ai
