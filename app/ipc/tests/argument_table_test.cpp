// The argument table against the web UI's command wrappers (ui/src/core/commands.ts): every
// command the table names is called by the UI with the table's key, and an argument the table
// marks optional is one the UI may send as null.
#include <fstream>
#include <map>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "rure/app/ipc/argument_table.hpp"

namespace rure::app::ipc {
namespace {

struct Wrapper {
    std::set<std::string> keys;           // argument keys the UI sends
    std::set<std::string> null_defaults;  // parameters that default to null
};

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The words of `text` (identifiers, keys).
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        if (is_word(c)) {
            word += c;
        } else if (!word.empty()) {
            out.push_back(std::exchange(word, {}));
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// Every call `c('command', { keys })` or `c<T>('command', …)` of the wrappers, with the
// parameter list of its arrow function `(parameters) =>` before it.
std::map<std::string, Wrapper> ui_wrappers(const std::string& source) {
    std::map<std::string, Wrapper> out;
    for (std::size_t pos = source.find("c"); pos != std::string::npos; pos = source.find("c", pos + 1)) {
        if (pos > 0 && is_word(source[pos - 1])) continue;
        std::size_t q = pos + 1;
        if (q < source.size() && source[q] == '<') q = source.find('>', q) + 1;
        if (source.compare(q, 2, "('") != 0) continue;
        const std::size_t name_end = source.find('\'', q + 2);
        const std::string command = source.substr(q + 2, name_end - q - 2);
        Wrapper w;
        if (source.compare(name_end + 1, 3, ", {") == 0) {
            const std::size_t close = source.find('}', name_end);
            for (auto& key : words(std::string_view(source).substr(name_end + 4, close - name_end - 4))) {
                w.keys.insert(key);
            }
        }
        const std::size_t arrow = source.rfind(") =>", pos);
        const std::size_t open = source.rfind('(', arrow);
        const std::string params = source.substr(open + 1, arrow - open - 1);
        std::size_t start = 0;
        while (start <= params.size()) {
            const std::size_t comma = std::min(params.find(',', start), params.size());
            const std::string param = params.substr(start, comma - start);
            const auto names = words(param);
            if (!names.empty() && param.find("= null") != std::string::npos) w.null_defaults.insert(names.front());
            start = comma + 1;
        }
        out[command] = std::move(w);
    }
    return out;
}

TEST(ArgumentTable, MatchesTheWebUiWrappers) {
    std::ifstream in(RURE_UI_COMMANDS);
    ASSERT_TRUE(in.good()) << RURE_UI_COMMANDS;
    std::stringstream text;
    text << in.rdbuf();
    const auto wrappers = ui_wrappers(text.str());
    ASSERT_TRUE(wrappers.contains("get_snapshot") && wrappers.contains("mini_timer_reset_position"));

    std::set<std::pair<std::string, std::string>> rows;
    for_each_argument([&](const auto& spec) {
        const std::string command(spec.command), key(spec.key);
        EXPECT_TRUE(rows.emplace(command, key).second) << command << " " << key << " listed twice";
        const auto it = wrappers.find(command);
        ASSERT_NE(it, wrappers.end()) << command << " is no command of the web UI";
        EXPECT_TRUE(it->second.keys.contains(key)) << command << " is not called with " << key;
        EXPECT_EQ(it->second.null_defaults.contains(key), spec.optional) << command << " " << key;
    });
}

}  // namespace
}  // namespace rure::app::ipc
