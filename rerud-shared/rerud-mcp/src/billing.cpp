// Projects, the time entries' project facts and billing readiness, all read from the graph.
#include "rerud/mcp/graph_service.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include <rerud/base/ascii.hpp>

namespace rerud::mcp::graph_service {
namespace {

using rerud::graph::GraphReader;

constexpr std::string_view kNoEngagement = "\xE2\x80\x94";  // U+2014
constexpr std::uint64_t kSummaryEntryLimit = 5000;

// Truncated toward zero and saturated to 64 bits; none for a value that is no finite number.
std::optional<std::int64_t> whole_number(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
    }
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(d));
}

// a + b, held at the ends of the 64-bit range instead of wrapping around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::optional<std::string> non_empty_text(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// 85.0 as 85, 85.5 as 85.5, a value that is not finite as null.
json rate_value(double rate) {
    if (!std::isfinite(rate)) return nullptr;
    if (std::trunc(rate) == rate && std::fabs(rate) < 9e15) return static_cast<std::int64_t>(rate);
    return rate;
}

// Organisation id to name in name order; the first of duplicates wins.
Result<std::unordered_map<std::string, std::string>> read_organization_names(GraphReader& reader) {
    auto organizations = RERUD_TRY(rerud::graph::core_store::organizations(reader));
    std::unordered_map<std::string, std::string> names;
    for (auto& org : organizations) names.emplace(std::move(org.id), std::move(org.name));
    return names;
}

}  // namespace

Result<CatalogLookup> CatalogLookup::load(GraphReader& reader) {
    CatalogLookup lookup;
    auto engagements = RERUD_TRY(rerud::graph::core_store::engagements(reader, false));
    for (auto& e : engagements) lookup.engagement_titles[e.id] = {std::move(e.title), std::move(e.orgId)};
    lookup.organization_names = RERUD_TRY(read_organization_names(reader));
    return lookup;
}

void CatalogLookup::annotate(json& object, std::optional<std::string_view> engagement_id,
                             std::optional<std::string_view> fallback_org_id) const {
    std::optional<std::string> org_id;
    if (fallback_org_id) org_id = std::string(*fallback_org_id);
    if (engagement_id && !engagement_titles.empty()) {
        const auto it = engagement_titles.find(std::string(*engagement_id));
        if (it != engagement_titles.end()) {
            if (!it->second.first.empty()) object["projectName"] = it->second.first;
            if (it->second.second) org_id = it->second.second;
        }
    }
    if (org_id && !organization_names.empty()) {
        const auto it = organization_names.find(*org_id);
        if (it != organization_names.end()) object["client"] = it->second;
    }
}

std::optional<BillingEntry> BillingEntry::from_node(const rerud::graph::GraphNode& node) {
    const json props = json::parse(node.propsJSON, nullptr, false);
    if (props.is_discarded() || !props.is_object()) return std::nullopt;
    const auto minutes = props.find("billedMinutes");
    const auto rate = props.find("effectiveRateCents");
    if (minutes == props.end() || rate == props.end()) return std::nullopt;
    BillingEntry entry;
    const auto whole_minutes = whole_number(*minutes);
    const auto whole_rate = whole_number(*rate);
    auto currency = non_empty_text(props, "currencyCode");
    if (!whole_minutes || !whole_rate || !currency) return std::nullopt;
    entry.billed_minutes = *whole_minutes;
    entry.rate_cents = *whole_rate;
    entry.currency_code = std::move(*currency);
    if (const auto billable = props.find("billable"); billable != props.end()) {
        if (billable->is_boolean()) {
            entry.billable = billable->get<bool>();
        } else if (const auto n = whole_number(*billable)) {
            entry.billable = *n != 0;
        }
    }
    entry.invoice_ref = non_empty_text(props, "invoiceRef");
    entry.engagement_id = non_empty_text(props, "engagementId");
    entry.org_id = non_empty_text(props, "orgId");
    entry.urn = node.urn.to_string();
    return entry;
}

