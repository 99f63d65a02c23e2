#include <rure/rerud/proposals.hpp>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rure/core/text.hpp>

namespace rure::rerud {

namespace graph = ::rerud::graph;
namespace text = core::text;
using core::Client;
using core::Project;
using core::TimeEntry;
using core::UtcDateTime;

namespace {

constexpr std::string_view kMeetingPrefix = "riri-";
constexpr std::uint64_t kMeetingNodes = 5000;

using AttendeeSet = std::set<std::string>;

std::string lower(std::string_view s) { return text::to_lower(s); }

// The lower-cased meeting id of a meeting entry ("riri-" and at least one more character).
std::optional<std::string> meeting_id_of(const TimeEntry& entry) {
    if (entry.id.size() <= kMeetingPrefix.size() || entry.id.compare(0, kMeetingPrefix.size(), kMeetingPrefix) != 0) {
        return std::nullopt;
    }
    return lower(std::string_view(entry.id).substr(kMeetingPrefix.size()));
}

AttendeeSet attendees_of(const graph::GraphNode& node) {
    AttendeeSet out;
    const auto props = graph::parse_json_object_or_empty(node.propsJSON);
    auto list = props.find("attendees");
    if (list == props.end() || !list->is_array()) return out;
    for (const auto& element : *list) {
        if (!element.is_string()) continue;
        std::string address = lower(text::trim(element.get_ref<const std::string&>()));
        if (!address.empty()) out.insert(std::move(address));
    }
    return out;
}

// The value counted most often; none for a tie or an empty list.
std::optional<std::string> vote(const std::vector<std::string>& values) {
    std::map<std::string, int> counts;
    for (const auto& v : values) ++counts[v];
    std::optional<std::string> winner;
    int best = 0;
    bool tied = false;
    for (const auto& [value, count] : counts) {
        if (count > best) {
            best = count;
            winner = value;
            tied = false;
        } else if (count == best) {
            tied = true;
        }
    }
    if (tied) return std::nullopt;
    return winner;
}

struct Context {
    std::set<std::string> active_clients;
    std::map<std::string, const Project*> projects;  // lower-cased id, active with an active client
    std::map<std::string, UtcDateTime> last_use;     // lower-cased project id
    std::map<std::string, AttendeeSet> meetings;     // lower-cased meeting id
    std::vector<graph::Organization> organizations;
    std::optional<graph::GraphReader> reader;
    const std::vector<Client>* clients = nullptr;
    std::vector<const TimeEntry*> history;  // meeting entries on a mapped project
    // The same rows keyed once for the look-ups of every entry, each list in the order above.
    std::map<std::string, std::vector<const Project*>> projects_by_engagement;  // lower-cased link
    std::map<std::string, std::vector<const Project*>> projects_by_client;      // lower-cased client id
    std::map<std::string, std::vector<const TimeEntry*>> history_by_title;      // lower-cased, trimmed
    std::map<AttendeeSet, std::vector<const TimeEntry*>> history_by_attendees;  // of the entry's meeting
    // The graph's contacts by address, read at the first attendee looked up; none when that
    // read failed, and each address is then asked of the graph on its own.
    std::optional<std::optional<graph::core_store::ContactsByEmail>> contacts;
};

// The contact holding the attendee's address, as contact_by_email finds it.
std::optional<graph::Contact> contact_of_attendee(Context& ctx, const std::string& address) {
    if (!ctx.contacts) {
        auto read = graph::core_store::ContactsByEmail::read(*ctx.reader);
        ctx.contacts.emplace(read ? std::optional(std::move(*read)) : std::nullopt);
    }
    if (*ctx.contacts) {
        const graph::Contact* found = (*ctx.contacts)->find(address);
        return found != nullptr ? std::optional(*found) : std::nullopt;
    }
    auto contact = graph::core_store::contact_by_email(*ctx.reader, address);
    return contact ? std::move(*contact) : std::nullopt;
}

// The entries of a keyed list, none for a key it does not hold.
template <class Key, class Row>
const std::vector<const Row*>& rows_of(const std::map<Key, std::vector<const Row*>>& rows, const Key& key) {
    static const std::vector<const Row*> none;
    const auto it = rows.find(key);
    return it == rows.end() ? none : it->second;
}

// A title that tells meetings apart: not empty and not the placeholder "meeting".
bool telling_title(const std::string& title) { return !title.empty() && title != "meeting"; }

// The project among the candidates used most recently; none for a tie or no use at all.
const Project* most_recent(const Context& ctx, const std::vector<const Project*>& candidates) {
    const Project* winner = nullptr;
    std::optional<UtcDateTime> latest;
    bool tied = false;
    for (const Project* p : candidates) {
        auto it = ctx.last_use.find(lower(p->id));
        if (it == ctx.last_use.end()) continue;
        if (!latest || it->second > *latest) {
            latest = it->second;
            winner = p;
            tied = false;
        } else if (it->second == *latest) {
            tied = true;
        }
    }
    return tied ? nullptr : winner;
}

// A decision: a proposal, or none (no proposal, the search ends); no decision goes on.
using Decision = std::optional<std::optional<MeetingProposal>>;

MeetingProposal propose(const TimeEntry& entry, const Project& project, ProposalSource source) {
    return MeetingProposal{entry.id, project.id, source};
}

Decision by_meeting_engagement(Context& ctx, const TimeEntry& entry, const std::optional<std::string>& meeting_id) {
    if (!meeting_id || !ctx.reader) return std::nullopt;
    const graph::Urn urn(graph::SuiteApp::riri, "meeting", *meeting_id);
    std::set<std::string> engagements;
    if (auto node = ctx.reader->node(urn); node && *node) {
        const auto props = graph::parse_json_object_or_empty((*node)->propsJSON);
        if (auto id = props.find("engagementId"); id != props.end() && id->is_string()) {
            engagements.insert(lower(id->get_ref<const std::string&>()));
        }
    }
    if (auto edges = graph::core_store::edges_touching(*ctx.reader, urn, std::vector{graph::EdgeType::TrackedAs})) {
        for (const auto& touching : *edges) {
            const graph::Urn& other = touching.edge.fromUrn == urn ? touching.edge.toUrn : touching.edge.fromUrn;
            if (other.type == "engagement") engagements.insert(lower(other.id));
        }
    }
    std::vector<const Project*> found;
    for (const std::string& engagement : engagements) {
        const auto& linked = rows_of(ctx.projects_by_engagement, engagement);
        found.insert(found.end(), linked.begin(), linked.end());
    }
    if (found.size() == 1) return Decision(propose(entry, *found.front(), ProposalSource::ririProject));
    if (found.size() > 1) return Decision(std::optional<MeetingProposal>());
    return std::nullopt;
}

// The lower-cased organisation ids of the meeting's contacts and attendees.
std::vector<std::string> attendee_organizations(Context& ctx, const std::optional<std::string>& meeting_id) {
    std::vector<std::string> out;
    if (!meeting_id || !ctx.reader) return out;
    const graph::Urn urn(graph::SuiteApp::riri, "meeting", *meeting_id);
    std::set<std::string> seen;
    if (auto edges = graph::core_store::edges_touching(*ctx.reader, urn, std::vector{graph::EdgeType::About})) {
        for (const auto& touching : *edges) {
            const graph::Urn& other = touching.edge.fromUrn == urn ? touching.edge.toUrn : touching.edge.fromUrn;
            if (other.type != "contact" || !seen.insert(lower(other.id)).second) continue;
            if (auto contact = graph::core_store::contact(*ctx.reader, other.id); contact && *contact && (*contact)->orgId) {
                out.push_back(lower(*(*contact)->orgId));
            }
        }
    }
    auto meeting = ctx.meetings.find(*meeting_id);
    if (meeting == ctx.meetings.end()) return out;
    for (const std::string& address : meeting->second) {
        if (const auto contact = contact_of_attendee(ctx, address)) {
            if (!seen.insert(lower(contact->id)).second) continue;
            if (contact->orgId) {
                out.push_back(lower(*contact->orgId));
                continue;
            }
        }
        const auto at = address.rfind('@');
        if (at == std::string::npos) continue;
        const std::string_view domain = text::trim(std::string_view(address).substr(at + 1));
        if (domain.empty()) continue;
        for (const auto& org : ctx.organizations) {
            if (org.domain && text::eq_ascii_ignore_case(text::trim(*org.domain), domain)) {
                out.push_back(lower(org.id));
                break;
            }
        }
    }
    return out;
}

Decision by_client_vote(Context& ctx, const TimeEntry& entry, const std::optional<std::string>& meeting_id) {
    std::vector<std::string> votes;
    ProposalSource source = ProposalSource::attendeeClient;
    if (entry.client_id) {
        for (const Client& c : *ctx.clients) {
            if (c.is_active && text::eq_ascii_ignore_case(c.id, *entry.client_id)) {
                votes.push_back(lower(c.id));
                source = ProposalSource::ririClient;
                break;
            }
        }
    }
    if (votes.empty()) votes = attendee_organizations(ctx, meeting_id);
    if (votes.empty()) return std::nullopt;
    auto winner = vote(votes);
    if (!winner) return Decision(std::optional<MeetingProposal>());
    const std::vector<const Project*>& candidates = rows_of(ctx.projects_by_client, *winner);
    const Project* chosen = candidates.size() == 1 ? candidates.front() : most_recent(ctx, candidates);
    if (chosen == nullptr) return Decision(std::optional<MeetingProposal>());
    return Decision(propose(entry, *chosen, source));
}

std::optional<MeetingProposal> by_history(Context& ctx, const TimeEntry& entry, const std::optional<std::string>& meeting_id) {
    auto voted = [&](const std::vector<std::string>& ids, ProposalSource source) -> std::optional<MeetingProposal> {
        auto winner = vote(ids);
        if (!winner) return std::nullopt;
        auto it = ctx.projects.find(*winner);
        if (it == ctx.projects.end()) return std::nullopt;
        return propose(entry, *it->second, source);
    };
    const std::string title = lower(text::trim(entry.entry_description.value_or("")));
    if (telling_title(title)) {
        std::vector<std::string> ids;
        for (const TimeEntry* other : rows_of(ctx.history_by_title, title)) {
            if (text::eq_ascii_ignore_case(other->id, entry.id)) continue;
            ids.push_back(lower(*other->project_id));
        }
        if (!ids.empty()) return voted(ids, ProposalSource::earlierTitle);
    }
    if (!meeting_id) return std::nullopt;
    auto own = ctx.meetings.find(*meeting_id);
    if (own == ctx.meetings.end()) return std::nullopt;
    std::vector<std::string> ids;
    for (const TimeEntry* other : rows_of(ctx.history_by_attendees, own->second)) {
        if (text::eq_ascii_ignore_case(other->id, entry.id)) continue;
        ids.push_back(lower(*other->project_id));
    }
    return voted(ids, ProposalSource::earlierAttendees);
}

}  // namespace

std::vector<MeetingProposal> meeting_proposals(const std::optional<std::filesystem::path>& container,
                                               const std::vector<Client>& clients, const std::vector<Project>& projects,
                                               const std::vector<TimeEntry>& entries,
                                               const std::vector<TimeEntry>& targets) {
    Context ctx;
    ctx.clients = &clients;
    if (container) ctx.reader = graph::GraphReader::open(*container);
    for (const Client& c : clients) {
        if (c.is_active) ctx.active_clients.insert(lower(c.id));
    }
    for (const Project& p : projects) {
        if (p.is_active && p.client_id && ctx.active_clients.count(lower(*p.client_id))) ctx.projects[lower(p.id)] = &p;
    }
    for (const TimeEntry& e : entries) {
        if (!e.project_id || !e.start_time) continue;
        auto [it, inserted] = ctx.last_use.emplace(lower(*e.project_id), *e.start_time);
        if (!inserted && *e.start_time > it->second) it->second = *e.start_time;
    }
    if (ctx.reader) {
        if (auto nodes = graph::projection_store::nodes_of_type(*ctx.reader, "meeting", graph::SuiteApp::riri, kMeetingNodes)) {
            for (const auto& node : *nodes) ctx.meetings.insert_or_assign(lower(node.urn.id), attendees_of(node));
        }
        if (auto organizations = graph::core_store::organizations(*ctx.reader)) ctx.organizations = std::move(*organizations);
    }
    for (const TimeEntry& e : entries) {
        if (meeting_id_of(e) && e.project_id && ctx.projects.count(lower(*e.project_id))) ctx.history.push_back(&e);
    }
    for (const auto& [id, project] : ctx.projects) {
        if (project->kg_engagement_id) ctx.projects_by_engagement[lower(*project->kg_engagement_id)].push_back(project);
        if (project->client_id) ctx.projects_by_client[lower(*project->client_id)].push_back(project);
    }
    for (const TimeEntry* e : ctx.history) {
        std::string title = lower(text::trim(e->entry_description.value_or("")));
        if (telling_title(title)) ctx.history_by_title[std::move(title)].push_back(e);
        if (const auto meeting = ctx.meetings.find(*meeting_id_of(*e)); meeting != ctx.meetings.end()) {
            ctx.history_by_attendees[meeting->second].push_back(e);
        }
    }

    std::vector<MeetingProposal> out;
    for (const TimeEntry& entry : targets) {
        if (entry.project_id && !entry.project_id->empty()) continue;
        const auto meeting_id = meeting_id_of(entry);
        std::optional<MeetingProposal> proposal;
        if (auto decided = by_meeting_engagement(ctx, entry, meeting_id)) {
            proposal = std::move(*decided);
        } else if (auto voted = by_client_vote(ctx, entry, meeting_id)) {
            proposal = std::move(*voted);
        } else {
            proposal = by_history(ctx, entry, meeting_id);
        }
        if (proposal) out.push_back(std::move(*proposal));
    }
    return out;
}

namespace {

// The title the graph holds for a node, as the rows show it: none for a node gone or untitled;
// nullopt when the graph cannot say (a failed read).
std::optional<std::optional<std::string>> title_in_graph(graph::GraphReader& reader, const graph::Urn& urn) {
    auto node = reader.node(urn);
    if (!node) return std::nullopt;
    if (!*node || (*node)->title.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move((*node)->title));
}

}  // namespace

std::optional<std::string> cached_node_lookup(NodeTitleCache& cache, const std::filesystem::path& container,
                                              std::string_view urn_text) {
    const std::string key(urn_text);
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        if (auto it = cache.titles.find(key); it != cache.titles.end()) return it->second;
    }
    const auto urn = graph::Urn::parse(urn_text);
    if (!urn) return std::nullopt;
    graph::GraphReader reader = graph::GraphReader::open(container);
    auto title = title_in_graph(reader, *urn);
    if (!title || !*title) return std::nullopt;
    std::lock_guard<std::mutex> guard(cache.mutex);
    cache.titles.insert_or_assign(key, **title);
    return *title;
}

bool refresh_node_titles(NodeTitleCache& cache, const std::filesystem::path& container) {
    std::vector<std::pair<std::string, std::string>> held;
    {
        std::lock_guard<std::mutex> guard(cache.mutex);
        held.assign(cache.titles.begin(), cache.titles.end());
    }
    if (held.empty()) return false;
    // The graph is read without the lock, so rows being listed meanwhile still find their titles.
    graph::GraphReader reader = graph::GraphReader::open(container);
    std::vector<std::pair<std::string, std::optional<std::string>>> changed;
    for (auto& [urn_text, title] : held) {
        const auto urn = graph::Urn::parse(urn_text);
        if (!urn) continue;
        auto now = title_in_graph(reader, *urn);
        if (now && *now != title) changed.emplace_back(std::move(urn_text), std::move(*now));
    }
    if (changed.empty()) return false;
    std::lock_guard<std::mutex> guard(cache.mutex);
    for (auto& [urn_text, title] : changed) {
        if (title) {
            cache.titles.insert_or_assign(std::move(urn_text), std::move(*title));
        } else {
            cache.titles.erase(urn_text);
        }
    }
    return true;
}

}  // namespace rure::rerud
