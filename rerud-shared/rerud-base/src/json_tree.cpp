#include <rerud/base/json_tree.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace rerud::base::json {
namespace {

// A character iterator that records how far the parser has read, so every SAX event knows the
// byte position it stands at.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* p, const char** high) : p_(p), high_(high) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        if (high_ != nullptr && p_ > *high_) *high_ = p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

private:
    const char* p_ = nullptr;
    const char** high_ = nullptr;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class Builder {
public:
    using json = nlohmann::json;

    Builder(std::string_view text, const char** high) : text_(text), high_(high) {}

    Document document;

    bool null() { return put(Node{}); }
    bool boolean(bool b) {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = b;
        return put(std::move(n));
    }
    bool number_integer(json::number_integer_t v) {
        Node n;
        if (v >= 0) {
            n.kind = Node::Kind::Uint;
            n.unsigned_integer = static_cast<std::uint64_t>(v);
        } else {
            n.kind = Node::Kind::Int;
            n.integer = v;
        }
        return put(std::move(n));
    }
    bool number_unsigned(json::number_unsigned_t v) {
        Node n;
        n.kind = Node::Kind::Uint;
        n.unsigned_integer = v;
        return put(std::move(n));
    }
    bool number_float(json::number_float_t, const json::string_t& raw) {
        Node n;
        n.kind = Node::Kind::Float;
        n.text = raw;
        return put(std::move(n));
    }
    bool string(json::string_t& s) {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(s);
        return put(std::move(n));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Node::Kind::Object); }
    bool start_array(std::size_t) { return open(Node::Kind::Array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        Member m;
        m.key = std::move(k);
        m.key_end = position();
        m.value.kind = Node::Kind::Missing;
        m.value.complete = false;
        stack_.back().members.push_back(std::move(m));
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        fail(classify(ex.what(), position), std::min(position, text_.size()));
        return false;
    }

    // Closes what is still open after a failed parse, marking it incomplete.
    void finish() {
        if (!document.syntax && !stack_.empty()) fail("EOF while parsing a value", text_.size());
        while (!stack_.empty()) {
            Node n = std::move(stack_.back());
            stack_.pop_back();
            n.complete = false;
            n.end = document.syntax ? document.syntax->position : text_.size();
            if (n.kind == Node::Kind::Object && !n.members.empty() && n.members.back().value.kind == Node::Kind::Missing) {
                n.members.back().value.end = n.end;
            }
            attach(std::move(n));
        }
    }

private:
    std::size_t position() const { return static_cast<std::size_t>(*high_ - text_.data()); }

    void fail(std::string message, std::size_t at) {
        if (!document.syntax) document.syntax = SyntaxError{std::move(message), at};
    }

    bool open(Node::Kind kind) {
        if (stack_.size() >= kMaxDepth) {
            fail("recursion limit exceeded", position());
            return false;
        }
        Node n;
        n.kind = kind;
        stack_.push_back(std::move(n));
        return true;
    }

    bool close() {
        Node n = std::move(stack_.back());
        stack_.pop_back();
        n.end = position();
        attach(std::move(n));
        return true;
    }

    bool put(Node n) {
        n.end = position();
        // A number is known only once the character after it was read; that one is not its own.
        if (n.kind == Node::Kind::Int || n.kind == Node::Kind::Uint || n.kind == Node::Kind::Float) {
            const char last = n.end > 0 ? text_[n.end - 1] : '0';
            const bool numeric = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                                 last == '+' || last == '-';
            if (!numeric) --n.end;
        }
        attach(std::move(n));
        return true;
    }

    void attach(Node n) {
        if (stack_.empty()) {
            document.root = std::move(n);
            return;
        }
        Node& parent = stack_.back();
        if (parent.kind == Node::Kind::Object) {
            parent.members.back().value = std::move(n);
        } else {
            parent.elements.push_back(std::move(n));
        }
    }

    // The last character before `at` that is not a blank, or 0.
    char previous_char(std::size_t at) const {
        while (at > 0) {
            --at;
            if (!is_blank(text_[at])) return text_[at];
        }
        return 0;
    }

    // Turns nlohmann's description into the reader's own words. The context part of nlohmann's
    // message says what the parser expected; `at` stands just after the offending character.
    std::string classify(std::string_view what, std::size_t at) const {
        std::string_view context;
        std::string_view detail = what;
        if (auto p = what.find("while parsing "); p != std::string_view::npos) {
            auto rest = what.substr(p + 14);
            auto dash = rest.find(" - ");
            context = rest.substr(0, dash);
            detail = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 3);
        }
        const bool in_array = !stack_.empty() && stack_.back().kind == Node::Kind::Array;
        const char bad = at > 0 && at <= text_.size() ? text_[at - 1] : 0;
        const char before = previous_char(at > 0 ? std::min(at - 1, text_.size()) : 0);
        if (detail.starts_with("unexpected end of input")) {
            if (context == "array" || (in_array && before == '[')) return "EOF while parsing a list";
            if (context.starts_with("object") || (!stack_.empty() && before == '{')) return "EOF while parsing an object";
            return "EOF while parsing a value";
        }
        if (contains(detail, "expected end of input")) return "trailing characters";
        if (!detail.starts_with("unexpected")) {
            // The lexer's own errors.
            if (contains(detail, "missing closing quote")) return "EOF while parsing a string";
            if (contains(detail, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
            if (contains(detail, "surrogate")) return "lone leading surrogate in hex escape";
            if (contains(detail, "after backslash") || contains(detail, "4 hex digits")) return "invalid escape";
            if (contains(detail, "UTF-8")) return "invalid unicode code point";
            if (context == "object key") return "key must be a string";
            if (contains(detail, "invalid number")) return "invalid number";
            // The literal started at the run of letters that ends at (or just before) `at`.
            const auto letter = [&](std::size_t i) { return text_[i] >= 'a' && text_[i] <= 'z'; };
            std::size_t word = std::min(at, text_.size());
            if (word > 0 && !letter(word - 1)) --word;
            while (word > 0 && letter(word - 1)) --word;
            const char first = word < text_.size() ? text_[word] : 0;
            return first == 't' || first == 'f' || first == 'n' ? "expected ident" : "expected value";
        }
        if (context == "object key") return bad == '}' ? "trailing comma" : "key must be a string";
        if (context == "object separator") return "expected `:`";
        if (context == "object") return "expected `,` or `}`";
        if (context == "array") return "expected `,` or `]`";
        if (bad == ']' && before == ',') return "trailing comma";
        return "expected value";
    }

    std::string_view text_;
    const char** high_;
    std::vector<Node> stack_;
};

}  // namespace

Document parse(std::string_view text) {
    const char* high = text.data();
    Builder b(text, &high);
    CountingIterator first(text.data(), &high);
    CountingIterator last(text.data() + text.size(), nullptr);
    try {
        nlohmann::json::sax_parse(first, last, &b, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& ex) {
        if (!b.document.syntax) b.document.syntax = SyntaxError{ex.what(), static_cast<std::size_t>(high - text.data())};
    }
    b.finish();
    // nlohmann takes a NUL byte for the end of the input; the text goes on, and after the value
    // it may hold blanks only.
    Document& document = b.document;
    if (!document.syntax && document.root) {
        if (const std::size_t at = next_non_blank(text, document.root->end); at < text.size()) {
            document.syntax = SyntaxError{"trailing characters", at + 1};
        }
    }
    return std::move(document);
}

std::size_t next_non_blank(std::string_view text, std::size_t from) {
    while (from < text.size() && is_blank(text[from])) ++from;
    return std::min(from, text.size());
}

std::optional<Node> parse_whole(std::string_view text) {
    Document document = parse(text);
    if (document.syntax) return std::nullopt;
    return std::move(document.root);
}

const Node* Node::member(std::string_view key, bool& duplicate) const {
    const Node* found = nullptr;
    for (const Member& m : members) {
        if (m.key == key) {
            if (found != nullptr) duplicate = true;
            found = &m.value;
        }
    }
    return found;
}

}  // namespace rerud::base::json