std::int64_t entry_amount_cents(std::int64_t rate_cents, std::int64_t billed_minutes) {
    const double amount = std::round(static_cast<double>(rate_cents) * (static_cast<double>(billed_minutes) / 60.0));
    if (std::isnan(amount)) return 0;
    if (amount >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (amount <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(amount);
}

BillingFigures aggregate_billing(const std::vector<BillingEntry>& entries) {
    BillingFigures figures;
    std::map<std::pair<std::string, std::string>, ReadyGroup> groups;
    for (const auto& entry : entries) {
        if (!entry.billable || entry.invoice_ref) continue;
        if (!entry.org_id) {
            figures.unassigned.push_back(entry.urn);
            continue;
        }
        if (entry.rate_cents <= 0) {
            figures.rate_missing.push_back(entry.urn);
            continue;
        }
        const std::string key = entry.engagement_id ? *entry.engagement_id : std::string(kNoEngagement);
        // ISO 4217 codes are upper case: "usd" from one app and "USD" from another are one sum.
        std::string currency = rerud::base::ascii::to_upper(entry.currency_code);
        auto& group = groups[{key, currency}];
        group.engagement_key = key;
        group.currency = std::move(currency);
        group.ready_minutes = saturating_add(group.ready_minutes, entry.billed_minutes);
        group.ready_cents = saturating_add(group.ready_cents, entry_amount_cents(entry.rate_cents, entry.billed_minutes));
        group.entry_count += 1;
    }
    for (auto& [key, group] : groups) figures.ready.push_back(std::move(group));
    std::sort(figures.rate_missing.begin(), figures.rate_missing.end());
    std::sort(figures.unassigned.begin(), figures.unassigned.end());
    return figures;
}

Result<std::string> list_projects(GraphAccess& access, bool active_only) {
    auto reader = GraphReader::open(access.container);
    const auto organizations = RERUD_TRY(read_organization_names(reader));
    auto engagements = RERUD_TRY(rerud::graph::core_store::engagements(reader, active_only));
    json projects = json::array();
    for (const auto& e : engagements) {
        json project{{"id", e.id},
                     {"name", e.title},
                     {"status", e.status == rerud::graph::EngagementStatus::Archived ? "archived" : "active"}};
        if (e.defaultHourlyRate) {
            access.saw_rates = true;
            if (access.allow_rates) {
                project["hourlyRate"] = rate_value(*e.defaultHourlyRate);
            } else {
                project["redacted"] = kRatesRedaction;
            }
        }
        if (e.orgId) {
            if (const auto it = organizations.find(*e.orgId); it != organizations.end()) project["client"] = it->second;
        }
        projects.push_back(std::move(project));
    }
    return pretty(projects);
}

Result<std::string> engagement_summary(GraphAccess& access) {
    auto reader = GraphReader::open(access.container);
    auto nodes = RERUD_TRY(
        rerud::graph::projection_store::nodes_of_type(reader, "timeentry", std::nullopt, kSummaryEntryLimit));
    const auto lookup = RERUD_TRY(CatalogLookup::load(reader));
    std::vector<BillingEntry> entries;
    for (const auto& node : nodes) {
        if (auto entry = BillingEntry::from_node(node)) entries.push_back(std::move(*entry));
    }
    const auto figures = aggregate_billing(entries);
    json ready = json::array();
    for (const auto& group : figures.ready) {
        json object{{"engagementId", group.engagement_key},
                    {"currency", group.currency},
                    {"readyMinutes", group.ready_minutes},
                    {"entryCount", group.entry_count}};
        access.saw_rates = true;
        if (access.allow_rates) {
            object["readyCents"] = group.ready_cents;
        } else {
            object["redacted"] = kRatesRedaction;
        }
        lookup.annotate(object, group.engagement_key, std::nullopt);
        ready.push_back(std::move(object));
    }
    return pretty(json{{"ready", std::move(ready)},
                       {"rateMissing", figures.rate_missing},
                       {"unassigned", figures.unassigned},
                       {"scanned", entries.size()}});
}

void annotate_time_entries(json& views, const CatalogLookup& lookup) {
    if (!views.is_array()) return;
    for (auto& view : views) {
        if (!view.is_object()) continue;
        std::optional<std::string> engagement_id;
        std::optional<std::string> org_id;
        const auto props = view.find("props");
        if (props != view.end() && props->is_object()) {
            if (const auto e = props->find("engagementId"); e != props->end() && e->is_string()) engagement_id = e->get<std::string>();
            if (const auto o = props->find("orgId"); o != props->end() && o->is_string()) org_id = o->get<std::string>();
        }
        lookup.annotate(view, engagement_id, org_id);
    }
}

}  // namespace rerud::mcp::graph_service
