#include "rure/app/ipc/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <rerud/base/json_string.hpp>

#include "utf8.hpp"

namespace rure::app::ipc {

std::size_t format_double(double value, char* buffer) noexcept {
    char* out = buffer;
    if (value == 0.0) {
        const char* zero = std::signbit(value) ? "-0.0" : "0.0";
        const std::size_t n = std::strlen(zero);
        std::memcpy(out, zero, n);
        return n;
    }
    // Whole values below 10^15 are exact and their shortest digits are the integer's own: the
    // common money and minute figures skip the digit search.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        out = std::to_chars(out, out + 24, static_cast<std::int64_t>(value)).ptr;
        *out++ = '.';
        *out++ = '0';
        return static_cast<std::size_t>(out - buffer);
    }
    // The shortest digits and their exponent, from the scientific form "-d.ddde+XX".
    char sci[40];
    const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p != '.') digits[length++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // exponent of the last digit
    if (k >= 0 && kk <= 16) {
        std::memcpy(out, digits, static_cast<std::size_t>(length));
        out += length;
        for (int i = length; i < kk; ++i) *out++ = '0';
        *out++ = '.';
        *out++ = '0';
    } else if (kk > 0 && kk <= 16) {
        std::memcpy(out, digits, static_cast<std::size_t>(kk));
        out += kk;
        *out++ = '.';
        std::memcpy(out, digits + kk, static_cast<std::size_t>(length - kk));
        out += length - kk;
    } else if (kk > -5 && kk <= 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = kk; i < 0; ++i) *out++ = '0';
        std::memcpy(out, digits, static_cast<std::size_t>(length));
        out += length;
    } else {
        *out++ = digits[0];
        if (length > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, static_cast<std::size_t>(length - 1));
            out += length - 1;
        }
        *out++ = 'e';
        out = std::to_chars(out, out + 8, kk - 1).ptr;
    }
    return static_cast<std::size_t>(out - buffer);
}

void JsonWriter::integer(std::int64_t value) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::integer(std::uint64_t value) {
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value)) {
        null();
        return;
    }
    char buf[32];
    out_.append(buf, format_double(value, buf));
}

void JsonWriter::text(std::string_view value) {
    // A text with nothing to escape or check (most ids, names and codes) goes in with one growth.
    const auto* scan = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = scan + value.size();
    while (scan < end && detail::kStringBytes[*scan] == detail::plain) ++scan;
    if (scan == end) {
        const std::size_t at = out_.size();
        out_.resize(at + value.size() + 2);
        char* o = out_.data() + at;
        *o++ = '"';
        if (!value.empty()) std::memcpy(o, value.data(), value.size());
        o[value.size()] = '"';
        return;
    }
    rerud::base::json::append_string(out_, value, rerud::base::json::Solidus::kept);
}

void JsonWriter::timestamp(core::time::UtcDateTime value) {
    char buf[48];
    out_ += '"';
    out_.append(buf, core::time::format_rfc3339_to(value, buf));
    out_ += '"';
}

void JsonWriter::date(core::time::Date value) {
    char buf[24];
    out_ += '"';
    out_.append(buf, core::time::format_date_to(value, buf));
    out_ += '"';
}

void JsonWriter::key(std::string_view key) {
    // One growth of the buffer for the quotes, the key and the colon.
    const std::size_t at = out_.size();
    out_.resize(at + key.size() + 3);
    char* p = out_.data() + at;
    *p++ = '"';
    if (!key.empty()) std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p = ':';
}

}  // namespace rure::app::ipc
