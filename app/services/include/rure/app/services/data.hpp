// Read-only services that turn stored records into what the web UI and the snapshot show: the
// listed entries (`EntryView`), one day's timeline, the draft invoices of the invoicing app
// that cover entries, and the project proposals for meetings without a project. They write
// nothing and ask for no snapshot. Graph failures never fail a view: the draft map stays
// empty, titles stay absent, proposals are made without the graph. Log target
// rure_app::services::data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rure/app/ipc/views/day.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/ipc/views/results.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/rerud/proposals.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::services::data {

using core::time::UtcDateTime;

// The most matches a search lists; `truncated` says there were more.
inline constexpr std::size_t kSearchLimit = 200;
// The furthest back a day timeline goes, in days.
inline constexpr std::int32_t kOldestDayOffset = -36500;

// Time-entry URN text → URN text of the draft invoice that covers the entry.
using DraftInvoiceMap = std::map<std::string, std::string>;
// The same keyed by the entry's id, for the rows (no URN text is built per entry).
using DraftsByEntry = std::map<std::string, std::string, std::less<>>;
DraftsByEntry drafts_by_entry(const DraftInvoiceMap& drafts);

// What the entry views read besides the entries.
struct ViewSources {
    const storage::Store& store;
    BillingDefaults defaults;
    std::optional<std::filesystem::path> container;  // none: the suite is off
    // Invoice titles found so far; nullptr: the process-wide cache.
    rerud::NodeTitleCache* titles = nullptr;
};

// The process-wide cache of graph node titles.
rerud::NodeTitleCache& node_title_cache();

// The invoice titles of one list of rows, through the title cache. A reference the graph has no
// title for is asked once per list, not once per row: the entries of an invoice removed since
// all name it, and each ask opens the graph.
class ListTitles {
public:
    // Without a container no row has a title.
    ListTitles(const std::optional<std::filesystem::path>& container, rerud::NodeTitleCache& cache)
        : container_(container), cache_(cache) {}
    std::optional<std::string> of(const std::string& urn_text);

private:
    const std::optional<std::filesystem::path>& container_;
    rerud::NodeTitleCache& cache_;
    std::unordered_map<std::string, std::optional<std::string>> asked_;
};

// One entry's row. `rates` finds its client and project, `titles` its invoice's title.
ipc::EntryView entry_view(const core::calc::BillingContext& rates, const core::TimeEntry& entry, UtcDateTime now,
                          bool ignored, const DraftsByEntry& drafts, ListTitles& titles);

// The rows of the entries, in their order: the catalog and the ignored set are read once, the
// draft map once when a container is given. A store error ends it.
storage::StoreResult<std::vector<ipc::EntryView>> entry_views(const ViewSources& sources,
                                                              const std::vector<core::TimeEntry>& entries,
                                                              UtcDateTime now);

// The draft-invoice map of the graph in the container; empty on any failure.
DraftInvoiceMap invoiced_entry_ids(const std::filesystem::path& container);

// Entries that start inside the range (every bound present applies), newest first; entries
// without a start are left out. Without bounds every entry is read.
storage::StoreResult<std::vector<core::TimeEntry>> entries_in_range(const storage::Store& store,
                                                                    const ipc::DateRange& range);

// The rows of at most `kSearchLimit` entries whose description or notes contain the query.
storage::StoreResult<ipc::EntrySearchResult> search_entry_views(const ViewSources& sources, std::string_view query,
                                                                UtcDateTime now);

// The row of one entry; none when no entry has the id.
storage::StoreResult<std::optional<ipc::EntryView>> entry_view_by_id(const ViewSources& sources, std::string_view id,
                                                                     UtcDateTime now);

// Entries a caller already holds for a window [from, to): `earlier` starts before `from` and
// runs, has no end or ends after it (`Store::list_entries_reaching_past(from)`); `inside` holds
// every entry starting in the window (`Store::list_entries_between(from, to)`). Both ascending
// by start.
struct HeldDayEntries {
    UtcDateTime from;
    UtcDateTime to;
    const std::vector<core::TimeEntry>& earlier;
    const std::vector<core::TimeEntry>& inside;
};

// The entries of `held` that `Store::list_entries_overlapping(from, to, now)` answers, in its
// order; none when the held window does not cover [from, to) from the same start.
std::optional<std::vector<core::TimeEntry>> overlapping_from_held(const HeldDayEntries& held, UtcDateTime from,
                                                                  UtcDateTime to, UtcDateTime now);

// One local day: `day_offset` days before today (clamped to kOldestDayOffset..0; a positive
// offset is today), 24 hours from its local midnight; blocks labelled through `catalog`. The
// day's entries come from `held` when it covers the day, else from the store.
storage::StoreResult<ipc::DayTimeline> day_timeline(const storage::Store& store,
                                                    const core::calc::calendar::LocalCalendar& calendar,
                                                    const core::calc::CatalogLookup& catalog, std::int32_t day_offset,
                                                    UtcDateTime now, bool capture_enabled,
                                                    const HeldDayEntries* held = nullptr);

// Project proposals for the unassigned entries, by suite sync's proposal builder over the
// store's catalog and entries (and the graph when a container is given); without unassigned
// entries none, and the store is not read.
storage::StoreResult<std::vector<rerud::MeetingProposal>> meeting_proposals(
    const storage::Store& store, const std::optional<std::filesystem::path>& container,
    const std::vector<core::TimeEntry>& unassigned);

}  // namespace rure::app::services::data
