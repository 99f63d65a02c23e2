// The WHATWG URL parser, written as the standard's state machine reads (scheme, authority,
// host, port, path, query, fragment), for absolute URLs and for URLs relative to a base.
#include <rerud/support/net/url.hpp>

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "ascii.hpp"

namespace rerud::support::net {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
using ascii::lower;

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets: which bytes are written as %XX. Bytes from 0x80 up always are.
enum class Set { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == Set::c0) return false;
    if (set == Set::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == Set::query) return query;
    if (set == Set::special_query) return query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == Set::path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
}

void encode_into(std::string& out, std::string_view in, Set set) {
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += fmt::format("%{:02X}", c);
        } else {
            out += ch;
        }
    }
}

std::string encode(std::string_view in, Set set) {
    std::string out;
    encode_into(out, in, set);
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

bool forbidden_host_code_point(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || (c > 0 && c < 0x20) || c == '%' || c == 0x7F;
}

// ---- IPv4 and IPv6 hosts

// One part of an IPv4 host: decimal, octal with a leading 0, hexadecimal after "0x".
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t n = 0;
    for (const char c : s) {
        int digit = 0;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (is_digit(c) && c - '0' < radix) {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (n > (std::uint64_t{1} << 40)) n = std::uint64_t{1} << 40;  // too large either way
    }
    return n;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t value = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(value);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0, p = 0;
    std::optional<std::size_t> compress;
    const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < in.size() && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < in.size()) {
                std::optional<unsigned> v4;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (p < in.size() && is_digit(at(p))) {
                    const unsigned n = static_cast<unsigned>(at(p) - '0');
                    if (!v4) {
                        v4 = n;
                    } else if (*v4 == 0) {
                        return std::nullopt;
                    } else {
                        v4 = *v4 * 10 + n;
                    }
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

IpAddress ipv6_address(const std::array<std::uint16_t, 8>& pieces) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i * 2] = static_cast<std::uint8_t>(pieces[i] >> 8);
        bytes[i * 2 + 1] = static_cast<std::uint8_t>(pieces[i]);
    }
    return IpAddress::v6(bytes);
}

// ---- domains

const UIDNA* uts46() {
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_FAILURE(status) ? nullptr : made;
    }();
    return idna;
}

// Domain to ASCII without the hyphen and DNS-length checks, as URLs apply it.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool plain = true;
    for (const char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        std::string lowered = lower(domain);
        bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
        if (!punycode) return lowered;
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    std::array<char, 1024> out{};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(out.size())) return std::nullopt;
    const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The parser's states, each a member that consumes the rest of the input.
class UrlParser {
public:
    explicit UrlParser(Url& url) : url_(url) {}

    bool with_scheme(std::string_view rest, const Url* base) {
        if (url_.scheme_ == "file") return file(rest);
        if (url_.is_special()) {
            if (base != nullptr && base->scheme_ == url_.scheme_ && !starts_with_slash(rest)) {
                return relative(rest, *base);
            }
            return authority(skip_slashes(rest));
        }
        if (rest.starts_with("//")) return authority(rest.substr(2));
        if (rest.starts_with("/")) return path_query_fragment(rest, {});
        // An opaque path ("mailto:someone", "urn:isbn:…").
        url_.opaque_path_ = true;
        const std::size_t end = rest.find_first_of("?#");
        encode_into(url_.path_, rest.substr(0, end), Set::c0);
        return query_fragment(end == std::string_view::npos ? std::string_view{} : rest.substr(end));
    }

