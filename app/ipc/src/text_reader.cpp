#include "rure/app/ipc/text_reader.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "utf8.hpp"

namespace rure::app::ipc {
namespace {

using detail::kStringBytes;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

struct TextReader::Number {
    enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    const char* last = nullptr;  // the number's last character

    std::string found() const {
        switch (kind) {
            case Kind::unsigned_integer: return message::found_integer(u);
            case Kind::signed_integer: return message::found_integer(i);
            case Kind::floating: break;
        }
        return message::found_float(f);
    }
};

TextReader::TextReader(std::string_view text, NullNumber null_number) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), null_number_(null_number) {}

void TextReader::skip_ws() noexcept {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

// The position is that of the character at `at` (the end of the text for an error at its
// end): its 1-based line and its column counted in characters.
bool TextReader::fail_here(const char* at, std::string message) {
    if (failed_) return false;
    failed_ = true;
    const char* stop = at < end_ ? at + 1 : end_;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < stop; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    std::size_t column = 0;
    for (const char* q = line_start; q < stop; ++q) {
        if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column;
    }
    error_ = DecodeError{std::move(message), line, column};
    return false;
}

bool TextReader::fail(std::string message) { return fail_here(p_, std::move(message)); }
bool TextReader::fail_at_key(std::string message) { return fail_here(key_end_, std::move(message)); }
bool TextReader::fail_at_close(std::string message) { return fail_here(close_at_, std::move(message)); }

bool TextReader::fail_eof(std::string_view what) {
    return fail_here(end_, "EOF while parsing " + std::string(what));
}

bool TextReader::enter() {
    if (++depth_ > kNestingLimit) return fail("recursion limit exceeded");
    ++p_;
    return true;
}

bool TextReader::finish() {
    if (failed_) return false;
    skip_ws();
    if (!at_end()) return fail("trailing characters");
    return true;
}

bool TextReader::parse_literal(std::string_view word) {
    for (const char c : word) {
        if (at_end()) return fail_eof("a value");
        if (*p_ != c) return fail("expected ident");
        ++p_;
    }
    return true;
}

bool TextReader::parse_string(std::string_view& out) {
    ++p_;  // the opening quote
    const char* start = p_;
    const char* run = p_;
    bool escaped = false;
    for (;;) {
        while (p_ < end_ && kStringBytes[static_cast<unsigned char>(*p_)] == detail::plain) ++p_;
        if (at_end()) return fail_eof("a string");
        switch (kStringBytes[static_cast<unsigned char>(*p_)]) {
            case detail::quote:
                if (escaped) {
                    scratch_.append(run, p_);
                    out = scratch_;
                } else {
                    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                }
                ++p_;
                return true;
            case detail::control: return fail("control character (\\u0000-\\u001F) found while parsing a string");
            case detail::multibyte: {
                const auto n = detail::utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                                     reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) return fail("invalid unicode code point");
                p_ += n;
                continue;
            }
            default: break;
        }
        // An escape.
        if (!escaped) {
            scratch_.assign(start, p_);
            escaped = true;
        } else {
            scratch_.append(run, p_);
        }
        ++p_;
        if (at_end()) return fail_eof("a string");
        const char e = *p_;
        switch (e) {
            case '"': scratch_ += '"'; break;
            case '\\': scratch_ += '\\'; break;
            case '/': scratch_ += '/'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
                const auto hex4 = [this](char32_t& cp) {
                    cp = 0;
                    for (int k = 0; k < 4; ++k) {
                        ++p_;
                        if (at_end()) return fail_eof("a string");
                        const int h = hex_value(*p_);
                        if (h < 0) return fail("invalid escape");
                        cp = cp * 16 + static_cast<char32_t>(h);
                    }
                    return true;
                };
                char32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 3 || p_[1] != '\\' || p_[2] != 'u') {
                        return fail("lone leading surrogate in hex escape");
                    }
                    p_ += 2;
                    char32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(scratch_, cp);
                break;
            }
            default: return fail("invalid escape");
        }
        ++p_;
        run = p_;
    }
}

