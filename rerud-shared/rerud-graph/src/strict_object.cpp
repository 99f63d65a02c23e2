#include "strict_object.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rerud/graph/json.hpp>

namespace rerud::graph::detail {
namespace {

constexpr std::size_t kMaxObjectDepth = 128;

StrictValue make_value(StrictValue::Kind k) {
    StrictValue v;
    v.kind = k;
    return v;
}

std::string kind_name(StrictValue::Kind k) {
    switch (k) {
        case StrictValue::Kind::Null: return "null";
        case StrictValue::Kind::Bool: return "boolean";
        case StrictValue::Kind::Int: return "integer";
        case StrictValue::Kind::IntOutOfRange: return "integer out of range";
        case StrictValue::Kind::Float: return "floating point";
        case StrictValue::Kind::String: return "string";
        case StrictValue::Kind::StringArray:
        case StrictValue::Kind::OtherArray: return "sequence";
        case StrictValue::Kind::Object: return "map";
    }
    return "value";
}

// SAX handler: records the top-level entries of known keys, skips everything else.
class Handler {
public:
    using json = nlohmann::json;

    Handler(std::string_view record, const std::set<std::string, std::less<>>& known)
        : record_(record), known_(known) {}

    StrictFields fields;
    std::optional<std::string> error;

    bool null() { return scalar(make_value(StrictValue::Kind::Null)); }
    bool boolean(bool b) {
        StrictValue v = make_value(StrictValue::Kind::Bool);
        v.boolean = b;
        return scalar(std::move(v));
    }
    bool number_integer(json::number_integer_t n) {
        StrictValue v = make_value(StrictValue::Kind::Int);
        v.integer = n;
        return scalar(std::move(v));
    }
    bool number_unsigned(json::number_unsigned_t n) {
        StrictValue v = make_value(StrictValue::Kind::Int);
        if (n > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            v.kind = StrictValue::Kind::IntOutOfRange;
        } else {
            v.integer = static_cast<std::int64_t>(n);
        }
        return scalar(std::move(v));
    }
    bool number_float(json::number_float_t, const json::string_t&) {
        return scalar(make_value(StrictValue::Kind::Float));
    }
    bool string(json::string_t& s) {
        if (capturing_ && in_array_) {
            if (depth_ == array_depth_) current_.strings.push_back(s);
            return true;
        }
        StrictValue v = make_value(StrictValue::Kind::String);
        v.text = s;
        return scalar(std::move(v));
    }
    bool binary(json::binary_t&) { return scalar(make_value(StrictValue::Kind::OtherArray)); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        if (depth_ == 1) return true;
        if (capturing_ && in_array_) {
            current_.kind = StrictValue::Kind::OtherArray;
        } else if (depth_ == 2 && capturing_) {
            current_ = make_value(StrictValue::Kind::Object);
        }
        return true;
    }
    bool end_object() {
        if (depth_ == 2 && capturing_ && !in_array_) finish_value();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        if (depth_ == 1) {
            top_not_object("sequence");
            return false;
        }
        if (capturing_ && in_array_) {
            current_.kind = StrictValue::Kind::OtherArray;
        } else if (depth_ == 2 && capturing_) {
            current_ = make_value(StrictValue::Kind::StringArray);
            in_array_ = true;
            array_depth_ = depth_;
        }
        return true;
    }
    bool end_array() {
        if (capturing_ && in_array_ && depth_ == array_depth_) {
            in_array_ = false;
            finish_value();
        }
        --depth_;
        return true;
    }
    bool key(json::string_t& k) {
        if (depth_ != 1) return true;
        if (known_.count(k) == 0) {
            capturing_ = false;
            return true;
        }
        if (fields.count(k) != 0 || seen_.count(k) != 0) {
            error = fmt::format("duplicate field `{}` in {}", k, record_);
            return false;
        }
        seen_.insert(k);
        capturing_ = true;
        key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (!error) error = fmt::format("{} while reading {}", ex.what(), record_);
        return false;
    }

private:
    bool enter() {
        ++depth_;
        if (depth_ > kMaxObjectDepth) {
            error = fmt::format("recursion limit exceeded while reading {}", record_);
            return false;
        }
        return true;
    }
    void top_not_object(std::string_view what) {
        error = fmt::format("invalid type: {}, expected {}", what, record_);
    }
    bool scalar(StrictValue v) {
        if (depth_ == 0) {
            top_not_object(kind_name(v.kind));
            return false;
        }
        if (depth_ == 1 && capturing_) {
            current_ = std::move(v);
            finish_value();
            return true;
        }
        if (capturing_ && in_array_) {
            // A non-string element spoils the list of texts.
            current_.kind = StrictValue::Kind::OtherArray;
        }
        return true;
    }
    void finish_value() {
        fields.emplace(key_, std::move(current_));
        current_ = StrictValue();
        capturing_ = false;
    }

    std::string record_;
    const std::set<std::string, std::less<>>& known_;
    std::set<std::string, std::less<>> seen_;
    std::size_t depth_ = 0;
    std::size_t array_depth_ = 0;
    bool capturing_ = false;
    bool in_array_ = false;
    std::string key_;
    StrictValue current_;
};

// The plainest form of read_simple_object, read left to right.
class SimpleReader {
public:
    explicit SimpleReader(std::string_view text) : text_(text) {}

