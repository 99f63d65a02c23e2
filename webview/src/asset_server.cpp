#include "rure/webview/asset_server.hpp"

#include <cstring>

#include "rerud/base/log.hpp"

namespace rure::webview {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(s[i]) != lower(prefix[i])) return false;
    }
    return true;
}

std::string_view extension_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::optional<std::string> type_from_signature(std::string_view b) {
    if (starts_with(b, "wOF2") || starts_with(b, "wOFF")) return "application/font-woff";
    if (starts_with(b, std::string_view("\x00\x01\x00\x00", 4)) || starts_with(b, "OTTO") ||
        starts_with(b, "true") || starts_with(b, "ttcf")) {
        return "application/font-sfnt";
    }
    if (starts_with(b, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "image/gif";
    if (starts_with(b, "\xff\xd8\xff")) return "image/jpeg";
    if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (starts_with(b, "%PDF-")) return "application/pdf";
    if (starts_with(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
    // A document: optional byte-order mark and white space, then a tag that only HTML starts with.
    std::string_view t = b;
    if (starts_with(t, "\xef\xbb\xbf")) t.remove_prefix(3);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) {
        t.remove_prefix(1);
    }
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<!--"}) {
        if (starts_with_nocase(t, tag)) {
            const std::string_view rest = t.substr(tag.size());
            if (tag == "<!--" || rest.empty() || rest.front() == '>' || rest.front() == ' ' ||
                rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r') {
                return "text/html";
            }
        }
    }
    return std::nullopt;
}

std::string type_from_extension(std::string_view path) {
    const std::string_view ext = extension_of(path);
    struct Row { std::string_view ext, type; };
    static constexpr Row rows[] = {
        {"html", "text/html"},          {"htm", "text/html"},
        {"js", "text/javascript"},      {"mjs", "text/javascript"},
        {"css", "text/css"},            {"json", "application/json"},
        {"svg", "image/svg+xml"},       {"png", "image/png"},
        {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},           {"webp", "image/webp"},
        {"ico", "image/x-icon"},        {"woff", "application/font-woff"},
        {"woff2", "application/font-woff"}, {"ttf", "application/font-sfnt"},
        {"otf", "application/font-sfnt"},   {"txt", "text/plain"},
        {"md", "text/markdown"},        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},           {"webm", "video/webm"},
        {"map", "application/json"},    {"pdf", "application/pdf"},
    };
    std::string e;
    for (char c : ext) e += lower(c);
    for (const Row& r : rows) {
        if (r.ext == e) return std::string(r.type);
    }
    return "application/octet-stream";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string content_type_for(std::string_view path, std::string_view bytes) {
    if (ends_with(path, ".svg")) return type_from_extension(path);
    if (auto t = type_from_signature(bytes)) return *t;
    return type_from_extension(path);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

AssetServer::AssetServer(const AssetTable& table, std::string csp) : table_(table), csp_(std::move(csp)) {}

std::optional<std::string> AssetServer::resolve_key(std::string_view raw) const {
    std::string_view trimmed = raw;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    for (std::string candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                  std::string("/index.html")}) {
        if (table_.find(candidate) != nullptr) return candidate;
    }
    return std::nullopt;
}

std::string AssetServer::policy_for_document(std::string_view key) const {
    ContentSecurityPolicy policy = ContentSecurityPolicy::parse(csp_);
    policy.ensure_source("script-src", "'self'");
    policy.add_sources("script-src", table_.hash_sources_for(key));
    return policy.to_string();
}

AssetResponse AssetServer::respond(std::string_view path) const {
    AssetResponse response;
    const auto key = resolve_key(path);
    if (!key) {
        rerud::base::log::get("rure_webview::assets")->error("asset not found: {}", std::string(path));
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "not found";
        return response;
    }
    auto bytes = table_.get(*key);
    if (!bytes) {
        rerud::base::log::get("rure_webview::assets")->error("asset {} cannot be decompressed", *key);
        response.status = 404;
        response.content_type = "text/plain";
        response.body = "not found";
        return response;
    }
    response.key = *key;
    response.body = std::move(*bytes);
    response.content_type = content_type_for(*key, response.body);
    if (ends_with(*key, ".html") && !csp_.empty()) response.csp = policy_for_document(*key);
    return response;
}

}  // namespace rure::webview
