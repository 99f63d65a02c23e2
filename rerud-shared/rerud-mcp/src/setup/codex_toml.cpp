#include "codex_toml.hpp"

#include <rerud/graph/text.hpp>
#include <rerud/mcp/setup/installer.hpp>

namespace rerud::mcp::setup::codex_toml {

namespace {

std::string_view toml_trim(std::string_view line) { return rerud::graph::text::trim_unicode(line); }

std::string toml_header(std::string_view name) { return "[mcp_servers." + std::string(name) + "]"; }

// Lines split at line feeds; with `drop_cr` a carriage return before the line feed goes too.
std::vector<std::string_view> toml_lines(std::string_view text, bool drop_cr) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (drop_cr && lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) return lines;
        text.remove_prefix(lf + 1);
    }
}

bool toml_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

int toml_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string toml_decode_value(std::string_view value) {
    if (value.starts_with('\'')) {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('\'')));
    }
    if (!value.starts_with('"')) return std::string(value);
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"') break;
        if (c != '\\' || i + 1 >= value.size()) {
            if (c != '\\') out += c;
            continue;
        }
        const char e = value[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            char32_t cp = 0;
            bool ok = i + 4 < value.size();
            for (std::size_t k = 1; ok && k <= 4; ++k) {
                const int h = toml_hex(value[i + k]);
                if (h < 0) ok = false;
                else cp = cp * 16 + static_cast<char32_t>(h);
            }
            if (!ok) {
                out += 'u';
                break;
            }
            i += 4;
            if ((cp < 0xD800 || cp > 0xDFFF) && cp <= 0x10FFFF) rerud::graph::text::append_utf8(out, cp);
            break;
        }
        default: out += e;  // \" \\ and any other character stand for themselves
        }
    }
    return out;
}

}  // namespace

Removal remove_tables(std::string_view text, const std::vector<std::string>& names) {
    Removal result;
    bool inside = false;
    for (std::string_view line : toml_lines(text, false)) {
        const std::string_view trimmed = toml_trim(line);
        if (trimmed.starts_with('[')) {
            inside = false;
            for (const auto& name : names) {
                const std::string header = toml_header(name);
                const std::string sub = "[mcp_servers." + name + ".";
                if (trimmed == header || trimmed.starts_with(sub)) inside = true;
            }
            if (inside) {
                result.removed = true;
                continue;
            }
        }
        if (!inside) result.kept.emplace_back(line);
    }
    return result;
}

void drop_trailing_blank(std::vector<std::string>& lines) {
    while (!lines.empty() && toml_trim(lines.back()).empty()) lines.pop_back();
}

std::vector<std::string> entry_lines(std::string_view name, std::string_view command,
                                     const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> lines{toml_header(name), "command = " + installer::toml_basic_string(command)};
    if (!env.empty()) {
        lines.push_back("[mcp_servers." + std::string(name) + ".env]");
        for (const auto& [key, value] : env) {
            const std::string shown = toml_bare_key(key) ? key : installer::toml_basic_string(key);
            lines.push_back(shown + " = " + installer::toml_basic_string(value));
        }
    }
    return lines;
}

bool has_table(std::string_view text, std::string_view name) {
    const std::string header = toml_header(name);
    for (std::string_view line : toml_lines(text, true)) {
        if (toml_trim(line) == header) return true;
    }
    return false;
}

std::optional<std::string> table_command(std::string_view text, std::string_view name) {
    const std::string header = toml_header(name);
    bool inside = false;
    for (std::string_view line : toml_lines(text, true)) {
        const std::string_view trimmed = toml_trim(line);
        if (trimmed.starts_with('[')) {
            inside = trimmed == header;
            continue;
        }
        if (!inside || !trimmed.starts_with("command")) continue;
        std::string_view rest = trimmed.substr(7);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.starts_with('=')) continue;
        return toml_decode_value(toml_trim(rest.substr(1)));
    }
    return std::nullopt;
}

}  // namespace rerud::mcp::setup::codex_toml
