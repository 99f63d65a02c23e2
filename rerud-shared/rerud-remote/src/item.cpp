#include <rerud/remote/item.hpp>

#include <cstdio>
#include <cstdlib>

#include <rerud/remote/json_out.hpp>

#include "item_json.hpp"

namespace rerud::remote {
namespace {

using base::unexpected;
using json::Node;

constexpr std::string_view kKindNames[] = {"receipt", "recording", "time_entry"};
constexpr std::string_view kItemMetaStruct = "struct ItemMeta with 6 elements";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view item_kind_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Receipt: return "receipt";
        case ItemKind::Recording: return "recording";
        case ItemKind::TimeEntry: return "time_entry";
    }
    return "receipt";
}

std::uint32_t ItemMeta::chunk_count() const {
    std::uint64_t n = plain_len / kChunkSize + (plain_len % kChunkSize != 0 ? 1 : 0);
    if (n == 0) n = 1;
    if (n > 0xFFFFFFFFULL) {
        std::fputs("item larger than u32 chunks\n", stderr);
        std::abort();
    }
    return static_cast<std::uint32_t>(n);
}

std::pair<std::uint64_t, std::uint64_t> ItemMeta::chunk_range(std::uint32_t index) const {
    const std::uint64_t start = std::min(static_cast<std::uint64_t>(index) * kChunkSize, plain_len);
    const std::uint64_t end = std::min(start + kChunkSize, plain_len);
    return {start, end};
}

std::uint32_t ItemMeta::resume_index(std::uint64_t staged_len) const {
    if (plain_len > 0 && staged_len >= plain_len) return chunk_count();
    return static_cast<std::uint32_t>(std::min(staged_len, plain_len) / kChunkSize);
}

bool ItemMeta::digest_matches(std::string_view staged_sha256) const {
    if (sha256.size() != staged_sha256.size()) return false;
    for (std::size_t i = 0; i < sha256.size(); ++i) {
        if (lower_ascii(sha256[i]) != lower_ascii(staged_sha256[i])) return false;
    }
    return true;
}

void ItemMeta::write_json(std::string& out) const {
    out.push_back('{');
    json_out::append_key(out, "item_id", false);
    json_out::append_string(out, item_id.to_string());
    json_out::append_key(out, "kind");
    json_out::append_string(out, item_kind_name(kind));
    json_out::append_key(out, "created_at");
    json_out::append_int(out, created_at);
    json_out::append_key(out, "plain_len");
    json_out::append_uint(out, plain_len);
    json_out::append_key(out, "sha256");
    json_out::append_string(out, sha256);
    json_out::append_key(out, "name_hint");
    if (name_hint) {
        json_out::append_string(out, *name_hint);
    } else {
        out += "null";
    }
    out.push_back('}');
}

base::expected<ItemMeta, std::string> ItemMeta::from_json(std::string_view text) {
    auto meta = json::decode_document<ItemMeta>(text, [](const Node& root) { return detail::read_item_meta(root); });
    if (!meta) return unexpected(meta.error().to_string());
    return std::move(*meta);
}

namespace detail {

json::Result<Uuid> read_uuid(const Node& node) {
    if (node.kind != Node::Kind::String) return unexpected(json::invalid_type(node, "a formatted UUID string"));
    auto id = Uuid::parse(node.text);
    if (!id) return unexpected(json::Error{"UUID parsing failed: " + id.error(), node.end});
    return *id;
}

json::Result<std::size_t> read_enum(const Node& node, std::span<const std::string_view> names) {
    auto by_name = [&](const std::string& name, std::size_t position) -> json::Result<std::size_t> {
        std::size_t i = 0;
        for (auto n : names) {
            if (n == name) return i;
            ++i;
        }
        return unexpected(json::unknown_variant(name, names, position));
    };
    if (node.kind == Node::Kind::String) return by_name(node.text, node.end);
    if (node.kind == Node::Kind::Object && node.complete) {
        if (node.members.size() != 1) return unexpected(json::invalid_value(node, "map with a single key"));
        const json::Member& m = node.members.front();
        auto index = by_name(m.key, m.key_end);
        if (!index) return index;
        const Node& v = m.value;
        const bool unit = v.kind == Node::Kind::Null || (v.kind == Node::Kind::Object && v.members.empty());
        if (!unit) return unexpected(json::invalid_type(v, "unit"));
        return index;
    }
    return unexpected(json::invalid_type(node, "string or map"));
}

json::Result<ItemMeta> read_item_meta(const Node& node) {
    ItemMeta meta;
    bool have[5] = {false, false, false, false, false};
    auto field = [&](std::size_t i, const Node& v) -> json::Result<void> {
        switch (i) {
            case 0: meta.item_id = RERUD_TRY(read_uuid(v)); break;
            case 1: meta.kind = static_cast<ItemKind>(RERUD_TRY(read_enum(v, kKindNames))); break;
            case 2: meta.created_at = RERUD_TRY(json::read_i64(v)); break;
            case 3: meta.plain_len = RERUD_TRY(json::read_u64(v)); break;
            case 4: meta.sha256 = RERUD_TRY(json::read_string(v)); break;
            case 5:
                if (v.kind != Node::Kind::Null) meta.name_hint = RERUD_TRY(json::read_string(v));
                return {};
        }
        have[i] = true;
        return {};
    };
    static constexpr std::string_view kKeys[] = {"item_id", "kind", "created_at", "plain_len", "sha256", "name_hint"};
    if (node.kind == Node::Kind::Object) {
        RERUD_TRY(json::walk_members(node, kKeys, field));
        for (std::size_t i = 0; i < 5; ++i) {
            if (!have[i]) return unexpected(json::missing_field(kKeys[i], node.end));
        }
        return meta;
    }
    if (node.kind == Node::Kind::Array) {
        std::size_t i = 0;
        for (const Node& v : node.elements) {
            if (i == 6) break;
            RERUD_TRY(field(i, v));
            ++i;
        }
        if (!node.complete) return unexpected(json::Error{"", node.end});
        if (node.elements.size() != 6) return unexpected(json::invalid_length(node.elements.size(), kItemMetaStruct, node.end));
        return meta;
    }
    return unexpected(json::invalid_type(node, "struct ItemMeta"));
}

}  // namespace detail
}  // namespace rerud::remote
