#include <rure/core/lenient.hpp>

#include <algorithm>

#include <rerud/base/log.hpp>

namespace rure::core::lenient {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
    static const std::shared_ptr<spdlog::logger> log = rerud::base::log::get("rure_core::lenient");
    return log;
}

// The value at `path`, descending through objects only; nullptr when missing.
const Json* find_at_path(const Json& doc, const KeyPath& path) {
    const Json* cur = &doc;
    for (const std::string& key : path) {
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(key);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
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
    if (!object.is_object()) return;
    std::vector<std::string> keys;
    keys.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());  // ascending byte order
    for (const std::string& key : keys) {
        const Json& value = object.at(key);
        KeyPath child = path;
        child.push_back(key);
        const Json* existing = find_at_path(accepted, child);
        if (existing && existing->is_object() && value.is_object()) {
            Json candidate = accepted;
            set_at_path(candidate, child, value);
            if (accept(candidate)) {
                accepted = std::move(candidate);
            } else {
                merge_valid_keys(accepted, child, value, accept);
            }
            continue;
        }
        Json candidate = accepted;
        set_at_path(candidate, child, value);
        if (accept(candidate)) {
            accepted = std::move(candidate);
        } else {
            logger()->warn("lenient decode: ignoring invalid value for '{}'", join_path(child));
        }
    }
}

std::optional<Json> parse_or_warn(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        logger()->warn("lenient decode: unreadable JSON ({}); using defaults", e.what());
        return std::nullopt;
    }
}

std::optional<Json> accept_document(const Json& parsed, Json defaults_document, const AcceptTest& accept) {
    if (parsed.is_object()) merge_valid_keys(defaults_document, {}, parsed, accept);
    if (!accept(defaults_document)) return std::nullopt;
    return defaults_document;
}

}  // namespace rure::core::lenient