    // Input without a scheme, read against the base.
    bool relative(std::string_view s, const Url& base) {
        url_.scheme_ = base.scheme_;
        if (base.opaque_path_) {
            if (!s.starts_with("#")) return false;
            copy_all_but_fragment(base);
            url_.fragment_ = encode(s.substr(1), Set::fragment);
            return true;
        }
        if (!s.empty() && is_slash(s[0])) {
            if (s.size() > 1 && is_slash(s[1])) return authority(url_.is_special() ? skip_slashes(s) : s.substr(2));
            copy_authority(base);
            return path_query_fragment(s, {});
        }
        copy_authority(base);
        if (s.empty()) {
            url_.path_ = base.path_;
            url_.query_ = base.query_;
            return true;
        }
        if (s[0] == '?') {
            url_.path_ = base.path_;
            return query_fragment(s);
        }
        if (s[0] == '#') {
            url_.path_ = base.path_;
            url_.query_ = base.query_;
            return query_fragment(s);
        }
        std::vector<std::string> segments = split_path(base.path_);
        if (!segments.empty()) segments.pop_back();
        return path_query_fragment(s, std::move(segments));
    }

private:
    bool is_slash(char c) const { return c == '/' || (url_.is_special() && c == '\\'); }
    bool starts_with_slash(std::string_view s) const { return !s.empty() && is_slash(s[0]); }
    static std::string_view skip_slashes(std::string_view s) {
        while (!s.empty() && (s[0] == '/' || s[0] == '\\')) s.remove_prefix(1);
        return s;
    }
    static std::vector<std::string> split_path(const std::string& path) {
        std::vector<std::string> segments;
        if (path.empty()) return segments;
        std::size_t start = 1;
        for (;;) {
            const std::size_t slash = path.find('/', start);
            segments.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return segments;
    }

    void copy_authority(const Url& base) {
        url_.has_authority_ = base.has_authority_;
        url_.username_ = base.username_;
        url_.password_ = base.password_;
        url_.host_kind_ = base.host_kind_;
        url_.host_ = base.host_;
        url_.ip_ = base.ip_;
        url_.port_ = base.port_;
    }
    void copy_all_but_fragment(const Url& base) {
        copy_authority(base);
        url_.opaque_path_ = base.opaque_path_;
        url_.path_ = base.path_;
        url_.query_ = base.query_;
    }

    bool authority(std::string_view s) {
        url_.has_authority_ = true;
        const std::size_t end = url_.is_special() ? s.find_first_of("/\\?#") : s.find_first_of("/?#");
        std::string_view auth = s.substr(0, end);
        const std::string_view rest = end == std::string_view::npos ? std::string_view{} : s.substr(end);
        if (const std::size_t at = auth.rfind('@'); at != std::string_view::npos) {
            const std::string_view userinfo = auth.substr(0, at);
            const std::size_t colon = userinfo.find(':');
            url_.username_ = encode(userinfo.substr(0, colon), Set::userinfo);
            if (colon != std::string_view::npos) url_.password_ = encode(userinfo.substr(colon + 1), Set::userinfo);
            auth.remove_prefix(at + 1);
            if (auth.empty()) return false;
        }
        // The host ends at the first colon outside brackets; the port follows.
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        for (std::size_t i = 0; i < auth.size(); ++i) {
            if (auth[i] == '[') in_brackets = true;
            if (auth[i] == ']') in_brackets = false;
            if (auth[i] == ':' && !in_brackets) {
                colon = i;
                break;
            }
        }
        const std::string_view host_text = auth.substr(0, colon);
        if (host_text.empty()) {
            if (url_.is_special()) return false;
            if (colon != std::string_view::npos) return false;
        } else if (!host(host_text)) {
            return false;
        }
        if (colon != std::string_view::npos && !port(auth.substr(colon + 1))) return false;
        return path_query_fragment(rest, {});
    }

    bool port(std::string_view s) {
        if (s.empty()) return true;
        std::uint32_t value = 0;
        for (const char c : s) {
            if (!is_digit(c)) return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return false;
        }
        if (default_port(url_.scheme_) != static_cast<std::uint16_t>(value)) {
            url_.port_ = static_cast<std::uint16_t>(value);
        }
        return true;
    }

    bool host(std::string_view s) {
        if (s.front() == '[') {
            if (s.back() != ']' || s.size() < 2) return false;
            const auto pieces = parse_ipv6(s.substr(1, s.size() - 2));
            if (!pieces) return false;
            url_.ip_ = ipv6_address(*pieces);
            url_.host_ = url_.ip_->to_string();
            url_.host_kind_ = Url::HostKind::ipv6;
            return true;
        }
        if (!url_.is_special()) {
            for (const char c : s) {
                if (forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
            }
            url_.host_ = encode(s, Set::c0);
            url_.host_kind_ = Url::HostKind::opaque;
            return true;
        }
        const auto domain = domain_to_ascii(percent_decode(s));
        if (!domain || domain->empty()) return false;
        for (const char c : *domain) {
            if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
        }
        if (ends_in_a_number(*domain)) {
            const auto v4 = parse_ipv4(*domain);
            if (!v4) return false;
            url_.ip_ = IpAddress::v4(*v4);
            url_.host_ = url_.ip_->to_string();
            url_.host_kind_ = Url::HostKind::ipv4;
            return true;
        }
        url_.host_ = *domain;
        url_.host_kind_ = Url::HostKind::domain;
        return true;
    }

    // "file:" URLs: an optional host after "//" and a path; no user part and no port.
    bool file(std::string_view s) {
        url_.has_authority_ = true;
        if (s.size() >= 2 && (s[0] == '/' || s[0] == '\\') && (s[1] == '/' || s[1] == '\\')) {
            s.remove_prefix(2);
            const std::size_t end = s.find_first_of("/\\?#");
            const std::string_view h = s.substr(0, end);
            if (!h.empty() && h != "localhost" && !host(h)) return false;
            s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
        }
        return path_query_fragment(s, {});
    }

    // The path (segments split at "/" and, for special schemes, "\"), then query and fragment.
    bool path_query_fragment(std::string_view s, std::vector<std::string> segments) {
        const std::size_t end = s.find_first_of("?#");
        std::string_view path = s.substr(0, end);
        if (!path.empty() && is_slash(path[0])) path.remove_prefix(1);
        const bool any = !s.substr(0, end).empty() || !segments.empty();
        if (any || url_.is_special()) {
            std::size_t start = 0;
            for (;;) {
                std::size_t stop = start;
                while (stop < path.size() && !is_slash(path[stop])) ++stop;
                const std::string_view segment = path.substr(start, stop - start);
                const bool last = stop >= path.size();
                const std::string lowered = lower(segment);
                if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
                    if (!segments.empty()) segments.pop_back();
                    if (last) segments.emplace_back();
                } else if (lowered == "." || lowered == "%2e") {
                    if (last) segments.emplace_back();
                } else {
                    segments.push_back(encode(segment, Set::path));
                }
                if (last) break;
                start = stop + 1;
            }
        }
        url_.path_.clear();
        for (const auto& segment : segments) url_.path_ += "/" + segment;
        return query_fragment(end == std::string_view::npos ? std::string_view{} : s.substr(end));
    }

    bool query_fragment(std::string_view s) {
        if (s.starts_with("?")) {
            const std::size_t hash = s.find('#');
            url_.query_ = encode(s.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                                 url_.is_special() ? Set::special_query : Set::query);
            s = hash == std::string_view::npos ? std::string_view{} : s.substr(hash);
        }
        if (s.starts_with("#")) url_.fragment_ = encode(s.substr(1), Set::fragment);
        return true;
    }

    Url& url_;
};

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string s;
    s.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    }
    Url url;
    UrlParser parser(url);
    if (!s.empty() && is_alpha(s[0])) {
        std::size_t i = 1;
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
        if (i < s.size() && s[i] == ':') {
            url.scheme_ = lower(std::string_view(s).substr(0, i));
            if (!parser.with_scheme(std::string_view(s).substr(i + 1), base)) return std::nullopt;
            return url;
        }
    }
    if (base == nullptr) return std::nullopt;
    if (!parser.relative(s, *base)) return std::nullopt;
    return url;
}

bool Url::is_special() const noexcept { return special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
    if (port_) return port_;
    return default_port(scheme_);
}

std::string Url::host_for_url() const {
    return host_kind_ == HostKind::ipv6 ? "[" + host_ + "]" : host_;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (has_authority_) {
        out += "//";
        if (has_credentials()) {
            out += username_;
            if (password_ && !password_->empty()) out += ":" + *password_;
            out += "@";
        }
        out += host_for_url();
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_.starts_with("//")) {
        out += "/.";
    }
    out += path_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

std::string Url::request_target() const {
    Url plain = *this;
    plain.username_.clear();
    plain.password_.reset();
    plain.fragment_.reset();
    return plain.href();
}

}  // namespace rerud::support::net
