#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "rure/webview/asset_server.hpp"
#include "rure/webview/assets.hpp"
#include "rure/webview/csp.hpp"
#include "rure/webview/testing/test_assets.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using rure::webview::AssetServer;
using rure::webview::ContentSecurityPolicy;
using rure::webview::testing::test_assets;

namespace {

using rure::webview::testing::kPolicy;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

const fs::path kSite = fs::path(RURE_TEST_SOURCE_DIR) / "tests/fixtures/site";

}  // namespace

TEST(AssetTable, HoldsEveryFileOfTheBuildOutputUnderItsExactKey) {
    const auto& table = test_assets();
    std::vector<std::string> keys;
    for (const auto& e : fs::recursive_directory_iterator(kSite)) {
        if (e.is_regular_file()) {
            std::string key = "/";
            key += fs::relative(e.path(), kSite).generic_string();
            keys.push_back(std::move(key));
        }
    }
    EXPECT_EQ(table.size(), keys.size());
    for (const auto& key : keys) {
        ASSERT_NE(table.find(key), nullptr) << key;
        const auto bytes = table.get(key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, read_file(kSite / key.substr(1))) << key;
        EXPECT_EQ(table.find(key)->served_size, bytes->size());
    }
    // Lookups are exact: no case folding, no trimming, no prefix matches.
    for (const char* miss : {"/INDEX.HTML", "index.html", "/index.html ", "/index", "/assets", "", "/assets/"}) {
        EXPECT_EQ(table.find(miss), nullptr) << miss;
        EXPECT_FALSE(table.get(miss).has_value()) << miss;
    }
}

TEST(AssetTable, ScriptHashesCoverEveryScriptSortedAndTheDocumentHasNoInlineScripts) {
    const auto& table = test_assets();
    std::vector<std::string> expected;
    for (const auto& e : table.entries()) {
        if (e.key.ends_with(".js")) expected.push_back(sha256_source(*table.get(e.key)));
    }
    std::sort(expected.begin(), expected.end());
    const auto& hashes = table.script_hashes();
    ASSERT_EQ(hashes.global.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hashes.global[i], expected[i]);
        EXPECT_EQ(hashes.global[i].size(), 53u);
    }
    ASSERT_EQ(hashes.documents.size(), 1u);
    EXPECT_EQ(hashes.documents[0].document, "/index.html");
    EXPECT_TRUE(hashes.documents[0].inline_scripts.empty());
    EXPECT_EQ(table.hash_sources_for("/index.html"), expected);
}

TEST(AssetTable, DamagedStreamsYieldNothing) {
    const std::uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x99};
    EXPECT_FALSE(rure::webview::brotli_decompress(garbage, 10).has_value());
    // A stream that decodes to more than the limit is refused.
    const auto* entry = test_assets().find("/assets/index-T3stDoc1.js");
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(rure::webview::brotli_decompress(entry->data, entry->served_size, 16).has_value());
    EXPECT_TRUE(rure::webview::brotli_decompress(entry->data, entry->served_size).has_value());
    // Bytes after the end of the stream make it damaged too.
    std::vector<std::uint8_t> trailing(entry->data.begin(), entry->data.end());
    trailing.push_back(0x00);
    EXPECT_FALSE(rure::webview::brotli_decompress(trailing, entry->served_size).has_value());
}

TEST(AssetServer, AnswersPathsWithTheDocumentFallbacks) {
    AssetServer server(test_assets(), kPolicy);
    struct Case { const char* path; const char* key; };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/settings", "/index.html"},
        {"/settings/", "/index.html"},
        {"/assets/index-St7leSh1.css", "/assets/index-St7leSh1.css"},
        {"/assets/index-St7leSh1.css/", "/assets/index-St7leSh1.css"},
        {"/assets/index%2DSt7leSh1.css", "/assets/index-St7leSh1.css"},
        {"/assets/index-St7leSh1.cs%73", "/assets/index-St7leSh1.css"},
        {"/assets/missing.js", "/index.html"},
        {"/index", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto r = server.respond(c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.key, c.key) << c.path;
    }
}

