// The TOML reader is used only to tell whether a Codex file is valid; its exceptions stay here.
// It recurses once per level of nesting and reads bytes it assumes to be UTF-8, so a file is
// checked for both before the reader sees it: a hostile file is malformed, not a crash.
#include <rerud/mcp/setup/installer.hpp>

#include <rerud/graph/text.hpp>

#include <sstream>
#include <string_view>

#include <toml.hpp>

namespace rerud::mcp::setup::installer {

namespace {

// Arrays and inline tables deeper than this are refused; real configuration files nest a few levels.
constexpr int kMaxTomlNesting = 128;

// Whether no array or inline table opens deeper than the limit. Brackets inside strings and
// comments do not count; table headers ("[a]", "[[a]]") count as one or two levels and close again.
bool toml_nesting_within_limit(std::string_view s) {
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (c == '#') {
            while (i < n && s[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool escapes = c == '"';
            if (s.substr(i, 3) == (escapes ? std::string_view("\"\"\"") : std::string_view("'''"))) {
                // Multi-line string: it ends at the last three quotes of the next run of them.
                i += 3;
                while (i < n) {
                    if (escapes && s[i] == '\\') {
                        i += 2;
                    } else if (s[i] == c) {
                        std::size_t run = 0;
                        for (; i < n && s[i] == c; ++i) ++run;
                        if (run >= 3) break;
                    } else {
                        ++i;
                    }
                }
            } else {
                ++i;
                while (i < n && s[i] != c && s[i] != '\n') i += escapes && s[i] == '\\' ? 2 : 1;
                if (i < n && s[i] == c) ++i;
            }
        } else {
            if (c == '[' || c == '{') {
                if (++depth > kMaxTomlNesting) return false;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            ++i;
        }
    }
    return true;
}

}  // namespace

bool is_valid_toml(const std::string& text) {
    if (!rerud::graph::text::is_valid_utf8(text) || !toml_nesting_within_limit(text)) return false;
    try {
        std::istringstream in(text);
        (void)toml::parse<toml::discard_comments>(in, "config.toml");
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace rerud::mcp::setup::installer
