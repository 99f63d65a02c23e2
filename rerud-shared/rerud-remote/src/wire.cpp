#include <rerud/remote/wire.hpp>

#include <array>
#include <cstring>

#include <rerud/remote/json_out.hpp>
#include <rerud/remote/noise.hpp>

#include "item_json.hpp"

namespace rerud::remote::wire {
namespace {

using base::unexpected;
using json::Node;
using json::Result;

constexpr std::array<std::string_view, 17> kTags = {
    "welcome", "claim",   "new_key", "key_stored",      "refused",         "offer", "need",  "chunk",
    "delivered", "rejected", "later", "catalog_request", "catalog", "catalog_part", "catalog_unchanged", "bye",
    "revoke"};

constexpr std::string_view kAppNames[] = {"zuruz", "riri", "rure"};
constexpr std::string_view kRefuseNames[] = {"qr_expired", "already_claimed", "not_allowed", "busy"};
constexpr std::string_view kLaterNames[] = {"busy", "not_ready", "read_only", "no_space"};

// ---- writing ----

void put_uuid(std::string& out, std::string_view key, const Uuid& id) {
    json_out::append_key(out, key);
    json_out::append_string(out, id.to_string());
}

void put_u32(std::string& out, std::string_view key, std::uint32_t v) {
    json_out::append_key(out, key);
    json_out::append_uint(out, v);
}

void put_text(std::string& out, std::string_view key, std::string_view v) {
    json_out::append_key(out, key);
    json_out::append_string(out, v);
}

struct HeaderWriter {
    std::string& out;

