#include "rerud/graph/suite_search.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <tuple>
#include <variant>

#include <rerud/base/log.hpp>

#include "rerud/graph/action_definitions.hpp"
#include "rerud/graph/app_registry.hpp"
#include "rerud/graph/catalog.hpp"
#include "rerud/graph/fts_query.hpp"
#include "rerud/graph/json.hpp"
#include "rerud/graph/property_records.hpp"
#include "strict_object.hpp"

namespace rerud::graph {
namespace {

using nlohmann::json;

// The node's properties; text that is no JSON object reads as an empty object, which has no keys.
json read_props(const GraphNode& node) { return parse_json_object_or_empty(node.propsJSON); }

std::optional<std::string> props_text(const json& props, const char* key) {
    auto it = props.find(key);
    if (it == props.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> props_int(const json& props, const char* key) {
    auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The props texts and integers of a node, read as read_props, props_text and props_int read
// them: from the members of a props text of the plainest form where it is one (and names the
// key asked for at most once), else from the whole JSON document, read on first need.
class PropsReader {
public:
    explicit PropsReader(const GraphNode& node) : node_(node), simple_(detail::read_simple_object(node.propsJSON)) {}

    std::optional<std::string> text(const char* key) {
        const auto f = member(key);
        if (!f) return props_text(document(), key);
        if (*f == nullptr || (*f)->kind != detail::StrictValue::Kind::String) return std::nullopt;
        return std::string((*f)->text);
    }
    std::optional<std::int64_t> integer(const char* key) {
        const auto f = member(key);
        if (!f) return props_int(document(), key);
        if (*f == nullptr || (*f)->kind != detail::StrictValue::Kind::Int) return std::nullopt;
        return (*f)->integer;
    }

private:
    // The one member named `key` (nullptr when none is); none when the whole document must
    // tell: the text is not of the plainest form, or names the key more than once.
    std::optional<const detail::SimpleField*> member(std::string_view key) const {
        if (!simple_) return std::nullopt;
        const detail::SimpleField* found = nullptr;
        for (const auto& f : *simple_) {
            if (f.key != key) continue;
            if (found) return std::nullopt;
            found = &f;
        }
        return found;
    }
    const json& document() {
        if (!document_) document_ = read_props(node_);
        return *document_;
    }

    const GraphNode& node_;
    std::optional<std::vector<detail::SimpleField>> simple_;
    std::optional<json> document_;
};

bool qualifies_for_deep_link(std::string_view id) {
    if (id.empty() || id.size() > suite_search::kMaxDeepLinkIdBytes) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Hands each date term of a text to `emit`, as date_terms lists them.
template <class Emit>
void each_date_term(std::string_view t, Emit&& emit) {
    if (t.size() < 10) return;
    if (t.size() > 10 && (static_cast<unsigned char>(t[10]) & 0xC0) == 0x80) return;
    for (std::size_t i = 0; i < 10; ++i) {
        const char c = t[i];
        if (i == 4 || i == 7) {
            if (c != '-') return;
        } else if (c < '0' || c > '9') {
            return;
        }
    }
    emit(t.substr(0, 10));
    const char day_first[10] = {t[8], t[9], '.', t[5], t[6], '.', t[0], t[1], t[2], t[3]};
    emit(std::string_view(day_first, sizeof day_first));
}

// Hands each amount term of an amount in cents to `emit`, as amount_terms lists them.
template <class Emit>
void each_amount_term(std::int64_t cents, Emit&& emit) {
    const std::string_view sign = cents < 0 ? "-" : "";
    const std::uint64_t magnitude =
        cents < 0 ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
    char units[24];
    const auto units_end = std::to_chars(units, units + sizeof units, magnitude / 100).ptr;
    const std::string_view digits(units, static_cast<std::size_t>(units_end - units));
    const auto rest_value = static_cast<unsigned>(magnitude % 100);
    const char rest[2] = {static_cast<char>('0' + rest_value / 10), static_cast<char>('0' + rest_value % 10)};
    // sign, units (grouped by "." in threes from the right when `grouped`), separator, rest
    char term[64];
    auto write = [&](bool grouped, char separator) {
        std::size_t n = 0;
        for (char c : sign) term[n++] = c;
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (grouped && i > 0 && (digits.size() - i) % 3 == 0) term[n++] = '.';
            term[n++] = digits[i];
        }
        term[n++] = separator;
        term[n++] = rest[0];
        term[n++] = rest[1];
        emit(std::string_view(term, n));
    };
    write(false, ',');
    write(true, ',');
    write(false, '.');
}

}  // namespace

// ---- kinds -----------------------------------------------------------------------------------

std::string_view search_kind_name(SearchKind kind) noexcept {
    switch (kind) {
        case SearchKind::meeting: return "meeting";
        case SearchKind::task: return "task";
        case SearchKind::decision: return "decision";
        case SearchKind::timeentry: return "timeentry";
        case SearchKind::call: return "call";
        case SearchKind::contact: return "contact";
        case SearchKind::invoice: return "invoice";
        case SearchKind::expense: return "expense";
    }
    return "meeting";
}

SuiteApp search_kind_app(SearchKind kind) noexcept {
    switch (kind) {
        case SearchKind::meeting:
        case SearchKind::task:
        case SearchKind::decision: return SuiteApp::riri;
        case SearchKind::timeentry: return SuiteApp::rure;
        case SearchKind::call:
        case SearchKind::contact: return SuiteApp::zar;
        case SearchKind::invoice:
        case SearchKind::expense: return SuiteApp::zuruz;
    }
    return SuiteApp::core;
}

std::optional<SearchKind> search_kind_of(SuiteApp app, std::string_view type) noexcept {
    for (SearchKind k : kAllSearchKinds) {
        if (search_kind_app(k) == app && search_kind_name(k) == type) return k;
    }
    return std::nullopt;
}

// ---- encoding --------------------------------------------------------------------------------

nlohmann::ordered_json to_json(const SuiteItemFacts& facts) {
    using oj = nlohmann::ordered_json;
    return std::visit(
        [](const auto& f) -> oj {
            using T = std::decay_t<decltype(f)>;
            oj o = oj::object();
            auto put = [&o](const char* key, const auto& v) {
                if (v) {
                    o[key] = *v;
                } else {
                    o[key] = nullptr;
                }
            };
            if constexpr (std::is_same_v<T, MeetingFacts>) {
                o["type"] = "meeting";
                put("start", f.start);
                put("durationSeconds", f.durationSeconds);
                o["attendeeCount"] = f.attendeeCount;
            } else if constexpr (std::is_same_v<T, TaskFacts>) {
                o["type"] = "task";
                o["done"] = f.done;
                put("assignee", f.assignee);
                if (f.meeting) {
                    oj m = oj::object();
                    m["urn"] = f.meeting->urn;
                    m["title"] = f.meeting->title ? oj(*f.meeting->title) : oj(nullptr);
                    m["start"] = f.meeting->start ? oj(*f.meeting->start) : oj(nullptr);
                    o["meeting"] = std::move(m);
                } else {
                    o["meeting"] = nullptr;
                }
            } else if constexpr (std::is_same_v<T, TimeEntryFacts>) {
                o["type"] = "timeEntry";
                put("project", f.project);
                put("client", f.client);
                put("start", f.start);
                put("durationMinutes", f.durationMinutes);
            } else if constexpr (std::is_same_v<T, CallFacts>) {
                o["type"] = "call";
                put("start", f.start);
                put("durationSeconds", f.durationSeconds);
                o["participantCount"] = f.participantCount;
            } else if constexpr (std::is_same_v<T, ContactFacts>) {
                o["type"] = "contact";
                if (f.status) {
                    o["status"] = std::string(contact_presence_name(*f.status));
                } else {
                    o["status"] = nullptr;
                }
                put("observedAt", f.observedAt);
                o["zarRunning"] = f.zarRunning;
            } else if constexpr (std::is_same_v<T, InvoiceFacts>) {
                o["type"] = "invoice";
                put("number", f.number);
                put("customer", f.customer);
                put("grossCents", f.grossCents);
                put("currencyCode", f.currencyCode);
                put("issueDate", f.issueDate);
                put("state", f.state);
            } else {
                o["type"] = "expense";
                put("vendor", f.vendor);
                put("grossCents", f.grossCents);
                put("currencyCode", f.currencyCode);
                put("date", f.date);
            }
            return o;
        },
        facts);
}

nlohmann::ordered_json to_json(const SuiteSearchHit& hit) {
    using oj = nlohmann::ordered_json;
    oj o = oj::object();
    o["kind"] = hit.kind;
    o["app"] = std::string(suite_app_name(hit.app));
    o["urn"] = hit.urn;
    o["title"] = hit.title;
    o["facts"] = to_json(hit.facts);
    o["deepLink"] = hit.deepLink ? oj(*hit.deepLink) : oj(nullptr);
    if (!hit.actions.empty()) {
        oj actions = oj::array();
        for (const auto& a : hit.actions) {
            oj r = oj::object();
            r["actionId"] = a.actionId;
            r["title"] = a.title;
            r["titleDe"] = a.titleDe ? oj(*a.titleDe) : oj(nullptr);
            r["titleEn"] = a.titleEn ? oj(*a.titleEn) : oj(nullptr);
            r["params"] = oj::parse(a.params.dump());
            actions.push_back(std::move(r));
        }
        o["actions"] = std::move(actions);
    }
    return o;
}

namespace suite_search {

// ---- lookups ---------------------------------------------------------------------------------

std::pair<std::optional<std::string>, std::optional<std::string>> SearchLookups::project_and_client(
    const GraphNode& node) {
    return project_and_client(node, PropsReader(node).text("engagementId"));
}

std::pair<std::optional<std::string>, std::optional<std::string>> SearchLookups::project_and_client(
    const GraphNode& node, const std::optional<std::string>& engagement_id) {
    if (engagement_id) {
        const std::lock_guard held(mutex_);
        auto it = engagements_.find(*engagement_id);
        if (it == engagements_.end()) {
            EngagementInfo info;
            if (auto e = core_store::engagement(reader_, *engagement_id); e && *e) {
                info.title = (*e)->title;
                info.orgRef = (*e)->orgId;
            }
            it = engagements_.emplace(*engagement_id, std::move(info)).first;
        }
        if (it->second.title) {
            const std::optional<std::string> org_ref = it->second.orgRef;
            return {it->second.title, organization_name_held(org_ref)};
        }
    }
    std::optional<std::string> project;
    if (node.subtitle) {
        static constexpr std::string_view kSeparator = " \u00B7 ";
        const auto at = node.subtitle->find(kSeparator);
        if (at != std::string::npos) project = node.subtitle->substr(at + kSeparator.size());
    }
    return {project, std::nullopt};
}

std::optional<std::string> SearchLookups::organization_name(const std::optional<std::string>& reference) {
    const std::lock_guard held(mutex_);
    return organization_name_held(reference);
}

std::optional<std::string> SearchLookups::organization_name_held(const std::optional<std::string>& reference) {
    if (!reference) return std::nullopt;
    std::string id = *reference;
    if (auto urn = Urn::parse(*reference)) id = urn->id;
    auto it = organizations_.find(id);
    if (it != organizations_.end()) return it->second;
    std::optional<std::string> name;
    if (auto org = core_store::organization(reader_, id); org && *org) {
        name = (*org)->name;
    } else if (const std::string normalized = catalog::normalize_org_id(id); normalized != id) {
        // Organisation ids are compared in one spelling throughout the suite.
        if (auto again = core_store::organization(reader_, normalized); again && *again) name = (*again)->name;
    }
    organizations_.emplace(id, name);
    return name;
}

const std::vector<RegisteredAction>& SearchLookups::contact_actions() {
    const std::lock_guard held(mutex_);
    if (!contact_actions_) {
        auto read = core_store::registered_actions(reader_, SuiteApp::zar);
        contact_actions_ = read ? std::move(*read) : std::vector<RegisteredAction>();
    }
    return *contact_actions_;
}

// ---- terms -----------------------------------------------------------------------------------

std::uint64_t clamp_limit(std::uint64_t limit) noexcept { return std::clamp<std::uint64_t>(limit, 1, kMaxLimit); }

std::vector<std::string> date_terms(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (text) each_date_term(*text, [&out](std::string_view t) { out.emplace_back(t); });
    return out;
}

std::vector<std::string> amount_terms(std::optional<std::int64_t> cents) {
    std::vector<std::string> out;
    if (cents) each_amount_term(*cents, [&out](std::string_view t) { out.emplace_back(t); });
    return out;
}

std::string candidate_fields(const GraphNode& node, SearchKind kind, SearchLookups& lookups) {
    // The terms joined by single spaces, a space written only after some text.
    std::string fields;
    auto add = [&fields](std::string_view t) {
        if (!fields.empty()) fields += ' ';
        fields += t;
    };
    auto add_opt = [&add](const std::optional<std::string>& t) {
        if (t) add(*t);
    };
    auto add_dates = [&add](const std::optional<std::string>& t) {
        if (t) each_date_term(*t, add);
    };
    auto add_amounts = [&add](std::optional<std::int64_t> cents) {
        if (cents) each_amount_term(*cents, add);
    };
    add(node.title);
    switch (kind) {
        case SearchKind::meeting:
            if (auto m = MeetingProps::decode(node.propsJSON)) {
                if (m->attendees) {
                    for (const auto& a : *m->attendees) add(a);
                }
                add_dates(m->start);
            }
            break;
        case SearchKind::task:
        case SearchKind::decision:
            if (auto t = TaskProps::decode(node.propsJSON)) {
                add(t->text);
                add_opt(t->assignee);
            }
            break;
        case SearchKind::timeentry: {
            PropsReader props(node);
            auto [project, client] = lookups.project_and_client(node, props.text("engagementId"));
            add_opt(project);
            add_opt(client);
            add_dates(props.text("startTime"));
            break;
        }
        case SearchKind::call:
            if (auto c = CallProps::decode(node.propsJSON)) {
                if (c->participants) {
                    for (const auto& p : *c->participants) add(p);
                }
                add_dates(c->start);
            }
            break;
        case SearchKind::contact: break;
        case SearchKind::invoice:
            if (auto i = InvoiceProps::decode(node.propsJSON)) {
                add_opt(i->number);
                add_opt(i->state);
                add_opt(lookups.organization_name(i->orgId));
                add_amounts(i->grossCents);
                add_amounts(i->netCents);
                add_dates(i->issueDate);
            }
            break;
        case SearchKind::expense: {
            PropsReader props(node);
            add_opt(props.text("vendorName"));
            add_opt(props.text("category"));
            add_amounts(props.integer("grossCents"));
            auto date = props.text("expenseDate");
            if (!date) date = props.text("paymentDate");
            add_dates(date);
            break;
        }
    }
    return fields;
}

// ---- hits ------------------------------------------------------------------------------------

SuiteSearchHit build_hit(const GraphNode& node, SearchKind kind, SearchLookups& lookups) {
    SuiteSearchHit hit;
    PropsReader props(node);
    hit.kind = std::string(search_kind_name(kind));
    hit.app = node.urn.app;
    hit.urn = node.urn.to_string();
    hit.title = node.title;
    Urn link_target = node.urn;
    bool link_to_meeting = false;

    switch (kind) {
        case SearchKind::meeting: {
            MeetingFacts f;
            if (auto m = MeetingProps::decode(node.propsJSON)) {
                f.start = m->start;
                f.durationSeconds = m->durationSeconds;
                f.attendeeCount = m->attendees ? m->attendees->size() : 0;
            }
            hit.facts = f;
            break;
        }
        case SearchKind::call: {
            CallFacts f;
            if (auto c = CallProps::decode(node.propsJSON)) {
                f.start = c->start;
                f.durationSeconds = c->durationSeconds;
                f.participantCount = c->participants ? c->participants->size() : 0;
            }
            hit.facts = f;
            break;
        }
        case SearchKind::task:
        case SearchKind::decision: {
            TaskFacts f;
            if (auto t = TaskProps::decode(node.propsJSON)) {
                f.done = t->done;
                f.assignee = t->assignee;
                if (t->meetingURN) {
                    auto urn = Urn::parse(*t->meetingURN);
                    if (urn && urn->app == SuiteApp::riri && urn->type == "meeting") {
                        MeetingRef ref;
                        ref.urn = urn->to_string();
                        if (auto meeting = lookups.reader().node(*urn); meeting && *meeting) {
                            ref.title = (*meeting)->title;
                            if (auto mp = MeetingProps::decode((*meeting)->propsJSON)) ref.start = mp->start;
                        }
                        f.meeting = std::move(ref);
                        link_target = *urn;
                        link_to_meeting = true;
                    }
                }
            }
            hit.facts = std::move(f);
            break;
        }
        case SearchKind::timeentry: {
            TimeEntryFacts f;
            std::tie(f.project, f.client) = lookups.project_and_client(node, props.text("engagementId"));
            f.start = props.text("startTime");
            f.durationMinutes = props.integer("durationMinutes");
            if (!f.durationMinutes) {
                if (auto secs = props.integer("durationSeconds")) f.durationMinutes = *secs / 60;
            }
            hit.facts = std::move(f);
            break;
        }
        case SearchKind::contact: hit.facts = ContactFacts{}; break;
        case SearchKind::invoice: {
            InvoiceFacts f;
            if (auto i = InvoiceProps::decode(node.propsJSON)) {
                f.number = i->number;
                f.grossCents = i->grossCents;
                f.currencyCode = i->currencyCode;
                f.issueDate = i->issueDate;
                f.state = i->state;
                f.customer = lookups.organization_name(i->orgId);
            }
            hit.facts = std::move(f);
            break;
        }
        case SearchKind::expense: {
            ExpenseFacts f;
            f.vendor = props.text("vendorName");
            f.grossCents = props.integer("grossCents");
            f.currencyCode = props.text("currencyCode");
            f.date = props.text("expenseDate");
            if (!f.date) f.date = props.text("paymentDate");
            hit.facts = std::move(f);
            break;
        }
    }

    if (qualifies_for_deep_link(link_target.id)) {
        if (link_to_meeting || kind == SearchKind::meeting) {
            hit.deepLink = "riri://meeting?uuid=" + link_target.id;
        } else if (kind == SearchKind::timeentry) {
            hit.deepLink = "rure://timeentry?id=" + link_target.id;
        } else if (kind == SearchKind::invoice) {
            hit.deepLink = "zuruz://invoice?id=" + link_target.id;
        }
    }

    if (kind == SearchKind::contact) {
        const auto& actions = lookups.contact_actions();
        for (const char* id : kContactHitActions) {
            auto it = std::find_if(actions.begin(), actions.end(), [&](const RegisteredAction& a) { return a.actionId == id; });
            if (it == actions.end()) continue;
            const DisplayHints hints = read_display_hints(it->dispatchJSON);
            if (!hints.safe) continue;
            SuiteActionRef ref;
            ref.actionId = it->actionId;
            ref.title = it->title;
            ref.titleDe = hints.titleDe;
            ref.titleEn = hints.titleEn;
            ref.params = json::object({{"contactId", node.urn.id}});
            hit.actions.push_back(std::move(ref));
        }
    }
    return hit;
}

void attach_contact_presence(const std::filesystem::path& container, std::vector<SuiteSearchHit>& hits, GraphTime now) {
    const bool any = std::any_of(hits.begin(), hits.end(),
                                 [](const SuiteSearchHit& h) { return std::holds_alternative<ContactFacts>(h.facts); });
    if (!any) return;
    if (!AppRegistry::is_running(container, SuiteApp::zar)) {
        for (auto& h : hits) {
            if (auto* f = std::get_if<ContactFacts>(&h.facts)) {
                f->zarRunning = false;
                f->status.reset();
                f->observedAt.reset();
            }
        }
        return;
    }
    std::map<std::string, ContactStatusEntry> fresh;
    for (auto& [key, entry] : read_contact_presence(container)) {
        auto observed = parse_rfc3339(entry.observedAt);
        if (!observed) continue;
        // Compared against bounds around now: a difference to a far-off instant would not fit in nanoseconds.
        if (*observed > now + std::chrono::seconds(60) || *observed < now - std::chrono::seconds(300)) continue;
        fresh.emplace(key, entry);
    }
    for (auto& h : hits) {
        auto* f = std::get_if<ContactFacts>(&h.facts);
        if (f == nullptr) continue;
        std::string id;
        if (auto urn = Urn::parse(h.urn)) id = urn->id;
        f->zarRunning = true;
        if (auto it = fresh.find(id); it != fresh.end()) {
            f->status = it->second.status;
            f->observedAt = it->second.observedAt;
        } else {
            f->status.reset();
            f->observedAt.reset();
        }
    }
}

}  // namespace suite_search
}  // namespace rerud::graph
