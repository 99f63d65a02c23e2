#include "json_tree.hpp"

#include <nlohmann/json.hpp>

namespace rerud::graph::detail {
namespace {

constexpr std::size_t kMaxDepth = 127;

class Builder {
public:
    using json = nlohmann::json;

    JsonTree root;
    bool done = false;

    bool null() { return put(JsonTree{}); }
    bool boolean(bool b) {
        JsonTree t;
        t.kind = JsonTree::Kind::Bool;
        t.boolean = b;
        return put(std::move(t));
    }
    bool number_integer(json::number_integer_t n) {
        JsonTree t;
        t.kind = JsonTree::Kind::Int;
        t.integer = n;
        return put(std::move(t));
    }
    bool number_unsigned(json::number_unsigned_t n) {
        JsonTree t;
        t.kind = JsonTree::Kind::Unsigned;
        t.unsigned_integer = n;
        return put(std::move(t));
    }
    bool number_float(json::number_float_t d, const json::string_t&) {
        JsonTree t;
        t.kind = JsonTree::Kind::Float;
        t.floating = d;
        return put(std::move(t));
    }
    bool string(json::string_t& s) {
        JsonTree t;
        t.kind = JsonTree::Kind::String;
        t.text = std::move(s);
        return put(std::move(t));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonTree::Kind::Object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonTree::Kind::Array); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool open(JsonTree::Kind kind) {
        if (stack_.size() >= kMaxDepth) return false;
        JsonTree t;
        t.kind = kind;
        stack_.push_back({std::move(t), std::move(pending_key_)});
        return true;
    }
    bool close() {
        auto [tree, key] = std::move(stack_.back());
        stack_.pop_back();
        pending_key_ = std::move(key);
        return put(std::move(tree));
    }
    bool put(JsonTree t) {
        if (stack_.empty()) {
            root = std::move(t);
            done = true;
            return true;
        }
        JsonTree& parent = stack_.back().first;
        if (parent.kind == JsonTree::Kind::Object) {
            parent.members.push_back(JsonMember{std::move(pending_key_), std::move(t)});
        } else {
            parent.elements.push_back(std::move(t));
        }
        pending_key_.clear();
        return true;
    }

    std::vector<std::pair<JsonTree, std::string>> stack_;
    std::string pending_key_;
};

}  // namespace

const JsonTree* JsonTree::member(std::string_view key, bool& duplicate) const {
    const JsonTree* found = nullptr;
    for (const auto& [k, v] : members) {
        if (k == key) {
            if (found != nullptr) duplicate = true;
            found = &v;
        }
    }
    return found;
}

std::optional<JsonTree> parse_json_tree(std::string_view text) {
    Builder b;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ok || !b.done) return std::nullopt;
    return std::move(b.root);
}

}  // namespace rerud::graph::detail