bool TextReader::parse_number(Number& n) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (at_end()) return fail_eof("a value");
    std::uint64_t mantissa = 0;
    bool overflow = false;
    bool floating = false;
    if (*p_ == '0') {
        ++p_;
        if (p_ < end_ && is_digit(*p_)) return fail("invalid number");
    } else if (is_digit(*p_)) {
        while (p_ < end_ && is_digit(*p_)) {
            const auto d = static_cast<std::uint64_t>(*p_ - '0');
            if (mantissa > (UINT64_MAX - d) / 10) {
                overflow = true;
            } else {
                mantissa = mantissa * 10 + d;
            }
            ++p_;
        }
    } else {
        return fail("invalid number");
    }
    const char* int_end = p_;
    const char* frac_start = nullptr;
    const char* frac_end = nullptr;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (at_end()) return fail_eof("a value");
        if (!is_digit(*p_)) return fail("invalid number");
        frac_start = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        frac_end = p_;
        floating = true;
    }
    std::int64_t exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        bool exp_negative = false;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
        if (at_end()) return fail_eof("a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ < end_ && is_digit(*p_)) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p_ - '0');
            ++p_;
        }
        if (exp_negative) exponent = -exponent;
        floating = true;
    }
    n.last = p_ - 1;
    if (!floating && !overflow) {
        if (!negative) {
            n.kind = Number::Kind::unsigned_integer;
            n.u = mantissa;
            return true;
        }
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (mantissa != 0 && mantissa <= kMinMagnitude) {  // "-0" is a floating-point zero
            n.kind = Number::Kind::signed_integer;
            n.i = mantissa == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(mantissa);
            return true;
        }
    }
    n.kind = Number::Kind::floating;
    const auto r = std::from_chars(start, p_, n.f);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range one way or the other: the decimal exponent of the leading
        // digit tells which (a value of at least 1 overflows, a smaller one underflows to 0).
        const char* digits = start + (negative ? 1 : 0);
        while (digits < int_end && *digits == '0') ++digits;
        std::int64_t lead = 0;
        if (digits < int_end) {
            lead = (int_end - digits) - 1;
        } else {
            const char* q = frac_start;
            while (q != nullptr && q < frac_end && *q == '0') ++q;
            lead = q == nullptr ? 0 : -((q - frac_start) + 1);
        }
        if (lead + exponent >= 0) return fail_here(n.last, "number out of range");
        n.f = negative ? -0.0 : 0.0;
    }
    return true;
}

bool TextReader::invalid_type(std::string_view expected) {
    if (failed_) return false;
    skip_ws();
    if (at_end()) return fail_eof("a value");
    std::string found;
    const char* at = p_;
    switch (*p_) {
        case 'n':
            if (!parse_literal("null")) return false;
            found = message::kFoundNull;
            at = p_ - 1;
            break;
        case 't':
        case 'f': {
            const bool value = *p_ == 't';
            if (!parse_literal(value ? "true" : "false")) return false;
            found = message::found_boolean(value);
            at = p_ - 1;
            break;
        }
        case '"': {
            std::string_view s;
            if (!parse_string(s)) return false;
            found = message::found_string(s);
            at = p_ - 1;
            break;
        }
        case '[': found = message::kFoundSequence; break;
        case '{': found = message::kFoundMap; break;
        default: {
            if (*p_ != '-' && !is_digit(*p_)) return fail("expected value");
            Number n;
            if (!parse_number(n)) return false;
            found = n.found();
            at = n.last;
        }
    }
    return fail_here(at, message::invalid_type(found, expected));
}

bool TextReader::take_null() {
    if (failed_) return false;
    skip_ws();
    if (at_end() || *p_ != 'n') return false;
    return parse_literal("null");
}

bool TextReader::number_value(std::string_view expected, Number& n) {
    skip_ws();
    if (at_end() || (*p_ != '-' && !is_digit(*p_))) return invalid_type(expected);
    return parse_number(n);
}

bool TextReader::read_bool(bool& out) {
    skip_ws();
    if (!at_end() && (*p_ == 't' || *p_ == 'f')) {
        out = *p_ == 't';
        return parse_literal(out ? "true" : "false");
    }
    return invalid_type(message::kExpectBool);
}

