#include "rure/app/ipc/diagnostic.hpp"

#include <cstdio>

#include <rure/core/text.hpp>

namespace rure::app::ipc::diagnostic {
namespace {

// Control characters, and the format characters that show nothing.
bool invisible(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = core::text::next_code_point(text, pos);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (invisible(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else if (c == 0xFFFD && text.compare(start, 3, "\xEF\xBF\xBD") != 0) {
            out += "\\u{fffd}";  // a byte that is no UTF-8
        } else {
            out.append(text, start, pos - start);
        }
    }
    out += '"';
    return out;
}

void Writer::open(std::string_view name, bool braces) {
    out_ += name;
    out_ += braces ? " {" : "(";
    ++depth_;
    first_.push_back(true);
}

void Writer::begin_item(bool braces) {
    if (expanded_) {
        out_ += '\n';
        out_.append(4 * depth_, ' ');
    } else if (!first_.back()) {
        out_ += ", ";
    } else if (braces) {
        out_ += ' ';
    }
    first_.back() = false;
}

void Writer::end_item() {
    if (expanded_) out_ += ',';
}

void Writer::close(bool braces) {
    --depth_;
    first_.pop_back();
    if (expanded_) {
        out_ += '\n';
        out_.append(4 * depth_, ' ');
    } else if (braces) {
        out_ += ' ';
    }
    out_ += braces ? '}' : ')';
}

}  // namespace rure::app::ipc::diagnostic
