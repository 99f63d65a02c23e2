// Build-time generator: turns a folder of built web UI files into a compiled asset table
// (brotli-compressed data, a perfect-hash slot table and the script hashes for the
// Content-Security-Policy). Output files are rewritten only when their text changes.
//
//   webview-embed-assets --dir DIR --cpp OUT.cpp --hpp OUT.hpp --header-name NAME.hpp
//                        --namespace NS --function FN [--exclude GLOB]...
//   webview-embed-assets --synthesize-js OUT.js BYTES

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <rerud/base/sha256.hpp>

#include "rure/webview/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path dir, cpp, hpp;
    std::string header_name, ns, function;
    std::vector<std::string> excludes;
};

bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p; ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++; mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1; t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return static_cast<bool>(in) || in.eof();
}

bool write_if_changed(const fs::path& p, const std::string& text) {
    std::string old;
    if (fs::exists(p) && read_file(p, old) && old == text) return true;
    fs::create_directories(p.parent_path());
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

// Adds the Content-Security-Policy source of a script ("'sha256-" and its digest in base64);
// false when SHA-256 cannot be run.
bool add_hash_source(std::vector<std::string>& sources, std::string_view script) {
    const auto digest = rerud::base::sha256(script);
    if (!digest) return false;
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest->data(), static_cast<int>(digest->size()));
    sources.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'");
    return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Inline script bodies of an HTML document: <script> elements without a src attribute
// whose content is not empty.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        const std::size_t tag_end = low.find('>', pos);
        if (tag_end == std::string::npos) break;
        const std::string tag = low.substr(pos, tag_end - pos);
        bool has_src = false;
        for (std::size_t i = 7; i + 3 <= tag.size(); ++i) {
            if (tag.compare(i, 3, "src") == 0 && (tag[i - 1] == ' ' || tag[i - 1] == '\t' || tag[i - 1] == '\n') &&
                (i + 3 == tag.size() || tag[i + 3] == '=' || tag[i + 3] == ' ' || tag[i + 3] == '>')) {
                has_src = true;
            }
        }
        const std::size_t close = low.find("</script", tag_end);
        if (close == std::string::npos) break;
        if (!has_src && close > tag_end + 1) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close + 8;
    }
    return out;
}

std::string compress(const std::string& data, const std::string& key) {
    BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
    if (ends_with(key, ".woff2") || ends_with(key, ".ttf") || ends_with(key, ".otf")) mode = BROTLI_MODE_FONT;
    else if (ends_with(key, ".js") || ends_with(key, ".css") || ends_with(key, ".html") ||
             ends_with(key, ".svg") || ends_with(key, ".json")) mode = BROTLI_MODE_TEXT;
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') { out += '\\'; out += c; }
        else if (u < 0x20 || u >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        } else out += c;
    }
    return out + "\"";
}

