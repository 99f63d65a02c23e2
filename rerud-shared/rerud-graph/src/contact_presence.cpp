#include "rerud/graph/contact_presence.hpp"

#include <rerud/base/json_tree.hpp>

#include "file_util.hpp"

namespace rerud::graph {
namespace {

using JsonTree = base::json::Node;

std::optional<ContactStatusEntry> convert_entry(const JsonTree& v) {
    if (v.kind != JsonTree::Kind::Object) return std::nullopt;
    bool dup = false;
    const JsonTree* status = v.member("status", dup);
    const JsonTree* observed = v.member("observedAt", dup);
    if (dup || status == nullptr || observed == nullptr) return std::nullopt;
    std::optional<ContactPresence> presence;
    if (status->kind == JsonTree::Kind::String) {
        presence = parse_contact_presence(status->text);
    } else if (status->kind == JsonTree::Kind::Object && status->members.size() == 1 &&
               status->members.front().value.kind == JsonTree::Kind::Null) {
        // The variant may also be written as an object naming it, holding null.
        presence = parse_contact_presence(status->members.front().key);
    }
    if (!presence || observed->kind != JsonTree::Kind::String) return std::nullopt;
    return ContactStatusEntry{*presence, observed->text};
}

}  // namespace

std::string_view contact_presence_name(ContactPresence p) noexcept {
    switch (p) {
        case ContactPresence::available: return "available";
        case ContactPresence::dnd: return "dnd";
        case ContactPresence::busy: return "busy";
        case ContactPresence::away: return "away";
    }
    return "available";
}

std::optional<ContactPresence> parse_contact_presence(std::string_view name) noexcept {
    if (name == "available") return ContactPresence::available;
    if (name == "dnd") return ContactPresence::dnd;
    if (name == "busy") return ContactPresence::busy;
    if (name == "away") return ContactPresence::away;
    return std::nullopt;
}

namespace contact_presence {

std::filesystem::path file_path(const std::filesystem::path& container) {
    return container / "runtime" / kFileName;
}

std::map<std::string, ContactStatusEntry> parse_file_text(std::string_view text) {
    std::map<std::string, ContactStatusEntry> out;
    auto tree = base::json::parse_whole(text);
    if (!tree || tree->kind != JsonTree::Kind::Object) return out;
    bool dup = false;
    const JsonTree* version = tree->member("version", dup);
    const JsonTree* contacts = tree->member("contacts", dup);
    if (dup) return out;
    std::uint64_t v = 0;
    if (version != nullptr) {
        if (version->kind == JsonTree::Kind::Uint) {
            v = version->unsigned_integer;
        } else {
            return out;
        }
    }
    if (contacts != nullptr && contacts->kind != JsonTree::Kind::Object) return out;
    if (v != 1 || contacts == nullptr) return out;
    for (const auto& member : contacts->members) {
        if (auto entry = convert_entry(member.value)) {
            out.insert_or_assign(member.key, std::move(*entry));
        } else {
            // The last entry of a key holds: an invalid one also removes an earlier valid one.
            out.erase(member.key);
        }
    }
    return out;
}

std::map<std::string, ContactStatusEntry> read_file(const std::filesystem::path& container) {
    const auto text = detail::read_whole_file(file_path(container));
    if (!text) return {};
    return parse_file_text(*text);
}

}  // namespace contact_presence
}  // namespace rerud::graph

#include "rerud/graph/app_registry.hpp"
#include "rerud/graph/change_bus.hpp"
#include "rerud/graph/core_store.hpp"
#include "rerud/graph/graph_reader.hpp"

namespace rerud::graph::contact_presence {

Result<bool> request_refresh(const std::filesystem::path& container) {
    if (!AppRegistry::is_running(container, SuiteApp::zar)) return false;
    bool registered = false;
    {
        GraphReader reader = GraphReader::open(container);
        const auto actions = RERUD_TRY(core_store::registered_actions(reader, SuiteApp::zar));
        for (const auto& a : actions) registered = registered || a.actionId == kRefreshActionId;
    }
    if (!registered) return false;
    auto store = RERUD_TRY(CoreStore::open(container));
    const auto queued = RERUD_TRY(store.enqueue_action_once(kRefreshActionId, "{}"));
    if (queued) ChangeBus(container).post();
    return true;
}

}  // namespace rerud::graph::contact_presence
