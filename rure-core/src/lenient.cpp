#include <rure/core/lenient.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <rerud/base/log.hpp>

namespace rure::core::lenient {
namespace {

// Containers may nest below this many levels, as in the graph library's readers: deeper
// documents are refused before they are built, so no reader has to recurse through them.
constexpr std::size_t kMaxDepth = 128;

const std::shared_ptr<spdlog::logger>& logger() {
    static const std::shared_ptr<spdlog::logger> log = rerud::base::log::get("rure_core::lenient");
    return log;
}

// Builds the document for the JSON parser: containers may not nest kMaxDepth levels or deeper,
// and the members of an object are looked up by key while it is read (the last occurrence
// of a key wins, in the place of its first), so reading takes time in proportion to the
// text even for objects with many thousands of keys.
class BoundedBuilder {
public:
    explicit BoundedBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return put(Json::binary(v)); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        Level& level = levels_.back();
        auto& members = level.container->get_ref<Json::object_t&>();
        const auto [at, added] = level.keys.try_emplace(k, members.size());
        if (added) members.emplace_back(std::move(k), Json());
        slot_ = &(members.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& e) {
        message_ = e.what();
        // The parser stops right after a number too large for a double; the token ends there.
        if (e.id == kNumberOverflow && last_token.size() <= position) {
            overflow_ = std::pair(position - last_token.size(), last_token.size());
        }
        return false;
    }

    const std::string& message() const noexcept { return message_; }
    // Where the number lies that stopped the parse by being too large (offset, length).
    const std::optional<std::pair<std::size_t, std::size_t>>& overflow() const noexcept { return overflow_; }

private:
    struct Level {
        Json* container;
        std::unordered_map<std::string, std::size_t> keys;  // objects only: member index of each key
    };