int synthesize_js(const char* path, const char* bytes_text) {
    const std::size_t target = std::stoul(bytes_text);
    std::string out;
    out.reserve(target + 256);
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    auto next = [&x] { x ^= x << 13; x ^= x >> 7; x ^= x << 17; return x; };
    static const char* words[] = {"state", "entry", "project", "client", "timer", "render", "update",
                                  "value", "items", "label", "period", "minutes", "snapshot", "props"};
    std::size_t n = 0;
    while (out.size() < target) {
        const char* a = words[next() % 14];
        const char* b = words[next() % 14];
        out += "function f" + std::to_string(n++) + "(" + a + "," + b + "){const r=" + a + "." + b +
               "?" + std::to_string(next() % 100000) + ":" + b + ".length*" + std::to_string(next() % 97) +
               ";return r+\"" + a + "-" + std::to_string(next() % 1000000) + "\";}\n";
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << out;
    return f ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--synthesize-js") return synthesize_js(argv[2], argv[3]);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--dir") o.dir = value;
        else if (flag == "--cpp") o.cpp = value;
        else if (flag == "--hpp") o.hpp = value;
        else if (flag == "--header-name") o.header_name = value;
        else if (flag == "--namespace") o.ns = value;
        else if (flag == "--function") o.function = value;
        else if (flag == "--exclude") o.excludes.push_back(value);
        else { std::cerr << "webview-embed-assets: unknown option " << flag << "\n"; return 2; }
    }
    if (o.dir.empty() || o.cpp.empty() || o.hpp.empty() || o.function.empty()) {
        std::cerr << "webview-embed-assets: --dir, --cpp, --hpp and --function are required\n";
        return 2;
    }
    if (!fs::is_directory(o.dir)) {
        std::cerr << "webview-embed-assets: " << o.dir << " is not a folder (was the web UI built?)\n";
        return 1;
    }

    struct File { std::string key; std::string data; std::string packed; };
    std::vector<File> files;
    for (const auto& e : fs::recursive_directory_iterator(o.dir)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), o.dir).generic_string();
        bool excluded = false;
        for (const auto& g : o.excludes) excluded = excluded || glob_match(g, rel);
        if (excluded) continue;
        File f;
        f.key = "/" + rel;
        if (!read_file(e.path(), f.data)) { std::cerr << "cannot read " << e.path() << "\n"; return 1; }
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    if (files.size() > 60000) { std::cerr << "too many assets\n"; return 1; }

    std::vector<std::string> global;
    std::map<std::string, std::vector<std::string>> documents;
    for (File& f : files) {
        f.packed = compress(f.data, f.key);
        if (f.packed.empty() && !f.data.empty()) { std::cerr << "brotli failed for " << f.key << "\n"; return 1; }
        bool hashed = !ends_with(f.key, ".js") || add_hash_source(global, f.data);
        if (ends_with(f.key, ".html")) {
            auto& list = documents[f.key];
            for (const auto& s : inline_scripts(f.data)) hashed = hashed && add_hash_source(list, s);
        }
        if (!hashed) {
            std::cerr << "webview-embed-assets: " << rerud::base::to_text(rerud::base::Sha256Error::unavailable)
                      << " for " << f.key << "\n";
            return 1;
        }
    }
    std::sort(global.begin(), global.end());

    // Perfect hash: the first seed that puts every key in its own slot.
    std::size_t slot_count = 1;
    while (slot_count < files.size() * 2) slot_count <<= 1;
    std::vector<std::uint16_t> slots;
    std::uint64_t seed = 0;
    for (;; ++seed) {
        slots.assign(slot_count, 0);
        bool ok = true;
        for (std::size_t i = 0; i < files.size() && ok; ++i) {
            const std::size_t s = rure::webview::asset_slot_hash(files[i].key, seed) & (slot_count - 1);
            if (slots[s] != 0) ok = false;
            else slots[s] = static_cast<std::uint16_t>(i + 1);
        }
        if (ok) break;
    }

    std::ostringstream c;
    c << "// Generated by webview-embed-assets from " << o.dir.generic_string() << ". Do not edit.\n";
    c << "#include \"" << o.header_name << "\"\n\n#include <cstdint>\n#include <string_view>\n\n";
    c << "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        c << "alignas(16) constexpr std::uint8_t kData" << i << "[" << std::max<std::size_t>(files[i].packed.size(), 1) << "] = {";
        for (std::size_t b = 0; b < files[i].packed.size(); ++b) {
            if (b % 24 == 0) c << "\n";
            c << static_cast<unsigned>(static_cast<unsigned char>(files[i].packed[b])) << ',';
        }
        c << "};\n";
    }
    c << "\nconstexpr rure::webview::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        c << "    {" << cpp_string(files[i].key) << ", {kData" << i << ", " << files[i].packed.size() << "}, "
          << files[i].data.size() << "},\n";
    }
    if (files.empty()) c << "    {\"\", {}, 0},\n";
    c << "};\n\nconstexpr std::uint16_t kSlots[] = {";
    for (std::size_t i = 0; i < slots.size(); ++i) c << (i % 16 == 0 ? "\n    " : " ") << slots[i] << ',';
    c << "\n};\n\n";
    c << "constexpr std::string_view kGlobalHashes[] = {\n";
    for (const auto& h : global) c << "    " << cpp_string(h) << ",\n";
    if (global.empty()) c << "    \"\",\n";
    c << "};\n\n";
    std::size_t d = 0;
    for (const auto& [doc, list] : documents) {
        c << "constexpr std::string_view kInline" << d++ << "[] = {\n";
        for (const auto& h : list) c << "    " << cpp_string(h) << ",\n";
        if (list.empty()) c << "    \"\",\n";
        c << "};\n";
    }
    c << "\nconstexpr rure::webview::DocumentHashes kDocuments[] = {\n";
    d = 0;
    for (const auto& [doc, list] : documents) {
        c << "    {" << cpp_string(doc) << ", {kInline" << d++ << ", " << list.size() << "}},\n";
    }
    if (documents.empty()) c << "    {\"\", {}},\n";
    c << "};\n\n}  // namespace\n\n";
    if (!o.ns.empty()) c << "namespace " << o.ns << " {\n\n";
    c << "const rure::webview::AssetTable& " << o.function << "() {\n"
      << "    static const rure::webview::AssetTable table(\n"
      << "        std::span<const rure::webview::AssetEntry>(kEntries, " << files.size() << "),\n"
      << "        std::span<const std::uint16_t>(kSlots, " << slots.size() << "), " << seed << "ull,\n"
      << "        rure::webview::ScriptHashes{std::span<const std::string_view>(kGlobalHashes, " << global.size() << "),\n"
      << "                                    std::span<const rure::webview::DocumentHashes>(kDocuments, "
      << documents.size() << ")});\n"
      << "    return table;\n}\n";
    if (!o.ns.empty()) c << "\n}  // namespace " << o.ns << "\n";

    std::ostringstream h;
    h << "// Generated by webview-embed-assets. Do not edit.\n#pragma once\n\n#include \"rure/webview/assets.hpp\"\n\n";
    if (!o.ns.empty()) h << "namespace " << o.ns << " {\n\n";
    h << "// The web UI embedded from " << o.dir.filename().generic_string() << " (" << files.size() << " files).\n";
    h << "const rure::webview::AssetTable& " << o.function << "();\n";
    if (!o.ns.empty()) h << "\n}  // namespace " << o.ns << "\n";

    if (!write_if_changed(o.hpp, h.str()) || !write_if_changed(o.cpp, c.str())) {
        std::cerr << "webview-embed-assets: cannot write the output\n";
        return 1;
    }
    return 0;
}
