#include <rerud/graph/fts_query.hpp>

#include <vector>

#include <rerud/graph/text.hpp>
#include <rerud/graph/unicode.hpp>

namespace rerud::graph::suite_search {

namespace {

constexpr std::size_t kMaxChars = 256;
constexpr std::size_t kMaxWords = 8;
constexpr std::size_t kMaxWordChars = 64;

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    }
    return unicode::is_alphanumeric(cp);
}

}  // namespace

std::optional<std::string> fts_query(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    std::size_t current_chars = 0;
    std::size_t chars = 0;
    auto finish_word = [&] {
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
        current_chars = 0;
    };
    for (std::size_t i = 0; i < text.size() && chars < kMaxChars && words.size() < kMaxWords;) {
        const std::size_t at = i;
        const char32_t cp = text::next_code_point(text, i);
        ++chars;
        // Bytes that are no character read as U+FFFD, which is no letter or digit. A combining
        // mark belongs to the letter before it ("u" and U+0308 spell "ü"): it stays in the word
        // for the tokenizer to fold, as it folds the stored text; one that follows no letter
        // starts no word.
        if (is_alphanumeric(cp) || (!current.empty() && unicode::is_mark(cp))) {
            if (current_chars < kMaxWordChars) {
                current.append(text.substr(at, i - at));
                ++current_chars;
            }
        } else {
            finish_word();
        }
    }
    if (words.size() < kMaxWords) finish_word();
    if (words.empty()) return std::nullopt;
    std::string query;
    for (std::size_t i = 0; i < words.size() && i < kMaxWords; ++i) {
        if (i > 0) query += ' ';
        query += '"';
        query += words[i];
        query += "\"*";
    }
    return query;
}

}  // namespace rerud::graph::suite_search