    void operator()(const Welcome& m) {
        put_text(out, "app", companion::app_name(m.app));
        put_text(out, "desktop_name", m.desktop_name);
        json_out::append_key(out, "desktop_time");
        json_out::append_int(out, m.desktop_time);
        json_out::append_key(out, "claim_required");
        out += m.claim_required ? "true" : "false";
        json_out::append_key(out, "refused");
        if (m.refused) {
            json_out::append_string(out, refuse_reason_wire_name(*m.refused));
        } else {
            out += "null";
        }
        json_out::append_key(out, "apps");
        out.push_back('[');
        for (std::size_t i = 0; i < m.apps.size(); ++i) {
            if (i > 0) out.push_back(',');
            json_out::append_string(out, companion::app_name(m.apps[i]));
        }
        out += "]";
        json_out::append_key(out, "ports");
        out.push_back('[');
        for (std::size_t i = 0; i < m.ports.size(); ++i) {
            if (i > 0) out.push_back(',');
            out.push_back('[');
            json_out::append_string(out, companion::app_name(m.ports[i].first));
            out.push_back(',');
            json_out::append_uint(out, m.ports[i].second);
            out.push_back(']');
        }
        out += "]";
    }
    void operator()(const Claim& m) { put_text(out, "device_name", m.device_name); }
    void operator()(const NewKey& m) { put_text(out, "key", m.key); }
    void operator()(const KeyStored&) {}
    void operator()(const Refused& m) { put_text(out, "reason", refuse_reason_wire_name(m.reason)); }
    void operator()(const Offer& m) {
        json_out::append_key(out, "item");
        m.item.write_json(out);
    }
    void operator()(const Need& m) {
        put_uuid(out, "item_id", m.item_id);
        put_u32(out, "from", m.from);
    }
    void operator()(const Chunk& m) {
        put_uuid(out, "item_id", m.item_id);
        put_u32(out, "index", m.index);
    }
    void operator()(const Delivered& m) { put_uuid(out, "item_id", m.item_id); }
    void operator()(const Rejected& m) {
        put_uuid(out, "item_id", m.item_id);
        put_text(out, "reason", m.reason);
    }
    void operator()(const Later& m) {
        put_uuid(out, "item_id", m.item_id);
        put_text(out, "code", later_code_name(m.code));
    }
    void operator()(const CatalogRequest& m) {
        json_out::append_key(out, "have");
        if (m.have) {
            json_out::append_int(out, *m.have);
        } else {
            out += "null";
        }
    }
    void operator()(const Catalog& m) {
        json_out::append_key(out, "generated_at");
        json_out::append_int(out, m.generated_at);
        put_u32(out, "parts", m.parts);
    }
    void operator()(const CatalogPart& m) { put_u32(out, "index", m.index); }
    void operator()(const CatalogUnchanged&) {}
    void operator()(const Bye&) {}
    void operator()(const Revoke&) {}
};

// ---- reading ----

// The fields of one variant: their keys, which of them may be missing (a bit each), and what
// the positional form is called in the too-short error.
struct VariantShape {
    std::span<const std::string_view> keys;
    std::uint32_t optional = 0;
    std::string_view positional;
};

constexpr std::string_view kWelcomeKeys[] = {"app", "desktop_name", "desktop_time", "claim_required",
                                             "refused", "apps", "ports"};
constexpr std::string_view kDeviceNameKeys[] = {"device_name"};
constexpr std::string_view kKeyKeys[] = {"key"};
constexpr std::string_view kReasonKeys[] = {"reason"};
constexpr std::string_view kItemKeys[] = {"item"};
constexpr std::string_view kNeedKeys[] = {"item_id", "from"};
constexpr std::string_view kChunkKeys[] = {"item_id", "index"};
constexpr std::string_view kItemIdKeys[] = {"item_id"};
constexpr std::string_view kRejectedKeys[] = {"item_id", "reason"};
constexpr std::string_view kLaterKeys[] = {"item_id", "code"};
constexpr std::string_view kHaveKeys[] = {"have"};
constexpr std::string_view kCatalogKeys[] = {"generated_at", "parts"};
constexpr std::string_view kIndexKeys[] = {"index"};

VariantShape shape_of(std::size_t variant) {
    switch (variant) {
        case 0: return {kWelcomeKeys, 0b1110000, "struct variant Msg::Welcome with 7 elements"};
        case 1: return {kDeviceNameKeys, 0, "struct variant Msg::Claim with 1 element"};
        case 2: return {kKeyKeys, 0, "struct variant Msg::NewKey with 1 element"};
        case 4: return {kReasonKeys, 0, "struct variant Msg::Refused with 1 element"};
        case 5: return {kItemKeys, 0, "struct variant Msg::Offer with 1 element"};
        case 6: return {kNeedKeys, 0, "struct variant Msg::Need with 2 elements"};
        case 7: return {kChunkKeys, 0, "struct variant Msg::Chunk with 2 elements"};
        case 8: return {kItemIdKeys, 0, "struct variant Msg::Delivered with 1 element"};
        case 9: return {kRejectedKeys, 0, "struct variant Msg::Rejected with 2 elements"};
        case 10: return {kLaterKeys, 0, "struct variant Msg::Later with 2 elements"};
        case 11: return {kHaveKeys, 0b1, "struct variant Msg::CatalogRequest with 1 element"};
        case 12: return {kCatalogKeys, 0, "struct variant Msg::Catalog with 2 elements"};
        case 13: return {kIndexKeys, 0, "struct variant Msg::CatalogPart with 1 element"};
        case 3: return {{}, 0, "unit variant Msg::KeyStored"};
        case 14: return {{}, 0, "unit variant Msg::CatalogUnchanged"};
        case 15: return {{}, 0, "unit variant Msg::Bye"};
        default: return {{}, 0, "unit variant Msg::Revoke"};
    }
}

Result<RemoteApp> read_app(const Node& v) {
    return static_cast<RemoteApp>(RERUD_TRY(detail::read_enum(v, kAppNames)));
}

Result<std::vector<RemoteApp>> read_apps(const Node& v) {
    if (v.kind != Node::Kind::Array) return unexpected(json::invalid_type(v, "a sequence"));
    std::vector<RemoteApp> apps;
    for (const Node& e : v.elements) apps.push_back(RERUD_TRY(read_app(e)));
    if (!v.complete) return unexpected(json::Error{"", v.end});
    return apps;
}

Result<std::vector<std::pair<RemoteApp, std::uint16_t>>> read_ports(const Node& v) {
    if (v.kind != Node::Kind::Array) return unexpected(json::invalid_type(v, "a sequence"));
    std::vector<std::pair<RemoteApp, std::uint16_t>> ports;
    for (const Node& e : v.elements) {
        if (e.kind != Node::Kind::Array) return unexpected(json::invalid_type(e, "a tuple of size 2"));
        if (!e.complete) return unexpected(json::Error{"", e.end});
        if (e.elements.size() != 2) return unexpected(json::invalid_length(e.elements.size(), "a tuple of size 2", e.end));
        RemoteApp app = RERUD_TRY(read_app(e.elements[0]));
        std::uint16_t port = RERUD_TRY(json::read_u16(e.elements[1]));
        ports.emplace_back(app, port);
    }
    if (!v.complete) return unexpected(json::Error{"", v.end});
    return ports;
}

// Fills field `i` of the variant from a value.
Result<void> read_field(Msg& msg, std::size_t i, const Node& v) {
    return std::visit(
        [&](auto& m) -> Result<void> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Welcome>) {
                switch (i) {
                    case 0: m.app = RERUD_TRY(read_app(v)); break;
                    case 1: m.desktop_name = RERUD_TRY(json::read_string(v)); break;
                    case 2: m.desktop_time = RERUD_TRY(json::read_i64(v)); break;
                    case 3: m.claim_required = RERUD_TRY(json::read_bool(v)); break;
                    case 4:
                        if (v.kind != Node::Kind::Null) {
                            m.refused = static_cast<RefuseReason>(RERUD_TRY(detail::read_enum(v, kRefuseNames)));
                        }
                        break;
                    case 5: m.apps = RERUD_TRY(read_apps(v)); break;
                    default: m.ports = RERUD_TRY(read_ports(v)); break;
                }
            } else if constexpr (std::is_same_v<T, Claim>) {
                m.device_name = RERUD_TRY(json::read_string(v));
            } else if constexpr (std::is_same_v<T, NewKey>) {
                m.key = RERUD_TRY(json::read_string(v));
            } else if constexpr (std::is_same_v<T, Refused>) {
                m.reason = static_cast<RefuseReason>(RERUD_TRY(detail::read_enum(v, kRefuseNames)));
            } else if constexpr (std::is_same_v<T, Offer>) {
                m.item = RERUD_TRY(detail::read_item_meta(v));
            } else if constexpr (std::is_same_v<T, Need> || std::is_same_v<T, Chunk>) {
                if (i == 0) {
                    m.item_id = RERUD_TRY(detail::read_uuid(v));
                } else if constexpr (std::is_same_v<T, Need>) {
                    m.from = RERUD_TRY(json::read_u32(v));
                } else {
                    m.index = RERUD_TRY(json::read_u32(v));
                }
            } else if constexpr (std::is_same_v<T, Delivered>) {
                m.item_id = RERUD_TRY(detail::read_uuid(v));
            } else if constexpr (std::is_same_v<T, Rejected>) {
                if (i == 0) {
                    m.item_id = RERUD_TRY(detail::read_uuid(v));
                } else {
                    m.reason = RERUD_TRY(json::read_string(v));
                }
            } else if constexpr (std::is_same_v<T, Later>) {
                if (i == 0) {
                    m.item_id = RERUD_TRY(detail::read_uuid(v));
                } else {
                    m.code = static_cast<LaterCode>(RERUD_TRY(detail::read_enum(v, kLaterNames)));
                }
            } else if constexpr (std::is_same_v<T, CatalogRequest>) {
                if (v.kind != Node::Kind::Null) m.have = RERUD_TRY(json::read_i64(v));
            } else if constexpr (std::is_same_v<T, Catalog>) {
                if (i == 0) {
                    m.generated_at = RERUD_TRY(json::read_i64(v));
                } else {
                    m.parts = RERUD_TRY(json::read_u32(v));
                }
            } else if constexpr (std::is_same_v<T, CatalogPart>) {
                m.index = RERUD_TRY(json::read_u32(v));
            }
            return {};
        },
        msg);
}

