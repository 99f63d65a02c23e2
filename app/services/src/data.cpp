#include "rure/app/services/data.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

#include <rerud/base/log.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/app/ipc/views/origin.hpp>
#include <rure/app/services/entry_range.hpp>
#include <rure/app/services/period_range.hpp>
#include <rure/core/calc/day_timeline.hpp>

namespace rure::app::services::data {

namespace {

namespace calc = core::calc;
namespace cal = core::calc::calendar;
namespace tl = core::calc::day_timeline;

const std::shared_ptr<spdlog::logger>& data_log() {
    static const auto logger = rerud::base::log::get("rure_app::services::data");
    return logger;
}

// The entry's own client, else its project's.
const core::Client* listed_client(const calc::CatalogLookup& catalog, const core::TimeEntry& entry,
                                  const core::Project* project) {
    if (const core::Client* own = catalog.client_of(entry)) return own;
    if (project != nullptr && project->client_id) return catalog.client(*project->client_id);
    return nullptr;
}

std::int64_t saturated_seconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (seconds <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(seconds);
}

// The day's entries by id (the first of equal ids), for labelling its blocks.
using DayEntriesById = std::unordered_map<std::string_view, const core::TimeEntry*>;

DayEntriesById day_entries_by_id(const std::vector<core::TimeEntry>& entries) {
    DayEntriesById by_id;
    by_id.reserve(entries.size());
    for (const core::TimeEntry& e : entries) by_id.emplace(e.id, &e);
    return by_id;
}

ipc::TimelineBlock labelled_block(const tl::LayoutBlock& block, const DayEntriesById& entries,
                                  const calc::CatalogLookup& catalog) {
    ipc::TimelineBlock out;
    out.entry_id = block.entry_id;
    out.start = block.start;
    out.end = block.end;
    out.lane = static_cast<std::int32_t>(block.lane);
    out.unassigned = block.unassigned;
    out.running = block.running;
    const auto found = entries.find(block.entry_id);
    if (found == entries.end()) return out;
    const core::TimeEntry* entry = found->second;
    out.description = entry->entry_description;
    out.notes = entry->notes;
    out.project_id = entry->project_id;
    const core::Project* project = catalog.project_of(*entry);
    if (project != nullptr) out.project_name = project->name;
    if (const core::Client* client = listed_client(catalog, *entry, project)) {
        out.client_name = client->name;
        out.color = client->color;
    }
    return out;
}

}  // namespace

rerud::NodeTitleCache& node_title_cache() {
    static rerud::NodeTitleCache* const cache = new rerud::NodeTitleCache();  // lives until exit
    return *cache;
}

std::optional<std::string> ListTitles::of(const std::string& urn_text) {
    if (!container_) return std::nullopt;
    const auto asked = asked_.find(urn_text);
    if (asked != asked_.end()) return asked->second;
    std::optional<std::string> title = rerud::cached_node_lookup(cache_, *container_, urn_text);
    asked_.emplace(urn_text, title);
    return title;
}

ipc::EntryView entry_view(const calc::BillingContext& rates, const core::TimeEntry& entry, UtcDateTime now,
                          bool ignored, const DraftsByEntry& drafts, ListTitles& titles) {
    ipc::EntryView view;
    view.id = entry.id;
    view.description = entry.entry_description;
    view.notes = entry.notes;
    const core::Project* project = rates.catalog.project_of(entry);
    if (const core::Client* client = listed_client(rates.catalog, entry, project)) {
        view.client_id = client->id;
        view.client_name = client->name;
        view.client_color = client->color;
    }
    view.project_id = entry.project_id;
    if (project != nullptr) view.project_name = project->name;
    view.start_time = entry.start_time;
    view.end_time = entry.end_time;
    view.duration_minutes = calc::entry_minutes(entry, now);
    view.is_running = entry.is_running;
    view.is_manual = entry.is_manual;
    view.billable = entry.billable;
    ipc::EntryOrigin origin = ipc::entry_origin(entry);
    view.origin = origin.source;
    view.riri_meeting_uuid = std::move(origin.riri_meeting_uuid);
    view.invoice_ref = entry.kg_invoice_ref;
    view.is_invoiced = entry.is_invoiced();
    if (view.is_invoiced) view.invoice_title = titles.of(*entry.kg_invoice_ref);
    // An invoiced entry is billed: a draft that still covers it no longer holds it.
    if (const auto draft = drafts.find(std::string_view(entry.id)); !view.is_invoiced && draft != drafts.end()) {
        view.draft_invoice_ref = draft->second;
    }
    view.earnings = calc::entry_earnings(rates, entry, now);
    view.currency_code = calc::entry_currency_code(rates, entry);
    view.is_ignored = ignored;
    return view;
}

storage::StoreResult<std::vector<ipc::EntryView>> entry_views(const ViewSources& sources,
                                                              const std::vector<core::TimeEntry>& entries,
                                                              UtcDateTime now) {
    const PricingCatalog catalog = RERUD_TRY(load_pricing_catalog(sources.store, sources.defaults));
    const std::set<std::string> ignored = RERUD_TRY(sources.store.ignored_entry_ids());
    // The graph is read only while the quit has not closed it: a reader still open when suite
    // sync closes its writers would keep the graph's write-ahead logs beside the files. Rows
    // built after that go without the graph's facts, as they do without a suite.
    const std::optional<storage::Store::SuiteRead> read = sources.store.begin_suite_read(sources.container);
    const std::optional<std::filesystem::path> container = read ? std::optional(read->container()) : std::nullopt;
    const DraftsByEntry drafts = container ? drafts_by_entry(invoiced_entry_ids(*container)) : DraftsByEntry{};
    ListTitles titles(container, sources.titles != nullptr ? *sources.titles : node_title_cache());
    return collect_entry_views(catalog, entries, now, ignored,
                               [&](const calc::BillingContext& rates, const core::TimeEntry& e, UtcDateTime at,
                                   bool is_ignored) {
                                   return entry_view(rates, e, at, is_ignored, drafts, titles);
                               });
}

DraftInvoiceMap invoiced_entry_ids(const std::filesystem::path& container) {
    rerud::graph::GraphReader reader = rerud::graph::GraphReader::open(container);
    auto map = rerud::graph::core_store::invoiced_entries(reader);
    if (!map) {
        data_log()->debug("draft invoices not read: {}", map.error().to_string());
        return {};
    }
    return std::move(*map);
}

DraftsByEntry drafts_by_entry(const DraftInvoiceMap& drafts) {
    DraftsByEntry out;
    for (const auto& [entry, draft] : drafts) {
        const std::optional<rerud::graph::Urn> urn = rerud::graph::Urn::parse(entry);
        if (urn && urn->app == rerud::graph::SuiteApp::rure && urn->type == "timeentry") out.emplace(urn->id, draft);
    }
    return out;
}

storage::StoreResult<std::vector<core::TimeEntry>> entries_in_range(const storage::Store& store,
                                                                    const ipc::DateRange& range) {
    std::vector<core::TimeEntry> entries;
    if (range.start && range.end) {
        // Oldest first, turned around to come as the whole list does: newest first and, of one
        // start, the last stored first.
        entries = RERUD_TRY(store.list_entries_between(*range.start, *range.end));
        std::reverse(entries.begin(), entries.end());
    } else {
        entries = RERUD_TRY(store.list_entries());
    }
    keep_starting_in_range(entries, range);
    const auto newest_first = [](const core::TimeEntry& a, const core::TimeEntry& b) {
        return *b.start_time < *a.start_time;
    };
    // The whole list comes newest first already; sorting it again would move every entry.
    if (!std::is_sorted(entries.begin(), entries.end(), newest_first)) {
        std::stable_sort(entries.begin(), entries.end(), newest_first);
    }
    return entries;
}

storage::StoreResult<ipc::EntrySearchResult> search_entry_views(const ViewSources& sources, std::string_view query,
                                                                UtcDateTime now) {
    const storage::SearchResult found = RERUD_TRY(sources.store.search_entries(query, kSearchLimit));
    return ipc::EntrySearchResult{RERUD_TRY(entry_views(sources, found.entries, now)), found.truncated};
}

storage::StoreResult<std::optional<ipc::EntryView>> entry_view_by_id(const ViewSources& sources, std::string_view id,
                                                                     UtcDateTime now) {
    const std::optional<core::TimeEntry> entry = RERUD_TRY(sources.store.get_entry(id));
    if (!entry) return std::optional<ipc::EntryView>();
    std::vector<ipc::EntryView> views = RERUD_TRY(entry_views(sources, {*entry}, now));
    if (views.empty()) return std::optional<ipc::EntryView>();
    return std::optional<ipc::EntryView>(std::move(views.front()));
}

std::optional<std::vector<core::TimeEntry>> overlapping_from_held(const HeldDayEntries& held, UtcDateTime from,
                                                                  UtcDateTime to, UtcDateTime now) {
    if (held.from != from || held.to < to) return std::nullopt;
    // The store's rule: a running entry or one without an end counts until `now`.
    const auto reaches_past_from = [&](const core::TimeEntry& e) {
        const UtcDateTime end = e.is_running || !e.end_time ? now : *e.end_time;
        return from < end;
    };
    std::vector<core::TimeEntry> out;
    for (const core::TimeEntry& e : held.earlier) {
        if (e.start_time && *e.start_time < from && reaches_past_from(e)) out.push_back(e);
    }
    for (const core::TimeEntry& e : held.inside) {
        if (e.start_time && !(*e.start_time < from) && *e.start_time < to && reaches_past_from(e)) out.push_back(e);
    }
    return out;
}

storage::StoreResult<ipc::DayTimeline> day_timeline(const storage::Store& store, const cal::LocalCalendar& calendar,
                                                    const calc::CatalogLookup& catalog, std::int32_t day_offset,
                                                    UtcDateTime now, bool capture_enabled,
                                                    const HeldDayEntries* held) {
    const std::int32_t offset = std::clamp(day_offset, kOldestDayOffset, std::int32_t{0});
    const UtcDateTime day_start = cal::local_day_start(calendar, now, offset);
    // The next local midnight: the days the clocks change last 23 or 25 hours.
    const UtcDateTime day_end = cal::local_day_start(calendar, now, offset + 1);
    const bool is_today = day_offset >= 0;

    std::optional<std::vector<core::TimeEntry>> from_held;
    if (held != nullptr) from_held = overlapping_from_held(*held, day_start, day_end, now);
    const std::vector<core::TimeEntry> entries =
        from_held ? std::move(*from_held) : RERUD_TRY(store.list_entries_overlapping(day_start, day_end, now));
    const std::vector<core::ActivitySample> samples = RERUD_TRY(store.list_activity_between(day_start, day_end));
    const tl::ActivityByMinute activity = tl::activity_segments(samples, day_start);
    const tl::TimelineLayout layout = tl::build_day_timeline(entries, day_start, day_end, now, is_today, &activity);

    ipc::DayTimeline day;
    day.day_offset = offset;
    day.day_start = day_start;
    day.day_end = day_end;
    day.is_today = is_today;
    day.capture_enabled = capture_enabled;
    day.window = layout.window;
    day.hour_ticks = layout.hour_ticks;
    day.gaps = layout.gaps;
    day.segments = layout.segments;
    day.lane_count = static_cast<std::int32_t>(layout.lane_count);
    day.unassigned_count = static_cast<std::int32_t>(layout.unassigned_count);
    day.tracked_seconds = saturated_seconds(layout.tracked_seconds);
    day.blocks.reserve(layout.blocks.size());
    const DayEntriesById by_id = day_entries_by_id(entries);
    for (const tl::LayoutBlock& block : layout.blocks) day.blocks.push_back(labelled_block(block, by_id, catalog));
    return day;
}

storage::StoreResult<std::vector<rerud::MeetingProposal>> meeting_proposals(
    const storage::Store& store, const std::optional<std::filesystem::path>& container,
    const std::vector<core::TimeEntry>& unassigned) {
    // The proposals weigh every entry of the store; a day review of a day without unassigned
    // entries has nothing to propose and reads none of them.
    if (unassigned.empty()) return std::vector<rerud::MeetingProposal>{};
    const std::vector<core::Client> clients = RERUD_TRY(store.list_clients());
    const std::vector<core::Project> projects = RERUD_TRY(store.list_projects());
    const std::vector<core::TimeEntry> entries = RERUD_TRY(store.list_entries());
    // As for the entry rows: no graph once the quit closed it.
    const std::optional<storage::Store::SuiteRead> read = store.begin_suite_read(container);
    return rerud::meeting_proposals(read ? std::optional(read->container()) : std::nullopt, clients, projects, entries,
                                    unassigned);
}

}  // namespace rure::app::services::data
