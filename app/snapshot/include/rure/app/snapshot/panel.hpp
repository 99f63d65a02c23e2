// The panel's client and project rows for the chosen period, and the cache that keeps them
// with today's timeline between builds. The rows: one per active client, each with its
// active projects by name; clients ordered by their latest activity (the client of the timer
// started last counts as active now), then by name; totals are the fold of the period's
// entries in the client's currency. The cache holds one entry, keyed by the period selection,
// the store view's generation, the data revision, the resolved range, today's start, the hours
// around now and the billing defaults, so a change of data, period, day, hour or defaults
// computes afresh. Rows are kept with their JSON text: a write that changed one client's entries
// encodes that client's row alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/views/day.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/snapshot/encoded.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/model.hpp>

namespace rure::app::snapshot {

// The fields of the panel that are cached: the totals, the client rows in panel order, the load
// error and the expanded ids. The other fields (period, range, window facts, marks) are filled
// at every build.
struct PanelPart {
    EncodedPtr<ipc::LiveTotal> totals;
    std::vector<EncodedPtr<ipc::PanelClient>> rows;
    std::optional<std::string> clients_error;
    std::vector<std::string> default_expanded_client_ids;
};

// The cached fields of a panel, and what is kept between two aggregations so that a write
// prices only the period rows it changed and encodes only the client rows they count for: for
// one catalog and one set of billing defaults, the active clients with their projects in name
// order, each period row's price by the row's stamp (see `StoreView::period_stamps`), and each
// client's last row with the stamps and running entries it was made of. Another catalog or
// other defaults start afresh. Every total equals that of a fresh aggregation to the last bit:
// the same prices, added in the same order. Safe to share between builds.
class PanelPrices {
public:
    PanelPrices();
    ~PanelPrices();
    PanelPrices(const PanelPrices&) = delete;
    PanelPrices& operator=(const PanelPrices&) = delete;

    // `stamps` holds one stamp per period entry; without them every entry is priced afresh and
    // nothing is kept. `running` are the running entries in timer order (earliest start first).
    PanelPart aggregate(const std::vector<core::TimeEntry>& period_entries, const std::vector<std::uint64_t>* stamps,
                        const std::vector<const core::TimeEntry*>& running,
                        const std::shared_ptr<const core::calc::CatalogIndex>& catalog,
                        const BillingDefaults& billing, UtcDateTime now);

private:
    struct Kept;
    std::mutex mutex_;
    std::unique_ptr<Kept> kept_;
};

// `store_generation` is that of the builder's store view (it changes with the entries and the
// catalog the rows are made of). The data revision moves with every write of data: today's
// timeline is also made of the activity samples and of the moment it was built (a running
// entry's end, the tracked time), which a write that leaves entries and catalog alone (a
// webhook, a saved filter, a day review) must still bring up to date. Today's window takes in the
// present, so the hours around now count too: with nothing written for a while (no timer runs),
// the window still moves on with the clock. The billing defaults and the capture flag are
// settings the rows and the timeline are made with.
struct PanelCacheKey {
    PeriodSelection selection;
    std::uint64_t store_generation = 0;
    std::uint64_t data_revision = 0;
    ipc::DateRange range;
    UtcDateTime today_start;
    ipc::TimeSpan hours_around_now;
    core::calc::RoundingRule rule;
    std::string currency_code;
    bool capture_enabled = false;
    bool operator==(const PanelCacheKey&) const = default;
};

// With them, today's total: made of the same entries and defaults as the timeline.
struct PanelAndTimeline {
    std::shared_ptr<const PanelPart> panel;
    EncodedPtr<ipc::DayTimeline> timeline;
    EncodedPtr<ipc::LiveTotal> today;
};

// Held by the application state for its whole life; safe to share between builds.
class PanelCache {
public:
    std::optional<PanelAndTimeline> find(const PanelCacheKey& key) const;
    void store(PanelCacheKey key, PanelAndTimeline value);
    void clear();

private:
    mutable std::mutex mutex_;
    std::optional<PanelCacheKey> key_;
    PanelAndTimeline value_;
};

// The cache key of a selection: the custom end day only counts with a custom start day.
PanelCacheKey panel_cache_key(const PeriodSelection& selection, std::uint64_t store_generation,
                              std::uint64_t data_revision, const ipc::DateRange& range, UtcDateTime today_start,
                              UtcDateTime now, const BillingDefaults& billing, bool capture_enabled);

}  // namespace rure::app::snapshot