template <std::size_t I = 0>
Msg make_variant(std::size_t index) {
    if constexpr (I + 1 < std::variant_size_v<Msg>) {
        if (index != I) return make_variant<I + 1>(index);
    }
    return Msg(std::in_place_index<I>);
}

Result<std::size_t> read_tag(const Node& v) {
    if (v.kind != Node::Kind::String) return unexpected(json::invalid_type(v, "variant identifier"));
    for (std::size_t i = 0; i < kTags.size(); ++i) {
        if (kTags[i] == v.text) return i;
    }
    return unexpected(json::unknown_variant(v.text, kTags, v.end));
}

Result<Msg> read_object(const Node& node) {
    // The tag first, wherever it stands; the other members are read once the variant is known.
    const json::Member* tag_member = nullptr;
    for (const json::Member& m : node.members) {
        if (m.key != "t") continue;
        if (tag_member != nullptr) return unexpected(json::duplicate_field("t", m.key_end));
        tag_member = &m;
    }
    if (tag_member == nullptr) {
        if (!node.complete) return unexpected(json::Error{"", node.end});
        return unexpected(json::missing_field("t", node.end));
    }
    const std::size_t variant = RERUD_TRY(read_tag(tag_member->value));
    Msg msg = make_variant(variant);
    const VariantShape shape = shape_of(variant);
    std::uint32_t have = 0;
    RERUD_TRY(json::walk_members(node, shape.keys, [&](std::size_t i, const Node& v) -> Result<void> {
        have |= 1u << i;
        return read_field(msg, i, v);
    }));
    std::size_t i = 0;
    for (auto key : shape.keys) {
        if ((have & (1u << i)) == 0 && (shape.optional & (1u << i)) == 0) {
            return unexpected(json::missing_field(key, node.end));
        }
        ++i;
    }
    return msg;
}

