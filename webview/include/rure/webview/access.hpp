// Which window may call which command: the resolved access table the command channel checks
// before any command runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rerud/base/expected.hpp"

namespace rure::webview {

// A window label pattern: "*" matches any run of characters, "?" one character; every
// other character matches itself.
class LabelPattern {
public:
    LabelPattern() = default;
    explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }
    bool operator==(const LabelPattern&) const = default;

private:
    std::string pattern_;
};

// Where the calling document comes from: served by the program itself, or any other origin.
enum class ExecutionContext { Local, Remote };

struct CommandGrant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    bool operator==(const CommandGrant&) const = default;
};

// Allowed and denied URL-like values of a plugin (e.g. the opener's URL patterns),
// each a JSON object such as {"url": "https://*"}.
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
    // True when `value` under `field` matches an allow pattern and no deny pattern.
    bool allows(std::string_view field, std::string_view value) const;
};

// The text a call is answered with when the channel itself cannot run it: "Command " + name +
// " " + what, e.g. "not found", "failed", "ended without an answer".
std::string command_failure(std::string_view command, std::string_view what);

// The text of a refused call.
std::string acl_refusal(std::string_view command_key);

// The key of a plugin command: "plugin:" + plugin + "|" + command.
std::string plugin_command_key(std::string_view plugin, std::string_view command);

class AccessTable {
public:
    // Grants one more window (`label` may be a pattern) a command, in the local context.
    void allow(const std::string& command_key, const std::string& window_label);
    void allow(const std::string& command_key, CommandGrant grant);
    void deny(const std::string& command_key, CommandGrant grant);
    void set_global_scope(const std::string& plugin, Scope scope);

    // Allowed when one grant of `command_key` matches the window label and the context,
    // and no denial does; otherwise the refusal text.
    rerud::base::expected<void, std::string> check(std::string_view command_key,
                                                   std::string_view window_label,
                                                   ExecutionContext context) const;
    bool is_allowed(std::string_view command_key, std::string_view window_label,
                    ExecutionContext context) const {
        return check(command_key, window_label, context).has_value();
    }

    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<CommandGrant>, std::less<>>& denied() const { return denied_; }
    const Scope* global_scope(std::string_view plugin) const;

private:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
    std::map<std::string, Scope, std::less<>> global_scopes_;
};

}  // namespace rure::webview
