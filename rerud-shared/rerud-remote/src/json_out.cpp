#include <rerud/remote/json_out.hpp>

#include <charconv>

#include <rerud/base/json_string.hpp>

namespace rerud::remote::json_out {

// The phone's reader refuses text that is not UTF-8: each byte of a name that is none goes out
// as U+FFFD.
void append_string(std::string& out, std::string_view text) { base::json::append_string(out, text); }

void append_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_key(std::string& out, std::string_view key, bool comma) {
    if (comma) out.push_back(',');
    append_string(out, key);
    out.push_back(':');
}

}  // namespace rerud::remote::json_out
