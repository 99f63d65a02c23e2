// Reading the user's own messages from Claude Code and Codex transcripts (JSON lines).
#include <rure/agents/summarizer.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <rerud/ai/tool_config.hpp>
#include <rerud/graph/text.hpp>

#include "strict_json.hpp"

namespace rure::agents::summarizer {

namespace fs = std::filesystem;
namespace text = rerud::graph::text;
using nlohmann::json;

namespace {

// A line longer than this (a pasted log, a tool result) is skipped rather than held whole.
constexpr std::size_t kMaxLineBytes = 32u << 20;
constexpr std::size_t kReadChunk = 64u << 10;

constexpr std::array<std::string_view, 10> kToolNoteMarkers = {
    "<local-command", "<command-", "<system-reminder", "<task-notification", "[Request interrupted", "Caveat:",
    "Base directory for this skill", "<recommended_plugins>", "# AGENTS.md instructions for ", "<environment_context>",
};

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool is_string_equal(const json* value, std::string_view expected) {
    return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool is_title_trim(char32_t c) {
    return c == '"' || c == '\'' || c == '.' || c == '*' || c == '-' || c == 0x2022;
}

// The record's raw texts: nothing for a record of another kind or shape.
std::vector<std::string> record_texts(const json& record, std::string& kind) {
    const json* type = member(record, "type");
    if (!type || !type->is_string()) return {};
    kind = type->get<std::string>();
    if (kind == "user") {
        const json* meta = member(record, "isMeta");
        if (meta && meta->is_boolean() && meta->get<bool>()) return {};
        const json* message = member(record, "message");
        if (!message || !message->is_object()) return {};
        const json* content = member(*message, "content");
        return content ? message_texts(*content, "text") : std::vector<std::string>{};
    }
    const json* payload = member(record, "payload");
    if (!payload || !payload->is_object()) return {};
    if (kind == "event_msg") {
        if (!is_string_equal(member(*payload, "type"), "user_message")) return {};
        const json* message = member(*payload, "message");
        if (!message || !message->is_string()) return {};
        return {message->get<std::string>()};
    }
    if (kind == "response_item") {
        if (!is_string_equal(member(*payload, "type"), "message") || !is_string_equal(member(*payload, "role"), "user")) {
            return {};
        }
        const json* content = member(*payload, "content");
        return content ? message_texts(*content, "input_text") : std::vector<std::string>{};
    }
    return {};
}

}  // namespace

std::vector<std::string> message_texts(const json& content, std::string_view block_type) {
    if (content.is_string()) return {content.get<std::string>()};
    if (!content.is_array()) return {};
    std::vector<std::string> texts;
    for (const json& block : content) {
        if (!block.is_object()) return {};
        if (!is_string_equal(member(block, "type"), block_type)) continue;
        const json* t = member(block, "text");
        if (t && t->is_string()) texts.push_back(t->get<std::string>());
    }
    return texts;
}

bool keep_message_text(std::string_view t) {
    if (t.empty()) return false;
    for (std::string_view marker : kToolNoteMarkers) {
        if (t.substr(0, marker.size()) == marker) return false;
    }
    return true;
}

void TranscriptReader::feed(std::string_view raw_line) {
    if (done()) return;
    const std::string line = text::to_utf8_lossy(raw_line);
    auto doc = detail::parse_strict_document(line, {});
    if (!doc || !doc->value.is_object()) return;
    std::string kind;
    std::vector<std::string> kept;
    for (const std::string& t : record_texts(doc->value, kind)) {
        const std::string_view trimmed = text::trim_unicode(t);
        if (keep_message_text(trimmed)) kept.emplace_back(trimmed);
    }
    if (kept.empty()) return;
    if (kind == "event_msg" || kind == "response_item") {
        std::string joined;
        for (const auto& t : kept) {
            if (!joined.empty()) joined += '\n';
            joined += t;
        }
        // Codex stores each user message twice, once of each kind.
        if (remembered_ && remembered_->first != kind && remembered_->second == joined) {
            remembered_.reset();
            return;
        }
        remembered_.emplace(kind, std::move(joined));
    }
    for (const auto& t : kept) messages_.emplace_back(text::first_code_points(t, max_chars_));
}

std::vector<std::string> TranscriptReader::messages() const {
    const std::size_t n = std::min(messages_.size(), max_messages_);
    return {messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<std::string> transcript_messages(std::string_view t, std::size_t max_messages, std::size_t max_chars) {
    TranscriptReader reader(max_messages, max_chars);
    std::size_t start = 0;
    while (start <= t.size() && !reader.done()) {
        std::size_t end = t.find('\n', start);
        if (end == std::string_view::npos) end = t.size();
        reader.feed(t.substr(start, end - start));
        start = end + 1;
    }
    return reader.messages();
}

std::optional<std::vector<std::string>> read_transcript_messages(const fs::path& admitted, std::size_t max_messages,
                                                                 std::size_t max_chars) {
    // Without O_NONBLOCK a pipe put in the file's place would hold the open until a writer came.
    const int fd = ::open(admitted.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    TranscriptReader reader(max_messages, max_chars);
    std::string line;
    bool skipping = false;  // inside a line longer than kMaxLineBytes
    std::string chunk(kReadChunk, '\0');
    bool failed = false;
    while (!reader.done()) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) {
            if (!skipping && !line.empty()) reader.feed(line);
            break;
        }
        std::string_view data(chunk.data(), static_cast<std::size_t>(n));
        while (!data.empty() && !reader.done()) {
            const std::size_t nl = data.find('\n');
            const std::string_view piece = data.substr(0, nl);
            if (!skipping) {
                if (line.size() + piece.size() > kMaxLineBytes) {
                    skipping = true;
                    line.clear();
                } else {
                    line.append(piece);
                }
            }
            if (nl == std::string_view::npos) break;
            if (!skipping) reader.feed(line);
            line.clear();
            skipping = false;
            data.remove_prefix(nl + 1);
        }
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return reader.messages();
}

std::optional<fs::path> admit_transcript(std::string_view path, AgentTool tool, const rerud::mcp::setup::HostEnv& env) {
    const fs::path config_dir = rerud::ai::ToolPaths::resolve(tool, env.tool_env()).config_dir;
    std::error_code ec;
    const fs::path folder = fs::canonical(config_dir, ec);
    if (ec) return std::nullopt;
    const fs::path transcript = fs::canonical(fs::path(std::string(path)), ec);
    if (ec) return std::nullopt;
    auto f = folder.begin();
    auto t = transcript.begin();
    for (; f != folder.end(); ++f, ++t) {
        if (t == transcript.end() || *f != *t) return std::nullopt;
    }
    if (!fs::is_regular_file(transcript, ec)) return std::nullopt;
    return transcript;
}

std::optional<std::string> clean_title(std::string_view answer) {
    std::string_view t = text::trim_unicode(answer);
    // Strip the set from the start.
    for (std::size_t pos = 0; pos < t.size();) {
        std::size_t next = pos;
        if (!is_title_trim(text::next_code_point(t, next))) {
            t.remove_prefix(pos);
            break;
        }
        pos = next;
        if (pos == t.size()) t = {};
    }
    // And from the end: walk forward remembering where the last non-set character ends.
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < t.size();) {
        const char32_t c = text::next_code_point(t, pos);
        if (!is_title_trim(c)) keep = pos;
    }
    t = text::trim_unicode(t.substr(0, keep));
    if (t.empty()) return std::nullopt;
    return std::string(text::first_code_points(t, kMaxTitleChars));
}

}  // namespace rure::agents::summarizer
