// Content-Security-Policy texts: parsing into directives, adding sources, rendering.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rure::webview {

class ContentSecurityPolicy {
public:
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };

    ContentSecurityPolicy() = default;
    explicit ContentSecurityPolicy(std::vector<Directive> directives);
    // Splits "name src src; name src" into directives. Empty pieces are skipped.
    static ContentSecurityPolicy parse(std::string_view text);

    const std::vector<Directive>& directives() const { return directives_; }
    const Directive* find(std::string_view name) const;
    // Adds sources to a directive (creating it at the end when missing); a source that is
    // already listed is not repeated.
    void add_sources(std::string_view name, const std::vector<std::string>& sources);
    // Makes sure `source` is among the directive's sources (the directive is created when missing).
    void ensure_source(std::string_view name, std::string_view source);
    // "name src src; name src" with no separator at the end.
    std::string to_string() const;

private:
    Directive& directive(std::string_view name);
    std::vector<Directive> directives_;
};

}  // namespace rure::webview
