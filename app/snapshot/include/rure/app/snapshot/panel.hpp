// The panel's client and project rows for the chosen period, and the cache that keeps them
// with today's timeline between builds. The rows: one per active client, each with its
// active projects by name; clients ordered by their latest activity (the client of the timer
// started last counts as active now), then by name; totals are the fold of the period's
// entries in the client's currency. The cache holds one entry, keyed by the period selection,
// the store view's generation, the resolved range, today's start and the billing defaults, so
// a change of data, period, day or defaults computes afresh.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/views/day.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/model.hpp>

namespace rure::app::snapshot {

// The rows, totals and expanded ids of the panel (the fields that are cached).
// `running` are the running entries in timer order (earliest start first).
ipc::PanelData aggregate_panel(const std::vector<core::TimeEntry>& period_entries,
                               const std::vector<const core::TimeEntry*>& running,
                               const core::calc::CatalogIndex& catalog, const core::calc::BillingContext& context,
                               UtcDateTime now);

// `store_generation` is that of the builder's store view (it changes with the entries and the
// catalog the rows are made of); the billing defaults and the capture flag are settings the
// rows and the timeline are made with.
struct PanelCacheKey {
    PeriodSelection selection;
    std::uint64_t store_generation = 0;
    ipc::DateRange range;
    UtcDateTime today_start;
    core::calc::RoundingRule rule;
    std::string currency_code;
    bool capture_enabled = false;
    bool operator==(const PanelCacheKey&) const = default;
};

struct PanelAndTimeline {
    ipc::PanelData panel;
    ipc::DayTimeline timeline;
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
                              const ipc::DateRange& range, UtcDateTime today_start,
                              const BillingDefaults& billing, bool capture_enabled);

}  // namespace rure::app::snapshot