    std::optional<std::vector<SimpleField>> object() {
        std::vector<SimpleField> out;
        skip_space();
        if (!take('{')) return std::nullopt;
        skip_space();
        if (!take('}')) {
            for (;;) {
                SimpleField f;
                if (!string(f.key)) return std::nullopt;
                skip_space();
                if (!take(':')) return std::nullopt;
                skip_space();
                if (!value(f)) return std::nullopt;
                out.push_back(std::move(f));
                skip_space();
                if (take('}')) break;
                if (!take(',')) return std::nullopt;
                skip_space();
            }
        }
        skip_space();
        if (at_ != text_.size()) return std::nullopt;
        return out;
    }

private:
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void skip_space() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++at_;
        }
    }
    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const std::size_t start = at_;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                out = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == '\\') return false;
            ++at_;
        }
        return false;
    }
    bool integer(std::int64_t& out) {
        const bool negative = take('-');
        const std::size_t start = at_;
        std::int64_t v = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            if (at_ - start >= 18) return false;
            v = v * 10 + (text_[at_] - '0');
            ++at_;
        }
        const std::size_t digits = at_ - start;
        if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
        // A fraction or an exponent makes another kind of number.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        out = negative ? -v : v;
        return true;
    }
    bool value(SimpleField& f) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') {
            f.kind = StrictValue::Kind::String;
            return string(f.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            f.kind = StrictValue::Kind::Int;
            return integer(f.integer);
        }
        if (c == '[') {
            ++at_;
            f.kind = StrictValue::Kind::StringArray;
            skip_space();
            if (take(']')) return true;
            for (;;) {
                std::string_view s;
                if (!string(s)) return false;
                f.strings.push_back(s);
                skip_space();
                if (take(']')) return true;
                if (!take(',')) return false;
                skip_space();
            }
        }
        if (word("true")) {
            f.kind = StrictValue::Kind::Bool;
            f.boolean = true;
            return true;
        }
        if (word("false")) {
            f.kind = StrictValue::Kind::Bool;
            return true;
        }
        if (word("null")) {
            f.kind = StrictValue::Kind::Null;
            return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The fields of a text of the plainest form, as the full reader gives them; none for another
// text, and for one that names a known key twice (the full reader words that failure).
std::optional<StrictFields> simple_strict_fields(std::string_view text, const std::set<std::string, std::less<>>& known) {
    auto members = read_simple_object(text);
    if (!members) return std::nullopt;
    StrictFields fields;
    for (auto& m : *members) {
        if (known.find(m.key) == known.end()) continue;
        StrictValue v;
        v.kind = m.kind;
        v.boolean = m.boolean;
        v.integer = m.integer;
        v.text = std::string(m.text);
        v.strings.reserve(m.strings.size());
        for (std::string_view s : m.strings) v.strings.emplace_back(s);
        if (!fields.emplace(std::string(m.key), std::move(v)).second) return std::nullopt;
    }
    return fields;
}

}  // namespace

std::optional<std::vector<SimpleField>> read_simple_object(std::string_view text) { return SimpleReader(text).object(); }

base::expected<StrictFields, std::string> read_strict_object(std::string_view text,
                                                             std::string_view record,
                                                             const std::set<std::string, std::less<>>& known) {
    if (auto fields = simple_strict_fields(text, known)) return std::move(*fields);
    return read_strict_object_in_full(text, record, known);
}

base::expected<StrictFields, std::string> read_strict_object_in_full(std::string_view text, std::string_view record,
                                                                     const std::set<std::string, std::less<>>& known) {
    const auto invalid = [&] { return base::unexpected(fmt::format("invalid JSON for {}", record)); };
    if (json_text_has_foreign_bytes(text)) return invalid();
    Handler h(record, known);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &h, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return base::unexpected(fmt::format("{} while reading {}", ex.what(), record));
    }
    if (!ok) {
        if (h.error) return base::unexpected(std::move(*h.error));
        return invalid();
    }
    return std::move(h.fields);
}

const StrictValue* StrictRecord::find(std::string_view key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

void StrictRecord::fail(std::string message) {
    if (!error_) error_ = std::move(message);
}

void StrictRecord::type_error(std::string_view key, const StrictValue& v, std::string_view expected) {
    fail(fmt::format("invalid type: {} for field `{}` of {}, expected {}", kind_name(v.kind), key, record_, expected));
}

std::optional<std::string> StrictRecord::opt_text(std::string_view key) {
    const StrictValue* v = find(key);
    if (v == nullptr || v->kind == StrictValue::Kind::Null) return std::nullopt;
    if (v->kind != StrictValue::Kind::String) {
        type_error(key, *v, "a string");
        return std::nullopt;
    }
    return v->text;
}

std::optional<std::int64_t> StrictRecord::opt_int(std::string_view key) {
    const StrictValue* v = find(key);
    if (v == nullptr || v->kind == StrictValue::Kind::Null) return std::nullopt;
    if (v->kind != StrictValue::Kind::Int) {
        type_error(key, *v, "i64");
        return std::nullopt;
    }
    return v->integer;
}

std::optional<std::vector<std::string>> StrictRecord::opt_strings(std::string_view key) {
    const StrictValue* v = find(key);
    if (v == nullptr || v->kind == StrictValue::Kind::Null) return std::nullopt;
    if (v->kind != StrictValue::Kind::StringArray) {
        type_error(key, *v, "a sequence of strings");
        return std::nullopt;
    }
    return v->strings;
}

std::optional<std::string> StrictRecord::required_text(std::string_view key) {
    const StrictValue* v = find(key);
    if (v == nullptr) {
        fail(fmt::format("missing field `{}` in {}", key, record_));
        return std::nullopt;
    }
    if (v->kind != StrictValue::Kind::String) {
        type_error(key, *v, "a string");
        return std::nullopt;
    }
    return v->text;
}

bool StrictRecord::bool_or_false(std::string_view key) {
    const StrictValue* v = find(key);
    if (v == nullptr) return false;
    if (v->kind != StrictValue::Kind::Bool) {
        type_error(key, *v, "a boolean");
        return false;
    }
    return v->boolean;
}

}  // namespace rerud::graph::detail
