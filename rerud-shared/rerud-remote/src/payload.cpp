#include <rerud/remote/payload.hpp>

#include <rerud/graph/text.hpp>
#include <rerud/remote/item.hpp>
#include <rerud/remote/json_out.hpp>

#include "item_json.hpp"

namespace rerud::remote {
namespace {

using base::unexpected;
using json::Node;

constexpr std::int64_t kEarliestStart = 1577836800;  // 2020-01-01 00:00:00 UTC
constexpr std::int64_t kLongestEntry = 86400;
constexpr std::int32_t kWidestOffset = 50400;
constexpr std::size_t kNoteChars = 2000;
constexpr std::size_t kProjectIdChars = 128;
constexpr std::size_t kProjectNameChars = 200;

// Invisible and bidirectional format characters a phone's text must not carry.
bool is_hidden_format(char32_t cp) {
    return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Characters of UTF-8 text, counted without decoding: the bytes that are not continuation bytes.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

json::Result<std::optional<std::string>> read_optional_text(const Node& v) {
    if (v.kind == Node::Kind::Null) return std::optional<std::string>();
    return std::optional<std::string>(RERUD_TRY(json::read_string(v)));
}

constexpr std::string_view kEntryKeys[] = {"id", "projectId", "projectName", "start", "end", "utcOffsetSecs", "note"};

json::Result<payload::RemoteTimeEntry> read_entry(const Node& node) {
    payload::RemoteTimeEntry e;
    std::uint32_t have = 0;
    auto field = [&](std::size_t i, const Node& v) -> json::Result<void> {
        have |= 1u << i;
        switch (i) {
            case 0: e.id = RERUD_TRY(detail::read_uuid(v)); break;
            case 1: e.project_id = RERUD_TRY(read_optional_text(v)); break;
            case 2: e.project_name = RERUD_TRY(read_optional_text(v)); break;
            case 3: e.start = RERUD_TRY(json::read_i64(v)); break;
            case 4: e.end = RERUD_TRY(json::read_i64(v)); break;
            case 5: e.utc_offset_secs = RERUD_TRY(json::read_i32(v)); break;
            default: e.note = RERUD_TRY(json::read_string(v)); break;
        }
        return {};
    };
    if (node.kind == Node::Kind::Object) {
        RERUD_TRY(json::walk_members(node, kEntryKeys, field));
        constexpr std::uint32_t kRequired = 0b1111001;  // all but projectId and projectName
        if ((have & kRequired) != kRequired) return unexpected(json::Error{"missing field", node.end});
        return e;
    }
    if (node.kind == Node::Kind::Array) {
        if (!node.complete || node.elements.size() != 7) return unexpected(json::Error{"invalid length", node.end});
        for (std::size_t i = 0; i < 7; ++i) RERUD_TRY(field(i, node.elements[i]));
        return e;
    }
    return unexpected(json::invalid_type(node, "struct RemoteTimeEntry"));
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t max_chars, bool keep_line_feeds) {
    std::string kept;
    kept.reserve(std::min(text.size(), max_chars * 4));
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size() && count < max_chars;) {
        const std::size_t at = pos;
        const char32_t cp = graph::text::next_code_point(text, pos);
        if (graph::text::is_control(cp) && !(cp == U'\n' && keep_line_feeds)) continue;
        if (is_hidden_format(cp)) continue;
        kept.append(text.substr(at, pos - at));
        ++count;
    }
    return std::string(graph::text::trim_unicode(kept));
}

namespace payload {

std::vector<std::uint8_t> CatalogPayload::to_json() const {
    std::string out;
    out.reserve(128);
    out.push_back('{');
    json_out::append_key(out, "generatedAt", false);
    json_out::append_int(out, generated_at);
    json_out::append_key(out, "clients");
    out.push_back('[');
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.push_back('{');
        json_out::append_key(out, "id", false);
        json_out::append_string(out, clients[i].id);
        json_out::append_key(out, "name");
        json_out::append_string(out, clients[i].name);
        out.push_back('}');
    }
    out.push_back(']');
    json_out::append_key(out, "projects");
    out.push_back('[');
    auto optional_text = [&](const std::optional<std::string>& v) {
        if (v) {
            json_out::append_string(out, *v);
        } else {
            out += "null";
        }
    };
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.push_back('{');
        json_out::append_key(out, "id", false);
        json_out::append_string(out, projects[i].id);
        json_out::append_key(out, "name");
        json_out::append_string(out, projects[i].name);
        json_out::append_key(out, "color");
        optional_text(projects[i].color);
        json_out::append_key(out, "clientId");
        optional_text(projects[i].client_id);
        out.push_back('}');
    }
    out += "]}";
    return {out.begin(), out.end()};
}

std::vector<std::span<const std::uint8_t>> catalog_parts(std::span<const std::uint8_t> payload) {
    std::vector<std::span<const std::uint8_t>> parts;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(kChunkSize, payload.size() - at);
        parts.push_back(payload.subspan(at, n));
        at += n;
    } while (at < payload.size());
    return parts;
}

base::expected<RemoteTimeEntry, RemoteTimeEntryError> RemoteTimeEntry::parse(std::string_view text) {
    auto decoded = json::decode_document<RemoteTimeEntry>(text, read_entry);
    if (!decoded) return unexpected(RemoteTimeEntryError::Invalid);
    RemoteTimeEntry e = std::move(*decoded);
    RERUD_TRY(validate(e));
    e.note = clean_text(e.note, kNoteChars, true);
    if (e.project_name) e.project_name = clean_text(*e.project_name, kProjectNameChars, false);
    return e;
}

base::expected<void, RemoteTimeEntryError> RemoteTimeEntry::validate(const RemoteTimeEntry& e) {
    if (e.end <= e.start) return unexpected(RemoteTimeEntryError::EndNotAfterStart);
    // end > start here, so the difference is positive; compare without overflowing.
    if (static_cast<std::uint64_t>(e.end) - static_cast<std::uint64_t>(e.start) > static_cast<std::uint64_t>(kLongestEntry)) {
        return unexpected(RemoteTimeEntryError::LongerThanADay);
    }
    if (char_count(e.note) > kNoteChars) return unexpected(RemoteTimeEntryError::NoteTooLong);
    if (e.start < kEarliestStart) return unexpected(RemoteTimeEntryError::Invalid);
    if (e.utc_offset_secs < -kWidestOffset || e.utc_offset_secs > kWidestOffset) {
        return unexpected(RemoteTimeEntryError::Invalid);
    }
    if (e.project_id && char_count(*e.project_id) > kProjectIdChars) return unexpected(RemoteTimeEntryError::Invalid);
    if (e.project_name && char_count(*e.project_name) > kProjectNameChars) {
        return unexpected(RemoteTimeEntryError::Invalid);
    }
    return {};
}

}  // namespace payload
}  // namespace rerud::remote