TEST(AssetServer, TypesContentWithTheExpectedStrings) {
    AssetServer server(test_assets(), kPolicy);
    struct Case { const char* path; const char* type; };
    const Case cases[] = {
        {"/", "text/html"},
        {"/settings", "text/html"},
        {"/assets/index-T3stDoc1.js", "text/javascript"},
        {"/assets/index-St7leSh1.css", "text/css"},
        {"/assets/Probe-Font0001.woff2", "application/font-woff"},
        {"/assets/Probe-Font0002.ttf", "application/font-sfnt"},
        {"/assets/icon.svg", "image/svg+xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(server.respond(c.path).content_type, c.type) << c.path;
    // Signatures win over the extension, except for ".svg".
    EXPECT_EQ(rure::webview::content_type_for("/a.bin", "wOF2...."), "application/font-woff");
    EXPECT_EQ(rure::webview::content_type_for("/a.txt", std::string("\x00\x01\x00\x00x", 5)), "application/font-sfnt");
    EXPECT_EQ(rure::webview::content_type_for("/page", "  <!DOCTYPE html><p>"), "text/html");
    EXPECT_EQ(rure::webview::content_type_for("/a.svg", "<html>"), "image/svg+xml");
    EXPECT_EQ(rure::webview::content_type_for("/a.js", "const x = 1 < 2;"), "text/javascript");
    EXPECT_EQ(rure::webview::content_type_for("/a.png", "\x89PNG\r\n\x1a\n...."), "image/png");
    EXPECT_EQ(rure::webview::content_type_for("/noext", "plain"), "application/octet-stream");
}

TEST(AssetServer, OnlyDocumentsCarryThePolicyWithEveryScriptHash) {
    AssetServer server(test_assets(), kPolicy);
    const auto doc = server.respond("/");
    ASSERT_TRUE(doc.csp.has_value());
    const auto policy = ContentSecurityPolicy::parse(*doc.csp);
    const auto* script_src = policy.find("script-src");
    ASSERT_NE(script_src, nullptr);
    ASSERT_FALSE(script_src->sources.empty());
    EXPECT_EQ(script_src->sources.front(), "'self'");
    const auto hashes = test_assets().hash_sources_for("/index.html");
    EXPECT_EQ(script_src->sources.size(), 1 + hashes.size());
    for (const auto& h : hashes) {
        EXPECT_NE(std::find(script_src->sources.begin(), script_src->sources.end(), h), script_src->sources.end());
    }
    // The other directives pass unchanged; the development server appears nowhere.
    EXPECT_EQ(policy.find("connect-src")->sources, std::vector<std::string>{"'none'"});
    EXPECT_EQ(policy.find("img-src")->sources, (std::vector<std::string>{"'self'", "data:", "blob:"}));
    EXPECT_EQ(doc.csp->find("1420"), std::string::npos);
    EXPECT_EQ(server.respond("/settings").csp, doc.csp);

    EXPECT_FALSE(server.respond("/assets/index-St7leSh1.css").csp.has_value());
    EXPECT_FALSE(server.respond("/assets/index-T3stDoc1.js").csp.has_value());

    AssetServer bare(test_assets(), "");
    EXPECT_FALSE(bare.respond("/").csp.has_value());
}

TEST(AssetServer, ADocumentsPolicyAllowsItselfAndCarriesOnlyItsOwnInlineHashes) {
    // One document, served with the stand-in document's bytes; a second document's inline hash
    // must not reach it.
    const auto* doc = test_assets().find("/index.html");
    ASSERT_NE(doc, nullptr);
    const rure::webview::AssetEntry entries[] = {{"/index.html", doc->data, doc->served_size}};
    const std::uint16_t slots[] = {1};
    static constexpr std::string_view global[] = {"'sha256-script'"};
    static constexpr std::string_view own[] = {"'sha256-own-inline'"};
    static constexpr std::string_view other[] = {"'sha256-other-inline'"};
    static constexpr rure::webview::DocumentHashes documents[] = {{"/other.html", other}, {"/index.html", own}};
    const rure::webview::AssetTable table(entries, slots, 0, rure::webview::ScriptHashes{global, documents});
    const std::vector<std::string> expected = {"'sha256-script'", "'sha256-own-inline'"};
    EXPECT_EQ(table.hash_sources_for("/index.html"), expected);

    // A policy whose scripts fall back to default-src still lets the program's own scripts run.
    AssetServer server(table, "default-src 'self'");
    const auto r = server.respond("/");
    ASSERT_TRUE(r.csp.has_value());
    const auto policy = ContentSecurityPolicy::parse(*r.csp);
    const auto* script_src = policy.find("script-src");
    ASSERT_NE(script_src, nullptr);
    EXPECT_EQ(script_src->sources,
              (std::vector<std::string>{"'self'", "'sha256-script'", "'sha256-own-inline'"}));
}

TEST(AssetServer, MissingDocumentFailsAsNotFound) {
    rure::webview::AssetTable empty;
    AssetServer server(empty, kPolicy);
    const auto r = server.respond("/anything");
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(server.resolve_key("/").has_value());
}

TEST(ContentSecurityPolicy, ParsesAddsAndRendersDirectives) {
    auto p = ContentSecurityPolicy::parse("  default-src 'self' ;script-src   a b;; img-src data:  ");
    ASSERT_EQ(p.directives().size(), 3u);
    EXPECT_EQ(p.to_string(), "default-src 'self'; script-src a b; img-src data:");
    p.ensure_source("script-src", "'self'");
    p.ensure_source("script-src", "a");
    p.add_sources("style-src", {"x", "x", "y"});
    EXPECT_EQ(p.to_string(), "default-src 'self'; script-src a b 'self'; img-src data:; style-src x y");
    EXPECT_EQ(ContentSecurityPolicy::parse("").to_string(), "");
}

TEST(AssetGenerator, HashesFollowContentStaySortedAndExcludesApply) {
    const fs::path dir = fs::path(RURE_TEST_BINARY_DIR) / "generator-case";
    fs::remove_all(dir);
    fs::create_directories(dir / "site/assets");
    auto write = [&](const fs::path& p, const std::string& text) {
        std::ofstream out(dir / "site" / p, std::ios::binary);
        out << text;
    };
    write("index.html", "<!doctype html><script>console.log(1)</script><script src=\"/assets/b.js\"></script>"
                        "<script></script>");
    write("assets/b.js", "export const b = 1;");
    write("assets/a.js", "export const a = 1;");
    write("assets/mock-x.js", "export const mock = true;");
    auto generate = [&]() {
        const std::string cmd = std::string(WEBVIEW_EMBED_TOOL) + " --dir " + (dir / "site").string() + " --cpp " +
                                (dir / "out.cpp").string() + " --hpp " + (dir / "out.hpp").string() +
                                " --header-name out.hpp --namespace t --function table --exclude 'assets/mock-*.js'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        const std::string text = read_file(dir / "out.cpp");
        std::vector<std::string> found;
        for (std::size_t pos = text.find("\"'sha256-"); pos != std::string::npos;
             pos = text.find("\"'sha256-", pos + 1)) {
            found.push_back(text.substr(pos + 1, 53));
        }
        return std::make_pair(text, found);
    };
    const auto [first, hashes] = generate();
    EXPECT_EQ(first.find("mock-x.js"), std::string::npos);
    EXPECT_NE(first.find("\"/assets/a.js\""), std::string::npos);
    // Two script files, then the document's one non-empty inline script.
    ASSERT_EQ(hashes.size(), 3u);
    std::vector<std::string> global = {sha256_source("export const a = 1;"), sha256_source("export const b = 1;")};
    std::sort(global.begin(), global.end());
    EXPECT_EQ(hashes[0], global[0]);
    EXPECT_EQ(hashes[1], global[1]);
    EXPECT_EQ(hashes[2], sha256_source("console.log(1)"));

    write("assets/a.js", "export const a = 2;");
    const auto [second, changed] = generate();
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_TRUE(std::is_sorted(changed.begin(), changed.begin() + 2));
    EXPECT_NE(std::find(changed.begin(), changed.end(), sha256_source("export const a = 2;")), changed.end());
    EXPECT_EQ(std::find(changed.begin(), changed.end(), sha256_source("export const a = 1;")), changed.end());

    const std::string missing = std::string(WEBVIEW_EMBED_TOOL) + " --dir " + (dir / "nope").string() + " --cpp " +
                                (dir / "x.cpp").string() + " --hpp " + (dir / "x.hpp").string() +
                                " --function f 2>/dev/null";
    EXPECT_NE(std::system(missing.c_str()), 0);
}
