// An item is one piece of content a phone hands to the desktop: a receipt, a recording or a
// time entry. The offer describes it in an ItemMeta; its bytes follow in chunks of 32768 bytes
// (the last one shorter, an empty item one empty chunk), written into a staging file and
// checked against the offered SHA-256 once all are in. A transfer that breaks off resumes from
// the first whole chunk the desktop does not hold yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <rerud/base/expected.hpp>
#include <rerud/remote/uuid.hpp>

namespace rerud::remote {

inline constexpr std::uint64_t kChunkSize = 32768;

enum class ItemKind : std::uint8_t { Receipt = 0, Recording = 1, TimeEntry = 2 };
// "receipt", "recording", "time_entry".
std::string_view item_kind_name(ItemKind kind);

struct ItemMeta {
    Uuid item_id;
    ItemKind kind = ItemKind::Receipt;
    std::int64_t created_at = 0;
    std::uint64_t plain_len = 0;
    std::string sha256;  // hexadecimal as offered; compared only once all chunks are in
    std::optional<std::string> name_hint;

    // The number of chunks: ceil(plain_len / 32768), at least 1. An item whose count does not
    // fit 32 bits is never accepted; counting one is a programming error.
    std::uint32_t chunk_count() const;
    // The byte range [start, end) chunk `index` covers; empty at the end for an index past the last.
    std::pair<std::uint64_t, std::uint64_t> chunk_range(std::uint32_t index) const;
    // The first chunk still needed when the staging file holds `staged_len` bytes: the count
    // when a non-empty item is all there, else the number of whole chunks held.
    std::uint32_t resume_index(std::uint64_t staged_len) const;
    // The staged content's digest (64 lowercase hex digits) equals the offered one, ignoring ASCII case.
    bool digest_matches(std::string_view staged_sha256) const;

    // The compact JSON object with every key, in field order.
    void write_json(std::string& out) const;
    // Reads the object form (keys in any order, unknown keys skipped) or the positional form of
    // exactly six values. The error ends with the reader's position.
    static base::expected<ItemMeta, std::string> from_json(std::string_view text);

    bool operator==(const ItemMeta&) const = default;
};

}  // namespace rerud::remote