    // Where the next value goes: the root, the end of the open array, or the member just named.
    Json* place(Json value) {
        if (levels_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *levels_.back().container;
        if (container.is_array()) {
            auto& items = container.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (levels_.size() + 1 >= kMaxDepth) {
            message_ = "nesting of " + std::to_string(kMaxDepth) + " levels or more";
            return false;
        }
        levels_.push_back(Level{place(std::move(container)), {}});
        return true;
    }
    bool close() {
        levels_.pop_back();
        return true;
    }

    static constexpr int kNumberOverflow = 406;

    Json& root_;
    std::vector<Level> levels_;
    Json* slot_ = nullptr;
    std::string message_;
    std::optional<std::pair<std::size_t, std::size_t>> overflow_;
};

// Numbers of a file that a double cannot hold (1e400, an integer of hundreds of digits) are
// read as null, so each costs its own key, as any other invalid value does, where the
// parser's refusal cost the whole file. Past this many the text counts as unreadable.
constexpr int kMaxOverflowingNumbers = 32;

// The value at `path`, descending through objects only; nullptr when missing.
Json* find_at_path(Json& doc, const KeyPath& path) {
    Json* cur = &doc;
    for (const std::string& key : path) {
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

// Merges the members of one object of the file into the object `target` at `path` of the
// accepted document `root`. A member is tried by putting it in place, testing the whole
// document and taking it out again when the test fails; nothing of the document is copied.
//
// Members are tried in groups: a group that passes as a whole is kept, one that fails is
// halved and each half tried in order, down to single members. The records read this way
// judge each key on its own (a value never makes a sibling invalid), so a group passes
// exactly when each of its members would pass alone after the ones before it, and the
// result and the warnings, in key order, are those of trying one member after another,
// with a number of whole-document tests that grows with the invalid values, not the keys.
class LevelMerge {
public:
    LevelMerge(Json& root, Json& target, const KeyPath& path, Json& members, const AcceptTest& accept)
        : root_(root), target_(target.get_ref<Json::object_t&>()), path_(path), accept_(accept) {
        for (auto it = members.begin(); it != members.end(); ++it) {
            Member m{it.key(), &it.value(), kAbsent};
            for (std::size_t i = 0; i < target_.size(); ++i) {
                if ((target_.begin() + static_cast<std::ptrdiff_t>(i))->first == m.key) {
                    m.slot = i;
                    break;
                }
            }
            members_.push_back(std::move(m));
        }
        std::sort(members_.begin(), members_.end(),
                  [](const Member& a, const Member& b) { return a.key < b.key; });  // ascending byte order
    }

    // True when at least one member was taken over.
    bool run() {
        try_range(0, members_.size());
        return kept_any_;
    }

private:
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    struct Member {
        std::string key;
        Json* value;       // the file's value while it is not in the document
        std::size_t slot;  // index of the key in the target object, or kAbsent
    };

    Json& in_target(const Member& m) { return (target_.begin() + static_cast<std::ptrdiff_t>(m.slot))->second; }

    void put(std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            Member& m = members_[i];
            if (m.slot != kAbsent) {
                std::swap(in_target(m), *m.value);
            } else {
                target_.emplace_back(m.key, std::move(*m.value));
            }
        }
    }

    void take_back(std::size_t lo, std::size_t hi) {
        for (std::size_t i = hi; i-- > lo;) {
            Member& m = members_[i];
            if (m.slot != kAbsent) {
                std::swap(in_target(m), *m.value);
            } else {
                *m.value = std::move(target_.back().second);
                target_.pop_back();
            }
        }
    }

    void try_range(std::size_t lo, std::size_t hi) {
        if (lo == hi) return;
        put(lo, hi);
        if (accept_(root_)) {
            kept_any_ = true;
            return;
        }
        take_back(lo, hi);
        if (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            try_range(lo, mid);
            try_range(mid, hi);
            return;
        }
        Member& m = members_[lo];
        KeyPath child = path_;
        child.push_back(m.key);
        if (m.slot != kAbsent && in_target(m).is_object() && m.value->is_object()) {
            // The object failed as a whole: its members one by one.
            if (LevelMerge(root_, in_target(m), child, *m.value, accept_).run()) kept_any_ = true;
            return;
        }
        logger()->warn("lenient decode: ignoring invalid value for '{}'", join_path(child));
    }

    Json& root_;
    Json::object_t& target_;
    const KeyPath& path_;
    const AcceptTest& accept_;
    std::vector<Member> members_;
    bool kept_any_ = false;
};

void merge_members(Json& accepted, const KeyPath& path, Json& members, const AcceptTest& accept) {
    if (!members.is_object()) return;
    if (Json* target = find_at_path(accepted, path); target && target->is_object()) {
        LevelMerge(accepted, *target, path, members, accept).run();
        return;
    }
    // No object at the path yet: it is made for the trial and stays only when a member does.
    Json before = accepted;
    if (path.empty()) {
        accepted = Json::object();
    } else {
        set_at_path(accepted, path, Json::object());
    }
    if (!LevelMerge(accepted, *find_at_path(accepted, path), path, members, accept).run()) {
        accepted = std::move(before);
    }
}

}  // namespace

std::string join_path(const KeyPath& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '.';
        out += path[i];
    }
    return out;
}

void set_at_path(Json& doc, const KeyPath& path, Json value) {
    if (path.empty()) return;
    Json* cur = &doc;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (!cur->is_object()) *cur = Json::object();
        Json& child = (*cur)[path[i]];
        if (!child.is_object()) child = Json::object();
        cur = &child;
    }
    if (!cur->is_object()) *cur = Json::object();
    (*cur)[path.back()] = std::move(value);
}

void merge_valid_keys(Json& accepted, const KeyPath& path, const Json& object, const AcceptTest& accept) {
    Json members = object;
    merge_members(accepted, path, members, accept);
}

std::optional<Json> parse_or_warn(std::string_view text) {
    std::string patched;  // the text with its overflowing numbers read as null, once one is met
    for (int overflows = 0;; ++overflows) {
        Json doc;
        BoundedBuilder builder(doc);
        bool parsed = false;
        try {
            parsed = Json::sax_parse(text.begin(), text.end(), &builder);
        } catch (const std::exception& e) {
            logger()->warn("lenient decode: unreadable JSON ({}); using defaults", e.what());
            return std::nullopt;
        }
        if (parsed) return doc;
        const auto& overflow = builder.overflow();
        if (!overflow || overflows == kMaxOverflowingNumbers || overflow->first + overflow->second > text.size()) {
            logger()->warn("lenient decode: unreadable JSON ({}); using defaults", builder.message());
            return std::nullopt;
        }
        if (patched.empty()) patched = std::string(text);
        patched.replace(overflow->first, overflow->second, "null");
        text = patched;
    }
}

void warn_unusable(std::string_view reason) {
    logger()->warn("lenient decode: unusable document ({}); using defaults", reason);
}

std::optional<Json> accept_document(Json parsed, Json defaults_document, const AcceptTest& accept) {
    merge_members(defaults_document, {}, parsed, accept);
    if (!accept(defaults_document)) return std::nullopt;
    return defaults_document;
}

}  // namespace rure::core::lenient
