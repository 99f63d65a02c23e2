#include <rure/core/deeplink.hpp>

#include <rure/core/text.hpp>

namespace rure::core::deeplink {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool scheme_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool has_control(std::string_view s) noexcept {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// Percent-decoding for link parts: also refuses decoded control characters, which a
// link has no business carrying into titles, logs or the store.
std::optional<std::string> decode_part(std::string_view s) {
    auto decoded = percent_decode(s);
    if (!decoded || has_control(*decoded)) return std::nullopt;
    return decoded;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::optional<DeepLink> parse(std::string_view link) {
    const std::string_view s = text::trim(link);
    if (text::contains_white_space(s)) return std::nullopt;
    const std::size_t sep = s.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    const std::string_view scheme = s.substr(0, sep);
    for (char c : scheme)
        if (!scheme_char(c)) return std::nullopt;

    std::string_view rest = s.substr(sep + 3);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view location = rest;
    std::string_view query;
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        location = rest.substr(0, q);
        query = rest.substr(q + 1);
    }
    std::string_view host = location;
    std::string_view path;
    if (const std::size_t slash = location.find('/'); slash != std::string_view::npos) {
        host = location.substr(0, slash);
        path = location.substr(slash);
    }

    DeepLink out;
    out.scheme = std::string(scheme);
    auto h = decode_part(host);
    auto p = decode_part(path);
    if (!h || !p) return std::nullopt;
    out.host = std::move(*h);
    out.path = std::move(*p);
    if (!query.empty()) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t amp = query.find('&', start);
            const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
            QueryPair pair;
            if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
                auto k = percent_decode(piece.substr(0, eq));
                auto v = decode_part(piece.substr(eq + 1));
                if (!k || !v) return std::nullopt;
                pair.key = std::move(*k);
                pair.value = std::move(*v);
            } else {
                auto k = percent_decode(piece);
                if (!k) return std::nullopt;
                pair.key = std::move(*k);
            }
            out.query.push_back(std::move(pair));
            if (amp == std::string_view::npos) break;
            start = amp + 1;
        }
    }
    return out;
}

QueryMap query_map(const DeepLink& link) {
    QueryMap map;
    for (const QueryPair& pair : link.query) {
        if (pair.value) map.insert_or_assign(pair.key, *pair.value);
    }
    return map;
}

std::optional<std::string> text_param(const QueryMap& map, std::string_view key, std::size_t max_chars) {
    const auto it = map.find(std::string(key));
    if (it == map.end()) return std::nullopt;
    const std::string_view trimmed = text::trim(it->second);
    if (trimmed.empty() || text::char_count(trimmed) > max_chars) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> entry_link_id(const DeepLink& link) {
    return text_param(query_map(link), "id", kMaxEntryIdChars);
}

TimerLink parse_timer_link(std::string_view link) {
    const auto parsed = parse(link);
    if (!parsed) return TimerInvalid{};
    if (!text::eq_ascii_ignore_case(parsed->scheme, "rure") || parsed->host != "timer") return TimerInvalid{};
    std::string_view action = parsed->path;
    while (!action.empty() && action.front() == '/') action.remove_prefix(1);
    while (!action.empty() && action.back() == '/') action.remove_suffix(1);
    const QueryMap q = query_map(*parsed);
    auto session = text_param(q, "session", kMaxSessionChars);
    if (!session) return TimerInvalid{};
    if (action == "stop") return TimerStop{std::move(*session)};
    if (action != "start") return TimerInvalid{};
    auto project = text_param(q, "project", kMaxProjectChars);
    if (!project) return TimerInvalid{};
    std::optional<std::string> note;
    if (const auto it = q.find("note"); it != q.end()) {
        const std::string_view cut = text::prefix_chars(it->second, kMaxNoteChars);
        if (!cut.empty()) note = std::string(cut);
    }
    return TimerStart{std::move(*session), std::move(*project), std::move(note)};
}

}  // namespace rure::core::deeplink
