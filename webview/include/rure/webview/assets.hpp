// The embedded web UI: a table of brotli-compressed files keyed by their absolute path
// ("/index.html", "/assets/app.js"), produced at build time by webview_embed_assets().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rure::webview {

// One embedded file. `data` is one brotli stream, decompressed on every request.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> data;
    std::size_t served_size = 0;  // size of the decompressed bytes
};

// Hash sources of the inline scripts of one HTML document.
struct DocumentHashes {
    std::string_view document;
    std::span<const std::string_view> inline_scripts;
};

// Script hashes kept beside the table: one "'sha256-…'" source per script asset, sorted
// in ascending byte order, and the inline-script sources of every HTML document.
struct ScriptHashes {
    std::span<const std::string_view> global;
    std::span<const DocumentHashes> documents;
};

// The compiled table, looked up through a perfect hash computed at build time.
class AssetTable {
public:
    AssetTable() = default;
    // `slots` has a power-of-two size; a slot holds 1 + the entry's index, or 0 when empty.
    AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint16_t> slots,
               std::uint64_t seed, ScriptHashes hashes);

    // The entry stored under exactly `key` (byte for byte), or nullptr.
    const AssetEntry* find(std::string_view key) const;
    // The decompressed bytes under `key`, or nothing when no entry has that key or
    // its stream is damaged.
    std::optional<std::string> get(std::string_view key) const;

    std::span<const AssetEntry> entries() const { return entries_; }
    const ScriptHashes& script_hashes() const { return hashes_; }
    // The hash sources for a document: the global list followed by the document's own list.
    std::vector<std::string> hash_sources_for(std::string_view document) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The slot hash shared with the build-time generator.
    static std::uint64_t slot_hash(std::string_view key, std::uint64_t seed);

private:
    std::span<const AssetEntry> entries_;
    std::span<const std::uint16_t> slots_;
    std::uint64_t seed_ = 0;
    ScriptHashes hashes_;
};

// Brotli (RFC 7932) decoding of one stream; nothing when the stream is damaged or
// would exceed `limit` bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data,
                                             std::size_t expected_size,
                                             std::size_t limit = 256u << 20);

}  // namespace rure::webview