Result<Msg> read_array(const Node& node) {
    if (node.elements.empty()) {
        if (!node.complete) return unexpected(json::Error{"", node.end});
        return unexpected(json::missing_field("t", node.end));
    }
    const std::size_t variant = RERUD_TRY(read_tag(node.elements.front()));
    Msg msg = make_variant(variant);
    const VariantShape shape = shape_of(variant);
    const std::size_t given = node.elements.size() - 1;
    for (std::size_t i = 0; i < given && i < shape.keys.size(); ++i) RERUD_TRY(read_field(msg, i, node.elements[i + 1]));
    if (!node.complete) return unexpected(json::Error{"", node.end});
    // Only the trailing optional fields of welcome (apps and ports) may be left off.
    const std::size_t required = variant == 0 ? 5 : shape.keys.size();
    if (given < required || given > shape.keys.size()) {
        return unexpected(json::invalid_length(given, shape.positional, node.end));
    }
    return msg;
}

Result<Msg> read_msg(const Node& node) {
    if (node.kind == Node::Kind::Object) return read_object(node);
    if (node.kind == Node::Kind::Array) return read_array(node);
    return unexpected(json::invalid_type(node, "internally tagged enum Msg"));
}

}  // namespace

std::string_view refuse_reason_wire_name(RefuseReason r) {
    switch (r) {
        case RefuseReason::QrExpired: return "qr_expired";
        case RefuseReason::AlreadyClaimed: return "already_claimed";
        case RefuseReason::NotAllowed: return "not_allowed";
        case RefuseReason::Busy: return "busy";
    }
    return "not_allowed";
}

std::string_view refuse_reason_display_name(RefuseReason r) {
    switch (r) {
        case RefuseReason::QrExpired: return "QrExpired";
        case RefuseReason::AlreadyClaimed: return "AlreadyClaimed";
        case RefuseReason::NotAllowed: return "NotAllowed";
        case RefuseReason::Busy: return "Busy";
    }
    return "NotAllowed";
}

std::string_view later_code_name(LaterCode c) {
    switch (c) {
        case LaterCode::Busy: return "busy";
        case LaterCode::NotReady: return "not_ready";
        case LaterCode::ReadOnly: return "read_only";
        case LaterCode::NoSpace: return "no_space";
    }
    return "busy";
}

std::string_view tag(const Msg& msg) { return kTags[msg.index()]; }

Bytes encode_frame(const Msg& msg, std::span<const std::uint8_t> body) {
    std::string header;
    header.reserve(128);
    header += "{\"t\":";
    json_out::append_string(header, tag(msg));
    std::visit(HeaderWriter{header}, msg);
    header.push_back('}');
    const auto len = static_cast<std::uint32_t>(header.size());
    Bytes frame(4 + header.size() + body.size());
    frame[0] = static_cast<std::uint8_t>(len >> 24);
    frame[1] = static_cast<std::uint8_t>(len >> 16);
    frame[2] = static_cast<std::uint8_t>(len >> 8);
    frame[3] = static_cast<std::uint8_t>(len);
    std::memcpy(frame.data() + 4, header.data(), header.size());
    if (!body.empty()) std::memcpy(frame.data() + 4 + header.size(), body.data(), body.size());
    // A header may hold key material (new_key); the copy does not linger.
    noise::wipe({reinterpret_cast<std::uint8_t*>(header.data()), header.size()});
    return frame;
}

base::expected<Frame, std::string> decode_frame(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) return unexpected(std::string("short message"));
    const std::uint64_t len = (static_cast<std::uint64_t>(frame[0]) << 24) | (static_cast<std::uint64_t>(frame[1]) << 16) |
                              (static_cast<std::uint64_t>(frame[2]) << 8) | frame[3];
    if (frame.size() - 4 < len) return unexpected(std::string("truncated header"));
    const std::string_view header(reinterpret_cast<const char*>(frame.data() + 4), static_cast<std::size_t>(len));
    auto msg = json::decode_document<Msg>(header, [](const Node& root) { return read_msg(root); });
    if (!msg) return unexpected("bad header: " + msg.error().to_string());
    Frame out{std::move(*msg), Bytes(frame.begin() + 4 + static_cast<std::ptrdiff_t>(len), frame.end())};
    return out;
}

}  // namespace rerud::remote::wire