bool TextReader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected, std::int64_t& out) {
    Number n;
    if (!number_value(expected, n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            if (n.u > static_cast<std::uint64_t>(max)) return fail_here(n.last, message::invalid_value(n.found(), expected));
            out = static_cast<std::int64_t>(n.u);
            return true;
        case Number::Kind::signed_integer:
            if (n.i < min) return fail_here(n.last, message::invalid_value(n.found(), expected));
            out = n.i;
            return true;
        case Number::Kind::floating: break;
    }
    return fail_here(n.last, message::invalid_type(n.found(), expected));
}

bool TextReader::read_unsigned(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    Number n;
    if (!number_value(expected, n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            if (n.u > max) return fail_here(n.last, message::invalid_value(n.found(), expected));
            out = n.u;
            return true;
        case Number::Kind::signed_integer: return fail_here(n.last, message::invalid_value(n.found(), expected));
        case Number::Kind::floating: break;
    }
    return fail_here(n.last, message::invalid_type(n.found(), expected));
}

bool TextReader::read_f64(double& out) {
    if (null_number_ == NullNumber::not_a_number && take_null()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (failed_) return false;
    Number n;
    if (!number_value(message::kExpectF64, n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_integer: out = static_cast<double>(n.u); break;
        case Number::Kind::signed_integer: out = static_cast<double>(n.i); break;
        case Number::Kind::floating: out = n.f; break;
    }
    return true;
}

bool TextReader::string_value(std::string_view expected, std::string_view& out) {
    skip_ws();
    if (at_end() || *p_ != '"') return invalid_type(expected);
    return parse_string(out);
}

bool TextReader::read_text(std::string& out) {
    std::string_view s;
    if (!string_value(message::kExpectString, s)) return false;
    out.assign(s);
    return true;
}

template <class T, class Parse>
bool TextReader::read_parsed(std::string_view expected, Parse parse, T& out) {
    std::string_view s;
    if (!string_value(expected, s)) return false;
    const auto parsed = parse(s);
    if (!parsed) return fail_here(p_ - 1, std::string(core::time::to_text(parsed.error())));
    out = *parsed;
    return true;
}

bool TextReader::read_timestamp(core::time::UtcDateTime& out) {
    return read_parsed(message::kExpectTimestamp, core::time::parse_rfc3339, out);
}

bool TextReader::read_date(core::time::Date& out) { return read_parsed(message::kExpectDate, core::time::parse_date, out); }

bool TextReader::read_enum(std::span<const std::string_view> names, std::size_t& index) {
    const auto lookup = [&](std::string_view name) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                index = i;
                return true;
            }
        }
        return fail_here(p_ - 1, message::unknown_variant(name, names));
    };
    skip_ws();
    if (at_end()) return fail_eof("a value");
    if (*p_ == '"') {
        std::string_view name;
        return parse_string(name) && lookup(name);
    }
    if (*p_ != '{') return fail("expected value");
    if (!enter()) return false;
    skip_ws();
    if (at_end()) return fail_eof("an object");
    if (*p_ == '}') return fail("expected value");
    if (*p_ != '"') return fail("key must be a string");
    std::string_view name;
    if (!parse_string(name) || !lookup(name)) return false;
    skip_ws();
    if (at_end()) return fail_eof("an object");
    if (*p_ != ':') return fail("expected `:`");
    ++p_;
    if (!take_null()) return failed_ ? false : invalid_type(message::kExpectUnit);
    skip_ws();
    if (at_end()) return fail_eof("an object");
    if (*p_ != '}') return fail("expected value");
    ++p_;
    --depth_;
    return true;
}

TextReader::Form TextReader::open_record(std::string_view expected) {
    skip_ws();
    if (!at_end() && *p_ == '{') return enter() ? Form::object : Form::failed;
    if (!at_end() && *p_ == '[') return enter() ? Form::array : Form::failed;
    invalid_type(expected);
    return Form::failed;
}

bool TextReader::open_object(std::string_view expected) {
    skip_ws();
    if (!at_end() && *p_ == '{') return enter();
    return invalid_type(expected);
}

bool TextReader::open_array(std::string_view expected) {
    skip_ws();
    if (!at_end() && *p_ == '[') return enter();
    return invalid_type(expected);
}

int TextReader::step(char close, bool first, std::string_view inside, std::string_view after_comma) {
    skip_ws();
    if (at_end()) return fail_eof(inside), -1;
    if (!first) {
        if (*p_ == ',') {
            ++p_;
            skip_ws();
            if (at_end()) return fail_eof(after_comma), -1;
            if (*p_ == close) return fail("trailing comma"), -1;
            return 1;
        }
        if (*p_ != close) return fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"), -1;
    }
    if (*p_ == close) {
        close_at_ = p_++;
        --depth_;
        return 0;
    }
    return 1;
}

int TextReader::next_key(std::string_view& key, bool first) {
    const int next = step('}', first, "an object", "an object");
    if (next <= 0) return next;
    if (*p_ != '"') return fail("key must be a string"), -1;
    if (!parse_string(key)) return -1;
    key_end_ = p_ - 1;
    skip_ws();
    if (at_end()) return fail_eof("an object"), -1;
    if (*p_ != ':') return fail("expected `:`"), -1;
    ++p_;
    return 1;
}

int TextReader::next_element(bool first) { return step(']', first, "a list", "a value"); }

bool TextReader::close_record_array() {
    skip_ws();
    if (at_end()) return fail_eof("a list");
    if (*p_ == ']') {
        close_at_ = p_++;
        --depth_;
        return true;
    }
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (!at_end() && *p_ == ']') return fail("trailing comma");
    }
    return fail("trailing characters");
}

bool TextReader::skip_value() {
    skip_ws();
    if (at_end()) return fail_eof("a value");
    switch (*p_) {
        case 'n': return parse_literal("null");
        case 't': return parse_literal("true");
        case 'f': return parse_literal("false");
        case '"': {
            std::string_view s;
            return parse_string(s);
        }
        case '[': {
            if (!enter()) return false;
            for (bool first = true;; first = false) {
                const int next = next_element(first);
                if (next <= 0) return next == 0;
                if (!skip_value()) return false;
            }
        }
        case '{': {
            if (!enter()) return false;
            std::string_view key;
            for (bool first = true;; first = false) {
                const int next = next_key(key, first);
                if (next <= 0) return next == 0;
                if (!skip_value()) return false;
            }
        }
        default: {
            if (*p_ != '-' && !is_digit(*p_)) return fail("expected value");
            Number n;
            return parse_number(n);
        }
    }
}

}  // namespace rure::app::ipc
