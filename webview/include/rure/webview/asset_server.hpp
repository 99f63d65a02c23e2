// Answers page requests of the asset scheme from an AssetTable, typing the content and
// attaching the Content-Security-Policy (with the script hashes) to documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rure/webview/assets.hpp"
#include "rure/webview/csp.hpp"

namespace rure::webview {

struct AssetResponse {
    int status = 200;                     // 200, or 404 when nothing could answer
    std::string key;                      // the table key that answered
    std::string content_type;
    std::string body;
    std::optional<std::string> csp;       // Content-Security-Policy header, documents only
};

// The content type of served bytes: from a recognised signature, else from the path's
// extension; a ".svg" path goes straight to the extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

// Percent-decodes a URL path; malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

class AssetServer {
public:
    // `csp` empty: documents are served without a policy header.
    AssetServer(const AssetTable& table, std::string csp);

    // `path` is the path part of the request URL (no query, no fragment).
    AssetResponse respond(std::string_view path) const;
    // The key that answers `path`, after the fallbacks; nothing when even "/index.html" is missing.
    std::optional<std::string> resolve_key(std::string_view path) const;
    // The policy sent with the document stored under `key`.
    std::string policy_for_document(std::string_view key) const;

    const AssetTable& table() const { return table_; }

private:
    const AssetTable& table_;
    std::string csp_;
};

}  // namespace rure::webview
