#include "rure/webview/csp.hpp"

#include <algorithm>

namespace rure::webview {
namespace {

std::vector<std::string_view> split_blanks(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r') ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

ContentSecurityPolicy::ContentSecurityPolicy(std::vector<Directive> directives)
    : directives_(std::move(directives)) {}

ContentSecurityPolicy ContentSecurityPolicy::parse(std::string_view text) {
    std::vector<Directive> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        const auto words = split_blanks(text.substr(start, end - start));
        if (!words.empty()) {
            Directive d;
            d.name = std::string(words.front());
            for (std::size_t i = 1; i < words.size(); ++i) d.sources.emplace_back(words[i]);
            out.push_back(std::move(d));
        }
        start = end + 1;
    }
    return ContentSecurityPolicy(std::move(out));
}

const ContentSecurityPolicy::Directive* ContentSecurityPolicy::find(std::string_view name) const {
    for (const Directive& d : directives_) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

ContentSecurityPolicy::Directive& ContentSecurityPolicy::directive(std::string_view name) {
    for (Directive& d : directives_) {
        if (d.name == name) return d;
    }
    directives_.push_back(Directive{std::string(name), {}});
    return directives_.back();
}

void ContentSecurityPolicy::add_sources(std::string_view name, const std::vector<std::string>& sources) {
    Directive& d = directive(name);
    for (const std::string& s : sources) {
        if (std::find(d.sources.begin(), d.sources.end(), s) == d.sources.end()) d.sources.push_back(s);
    }
}

void ContentSecurityPolicy::ensure_source(std::string_view name, std::string_view source) {
    Directive& d = directive(name);
    if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) {
        d.sources.emplace_back(source);
    }
}

std::string ContentSecurityPolicy::to_string() const {
    std::string out;
    for (const Directive& d : directives_) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

}  // namespace rure::webview
