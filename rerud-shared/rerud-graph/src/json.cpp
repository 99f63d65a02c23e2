#include <rerud/graph/json.hpp>

#include <algorithm>
#include <charconv>
#include <vector>
#include <cmath>

#include <rerud/base/json_nesting.hpp>
#include <rerud/base/json_string.hpp>
#include <rerud/graph/text.hpp>

namespace rerud::graph {

using nlohmann::json;

namespace {

constexpr std::size_t kIndent = 2;
constexpr std::size_t kMaxDepth = 128;

void newline_indent(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * kIndent, ' ');
}

// Strings and keys in the suite's one escaping; U+FFFD for each byte that is no UTF-8.
void write_string(std::string& out, std::string_view s, std::uint32_t flags) {
    base::json::append_string(out, s,
                              (flags & json_flags::escape_slash) != 0 ? base::json::Solidus::escaped
                                                                       : base::json::Solidus::kept);
}

void write_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits and the decimal exponent of the first digit.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) {
        out += "null";
        return;
    }
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    bool negative = false;
    if (sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    if (negative) out += '-';
    const int n = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= n - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
            out += ".0";
        } else if (exponent >= 0) {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
}

json parse_strict(std::string_view text) {
    // Containers nesting kMaxDepth levels or deeper are refused.
    if (rerud::base::json_nests_deeper_than(text, kMaxDepth - 1)) return json(json::value_t::discarded);
    if (json_text_has_foreign_bytes(text)) return json(json::value_t::discarded);
    return json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace

bool json_text_has_foreign_bytes(std::string_view text) noexcept {
    return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

void write_sorted_json(std::string& out, const json& value, std::uint32_t flags, std::size_t depth) {
    const bool pretty = (flags & json_flags::pretty) != 0;
    const bool spaced = pretty && (flags & json_flags::spaced_colon) != 0;
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            out += "null";
            return;
        case json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case json::value_t::number_float:
            write_float(out, value.get<double>());
            return;
        case json::value_t::string:
            write_string(out, value.get_ref<const std::string&>(), flags);
            return;
        case json::value_t::binary:
            out += "null";
            return;
        case json::value_t::array: {
            if (value.empty()) {
                out += '[';
                if (spaced) {
                    out += "\n\n";
                    out.append(depth * kIndent, ' ');
                }
                out += ']';
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                if (pretty) newline_indent(out, depth + 1);
                write_sorted_json(out, element, flags, depth + 1);
            }
            if (pretty) newline_indent(out, depth);
            out += ']';
            return;
        }
        case json::value_t::object: {
            if (value.empty()) {
                out += '{';
                if (spaced) {
                    out += "\n\n";
                    out.append(depth * kIndent, ' ');
                }
                out += '}';
                return;
            }
            // The object's own map orders keys byte-wise already; sort explicitly to be independent of it.
            std::vector<std::pair<const std::string*, const json*>> entries;
            entries.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(&it.key(), &it.value());
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return std::string_view(*a.first) < std::string_view(*b.first);
            });
            out += '{';
            bool first = true;
            for (const auto& [key, element] : entries) {
                if (!first) out += ',';
                first = false;
                if (pretty) newline_indent(out, depth + 1);
                write_string(out, *key, flags);
                out += spaced ? " : " : (pretty ? ": " : ":");
                write_sorted_json(out, *element, flags, depth + 1);
            }
            if (pretty) newline_indent(out, depth);
            out += '}';
            return;
        }
    }
}

std::string to_sorted_json_string(const json& value, std::uint32_t flags) {
    std::string out;
    write_sorted_json(out, value, flags, 0);
    return out;
}

void write_json_string(std::string& out, std::string_view text, std::uint32_t flags) { write_string(out, text, flags); }

std::optional<json> parse_json_object(std::string_view text) {
    json value = parse_strict(text);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

json parse_json_object_or_empty(std::string_view text) { return parse_json_object(text).value_or(json::object()); }

std::optional<json> parse_json_value(std::string_view text) {
    json value = parse_strict(text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string params_summary_line(std::string_view key, const json& value) {
    std::string text = value.is_string() ? value.get<std::string>() : to_sorted_json_string(value, 0);
    std::string kept;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < 120;) {
        const std::size_t at = i;
        if (!text::is_control(text::next_code_point(text, i))) {
            kept.append(text, at, i - at);
            ++count;
        }
    }
    std::string line(key);
    line += ": ";
    line += kept;
    return line;
}

std::string params_summary(std::string_view params_json) {
    json value = parse_strict(params_json);
    if (value.is_discarded() || !value.is_object()) return "";
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (std::size_t i = 0; i < keys.size() && i < 8; ++i) {
        if (i > 0) out += '\n';
        out += params_summary_line(keys[i], value[keys[i]]);
    }
    return out;
}

}  // namespace rerud::graph
