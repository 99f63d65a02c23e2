#include "rure/webview/assets.hpp"

#include <brotli/decode.h>

#include "rure/webview/asset_hash.hpp"

namespace rure::webview {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint16_t> slots,
                       std::uint64_t seed, ScriptHashes hashes)
    : entries_(entries), slots_(slots), seed_(seed), hashes_(hashes) {}

std::uint64_t AssetTable::slot_hash(std::string_view key, std::uint64_t seed) {
    return asset_slot_hash(key, seed);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t slot = asset_slot_hash(key, seed_) & (slots_.size() - 1);
    const std::uint16_t index = slots_[slot];
    if (index == 0 || index > entries_.size()) return nullptr;
    const AssetEntry& entry = entries_[index - 1];
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    return brotli_decompress(entry->data, entry->served_size);
}

std::vector<std::string> AssetTable::hash_sources_for(std::string_view document) const {
    std::vector<std::string> out(hashes_.global.begin(), hashes_.global.end());
    for (const DocumentHashes& doc : hashes_.documents) {
        if (doc.document == document) {
            out.insert(out.end(), doc.inline_scripts.begin(), doc.inline_scripts.end());
        }
    }
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data,
                                             std::size_t expected_size, std::size_t limit) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    out.reserve(expected_size < limit ? expected_size : limit);
    const std::uint8_t* next_in = data.data();
    std::size_t avail_in = data.size();
    std::uint8_t buffer[16384];
    bool ok = false;
    for (;;) {
        std::uint8_t* next_out = buffer;
        std::size_t avail_out = sizeof buffer;
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        const std::size_t produced = sizeof buffer - avail_out;
        if (out.size() + produced > limit) break;
        out.append(reinterpret_cast<const char*>(buffer), produced);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            ok = avail_in == 0;
            break;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        break;  // error, or the stream ended early
    }
    BrotliDecoderDestroyInstance(state);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace rure::webview
