#include <rerud/remote/companion/records.hpp>

#include <algorithm>
#include <span>

#include <rerud/remote/json_out.hpp>

#include "json/values.hpp"

namespace rerud::remote::companion {
namespace {

using base::unexpected;
using json::Node;
using json::Result;

json::Error cut_short(const Node& node) { return json::Error{"", node.end}; }

// An app from the text of a pairing file: its name, or an object whose one member is the name
// with null as value. That object ends at its closing brace: a comma, a second member or any
// other character after the member's value stops the reading there, so `text` (the whole file)
// is looked at past the value.
Result<RemoteApp> read_app_text(const Node& v, std::string_view text) {
    auto by_name = [](const std::string& name, std::size_t position) -> Result<RemoteApp> {
        auto app = app_from_name(name);
        if (!app) return unexpected(json::Error{app.error(), position});
        return *app;
    };
    if (v.kind == Node::Kind::String) return by_name(v.text, v.end);
    if (v.kind != Node::Kind::Object) return unexpected(json::Error{"expected value", v.end});
    if (v.members.empty()) {
        if (!v.complete) return unexpected(cut_short(v));
        return unexpected(json::Error{"expected value", v.end});
    }
    const json::Member& m = v.members.front();
    RemoteApp app = RERUD_TRY(by_name(m.key, m.key_end));
    if (m.value.kind == Node::Kind::Missing) return unexpected(cut_short(v));
    if (m.value.kind != Node::Kind::Null) return unexpected(json::invalid_type(m.value, "unit"));
    const std::size_t next = json::next_non_blank(text, m.value.end);
    if (next == text.size()) return unexpected(cut_short(v));
    if (text[next] != '}') return unexpected(json::Error{"expected value", next + 1});
    if (!v.complete) return unexpected(cut_short(v));
    return app;
}

Result<std::optional<std::string>> read_optional_string(const Node& v) {
    if (v.kind == Node::Kind::Null) return std::optional<std::string>();
    return std::optional<std::string>(RERUD_TRY(json::read_string(v)));
}

Result<std::optional<std::int64_t>> read_optional_time(const Node& v) {
    if (v.kind == Node::Kind::Null) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(RERUD_TRY(json::read_i64(v)));
}

template <class T, class F>
Result<std::vector<T>> read_sequence(const Node& v, F&& element) {
    if (v.kind != Node::Kind::Array) return unexpected(json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    for (const Node& e : v.elements) out.push_back(RERUD_TRY(element(e)));
    if (!v.complete) return unexpected(cut_short(v));
    return out;
}

Result<std::map<RemoteApp, std::int64_t>> read_last_seen(const Node& v) {
    if (v.kind != Node::Kind::Object) return unexpected(json::invalid_type(v, "a map"));
    std::map<RemoteApp, std::int64_t> out;
    for (const json::Member& m : v.members) {
        auto app = app_from_name(m.key);
        if (!app) return unexpected(json::Error{app.error(), m.key_end});
        out[*app] = RERUD_TRY(json::read_i64(m.value));
    }
    if (!v.complete) return unexpected(cut_short(v));
    return out;
}

// Reads the map into `out`, which it replaces: filled in place, as a map handed back in a
// result and moved out of it makes GCC 12's optimiser see a free of the map's inline bucket.
Result<void> read_received(const Node& v, std::unordered_map<Uuid, std::int64_t, UuidHash>& out) {
    if (v.kind != Node::Kind::Object) return unexpected(json::invalid_type(v, "a map"));
    out.clear();
    for (const json::Member& m : v.members) {
        auto id = Uuid::parse(m.key);
        if (!id) return unexpected(json::Error{"UUID parsing failed: " + id.error(), m.key_end});
        out[*id] = RERUD_TRY(json::read_i64(m.value));
    }
    if (!v.complete) return unexpected(cut_short(v));
    return {};
}

// How one record reads: its keys in table order, which of them must be present in the object
// form, how many leading values the positional form needs, and its names in errors.
struct RecordShape {
    std::span<const std::string_view> keys;
    std::uint32_t required;   // a bit per key
    std::size_t positional;   // values the positional form cannot do without
    std::string_view name;    // "struct SuitePairing"
    std::string_view too_short;  // "struct SuitePairing with 9 elements"
};

template <class Rec, class F>
Result<Rec> read_record(const Node& node, const RecordShape& shape, F&& field) {
    Rec rec;
    std::uint32_t have = 0;
    auto set = [&](std::size_t i, const Node& v) -> Result<void> {
        have |= 1u << i;
        return field(rec, i, v);
    };
    if (node.kind == Node::Kind::Object) {
        RERUD_TRY(json::walk_members(node, shape.keys, set));
        for (std::size_t i = 0; i < shape.keys.size(); ++i) {
            if ((shape.required & (1u << i)) != 0 && (have & (1u << i)) == 0) {
                return unexpected(json::missing_field(shape.keys[i], node.end));
            }
        }
        return rec;
    }
    if (node.kind == Node::Kind::Array) {
        const std::size_t n = std::min(node.elements.size(), shape.keys.size());
        for (std::size_t i = 0; i < n; ++i) RERUD_TRY(set(i, node.elements[i]));
        if (node.elements.size() > shape.keys.size()) {
            return unexpected(json::Error{"trailing characters", node.elements[shape.keys.size()].end});
        }
        if (!node.complete) return unexpected(cut_short(node));
        if (n < shape.positional) return unexpected(json::invalid_length(n, shape.too_short, node.end));
        return rec;
    }
    return unexpected(json::invalid_type(node, shape.name));
}

constexpr std::string_view kPairingKeys[] = {"id", "createdAt", "expiresAt", "originApp", "deviceName",
                                             "claimedAt", "claimCode", "lastSeenAt", "holders"};
constexpr std::string_view kRevokedKeys[] = {"id", "at"};
constexpr std::string_view kSuiteFileKeys[] = {"pairings", "revoked"};
constexpr std::string_view kLegacyKeys[] = {"id"};
constexpr std::string_view kLocalKeys[] = {"pairings", "received", "port"};

Result<SuitePairing> read_pairing(const Node& node, std::string_view text) {
    static const RecordShape shape{kPairingKeys, 0b1111, 7, "struct SuitePairing", "struct SuitePairing with 9 elements"};
    return read_record<SuitePairing>(node, shape, [text](SuitePairing& p, std::size_t i, const Node& v) -> Result<void> {
        switch (i) {
            case 0: p.id = RERUD_TRY(json::read_string(v)); break;
            case 1: p.created_at = RERUD_TRY(json::read_i64(v)); break;
            case 2: p.expires_at = RERUD_TRY(json::read_i64(v)); break;
            case 3: p.origin_app = RERUD_TRY(read_app_text(v, text)); break;
            case 4: p.device_name = RERUD_TRY(read_optional_string(v)); break;
            case 5: p.claimed_at = RERUD_TRY(read_optional_time(v)); break;
            case 6: p.claim_code = RERUD_TRY(read_optional_string(v)); break;
            case 7: p.last_seen_at = RERUD_TRY(read_last_seen(v)); break;
            default:
                p.holders = RERUD_TRY(read_sequence<RemoteApp>(v, [text](const Node& e) { return read_app_text(e, text); }));
                break;
        }
        return {};
    });
}

Result<SuiteRevoked> read_revoked(const Node& node) {
    static const RecordShape shape{kRevokedKeys, 0b11, 2, "struct SuiteRevoked", "struct SuiteRevoked with 2 elements"};
    return read_record<SuiteRevoked>(node, shape, [](SuiteRevoked& r, std::size_t i, const Node& v) -> Result<void> {
        if (i == 0) {
            r.id = RERUD_TRY(json::read_string(v));
        } else {
            r.at = RERUD_TRY(json::read_i64(v));
        }
        return {};
    });
}

Result<LegacyPairing> read_legacy(const Node& node) {
    static const RecordShape shape{kLegacyKeys, 0b1, 1, "struct LegacyPairing", "struct LegacyPairing with 1 element"};
    return read_record<LegacyPairing>(node, shape, [](LegacyPairing& p, std::size_t, const Node& v) -> Result<void> {
        p.id = RERUD_TRY(json::read_string(v));
        return {};
    });
}

Result<SuiteFile> read_suite_file(const Node& node, std::string_view text) {
    static const RecordShape shape{kSuiteFileKeys, 0, 0, "struct SuiteFile", ""};
    return read_record<SuiteFile>(node, shape, [text](SuiteFile& f, std::size_t i, const Node& v) -> Result<void> {
        if (i == 0) {
            f.pairings = RERUD_TRY(read_sequence<SuitePairing>(v, [text](const Node& e) { return read_pairing(e, text); }));
        } else {
            f.revoked = RERUD_TRY(read_sequence<SuiteRevoked>(v, read_revoked));
        }
        return {};
    });
}

Result<Local> read_local(const Node& node) {
    static const RecordShape shape{kLocalKeys, 0, 0, "struct Local", ""};
    return read_record<Local>(node, shape, [](Local& l, std::size_t i, const Node& v) -> Result<void> {
        switch (i) {
            case 0: l.pairings = RERUD_TRY(read_sequence<LegacyPairing>(v, read_legacy)); break;
            case 1: RERUD_TRY(read_received(v, l.received)); break;
            default:
                if (v.kind == Node::Kind::Null) {
                    l.port.reset();
                } else {
                    l.port = RERUD_TRY(json::read_u16(v));
                }
                break;
        }
        return {};
    });
}

}  // namespace

void write_indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

base::expected<SuiteFile, DecodeError> SuiteFile::from_json(std::string_view bytes) {
    return json::decode_document<SuiteFile>(bytes, [bytes](const Node& node) { return read_suite_file(node, bytes); });
}

base::expected<Local, DecodeError> Local::from_json(std::string_view bytes) {
    return json::decode_document<Local>(bytes, read_local);
}

void write_app(std::string& out, RemoteApp app) { json_out::append_string(out, app_name(app)); }

void write_holders(std::string& out, const std::vector<RemoteApp>& holders, std::size_t level) {
    if (holders.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < holders.size(); ++i) {
        write_indent(out, level + 1);
        write_app(out, holders[i]);
        out += i + 1 < holders.size() ? ",\n" : "\n";
    }
    write_indent(out, level);
    out += "]";
}

void write_last_seen(std::string& out, const std::map<RemoteApp, std::int64_t>& last_seen, std::size_t level) {
    if (last_seen.empty()) {
        out += "{}";
        return;
    }
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [app, at] : last_seen) {
        write_indent(out, level + 1);
        write_app(out, app);
        out += ": ";
        json_out::append_int(out, at);
        out += ++i < last_seen.size() ? ",\n" : "\n";
    }
    write_indent(out, level);
    out += "}";
}

void remove_pairings_with_id(std::vector<SuitePairing>& pairings, std::string_view id) {
    std::erase_if(pairings, [&](const SuitePairing& p) { return p.id == id; });
}

void drop_revoked_before(std::vector<SuiteRevoked>& revoked, std::int64_t cutoff) {
    std::erase_if(revoked, [&](const SuiteRevoked& r) { return r.at < cutoff; });
}

void remove_listed_ids(std::vector<std::string>& ids, const std::vector<std::string>& listed) {
    std::erase_if(ids, [&](const std::string& id) { return std::find(listed.begin(), listed.end(), id) != listed.end(); });
}

}  // namespace rerud::remote::companion
