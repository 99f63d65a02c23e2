#include "rure/webview/access.hpp"

namespace rure::webview {
namespace {

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool grant_matches(const CommandGrant& grant, std::string_view label, ExecutionContext context) {
    if (grant.context != context) return false;
    for (const LabelPattern& w : grant.windows) {
        if (w.matches(label)) return true;
    }
    return false;
}

bool scope_value_matches(const nlohmann::json& pattern, std::string_view field, std::string_view value) {
    if (!pattern.is_object()) return false;
    const auto it = pattern.find(std::string(field));
    if (it == pattern.end() || !it->is_string()) return false;
    return glob_match(it->get_ref<const std::string&>(), value);
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const { return glob_match(pattern_, label); }

bool Scope::allows(std::string_view field, std::string_view value) const {
    for (const auto& d : deny) {
        if (scope_value_matches(d, field, value)) return false;
    }
    for (const auto& a : allow) {
        if (scope_value_matches(a, field, value)) return true;
    }
    return false;
}

std::string command_failure(std::string_view command, std::string_view what) {
    std::string text = "Command ";
    text.append(command).append(" ").append(what);
    return text;
}

std::string acl_refusal(std::string_view command_key) { return command_failure(command_key, "not allowed by ACL"); }

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

void AccessTable::allow(const std::string& command_key, const std::string& window_label) {
    CommandGrant grant;
    grant.windows.emplace_back(window_label);
    allowed_[command_key].push_back(std::move(grant));
}

void AccessTable::allow(const std::string& command_key, CommandGrant grant) {
    allowed_[command_key].push_back(std::move(grant));
}

void AccessTable::deny(const std::string& command_key, CommandGrant grant) {
    denied_[command_key].push_back(std::move(grant));
}

void AccessTable::set_global_scope(const std::string& plugin, Scope scope) {
    global_scopes_[plugin] = std::move(scope);
}

const Scope* AccessTable::global_scope(std::string_view plugin) const {
    const auto it = global_scopes_.find(plugin);
    return it == global_scopes_.end() ? nullptr : &it->second;
}

rerud::base::expected<void, std::string> AccessTable::check(std::string_view command_key,
                                                             std::string_view window_label,
                                                             ExecutionContext context) const {
    if (const auto d = denied_.find(command_key); d != denied_.end()) {
        for (const CommandGrant& g : d->second) {
            if (grant_matches(g, window_label, context)) return rerud::base::unexpected(acl_refusal(command_key));
        }
    }
    if (const auto a = allowed_.find(command_key); a != allowed_.end()) {
        for (const CommandGrant& g : a->second) {
            if (grant_matches(g, window_label, context)) return {};
        }
    }
    return rerud::base::unexpected(acl_refusal(command_key));
}

}  // namespace rure::webview
