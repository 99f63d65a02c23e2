// The pieces every part of the snapshot shares: the ticking total of a set of entries
// (`LiveTotal`), the client an entry counts for, the active project with its client, the
// start of a local day, and the slot that turns a failed store read into an empty list and
// the user-facing load error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rure/app/ipc/views/panel.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/core/model.hpp>
#include <rure/storage/error.hpp>

namespace rure::app::snapshot {

using core::time::UtcDateTime;

// A running entry counts as running only with a start time.
inline bool running_with_start(const core::TimeEntry& entry) { return entry.is_running && entry.start_time; }

// The fold of a set of entries in `currency`: finished entries (and running ones without a
// start) add their stored minutes and their earnings to the base; a running entry adds a
// running part with its rate and effective rounding rule. An entry whose money is in another
// currency (core::calc::entry_currency_code; codes compared by core::calc::same_currency) adds
// its minutes only, and its running part carries the rate 0.
ipc::LiveTotal live_total(const std::vector<const core::TimeEntry*>& entries,
                          const core::calc::BillingContext& context, std::string currency);

// What `live_total` works out for one entry through the catalog, worked out once when the
// entry joins several totals (the panel's, its client's, its project's).
struct PricedEntry {
    const core::TimeEntry* entry = nullptr;
    std::string_view currency;        // core::calc::entry_currency_code
    double earnings = 0;              // finished: its earnings; running with a start: 0
    double rate = 0;                  // running with a start: the effective hourly rate
    core::calc::RoundingRule rule;    // running with a start: the effective rounding rule
};
PricedEntry price_entry(const core::calc::BillingContext& context, const core::TimeEntry& entry);
// `live_total` of entries priced before; the same total to the last bit.
ipc::LiveTotal live_total(std::span<const PricedEntry* const> entries, std::string currency);

// Lower-cased project id → lower-cased client id, for the projects that name a client.
using ProjectClients = std::unordered_map<std::string, std::string>;
ProjectClients project_clients(const std::vector<core::Project>& projects);
// The client an entry counts for, lower-cased: its project's client, else its own client.
std::optional<std::string> entry_client_key(const ProjectClients& projects, const core::TimeEntry& entry);

// An active project of an active client, with the texts the suggestions show.
struct ActiveProject {
    std::string project_id;
    std::string project_name;
    std::string client_id;
    std::string client_name;
    std::optional<std::string> client_color;
    bool operator==(const ActiveProject&) const = default;
};
std::optional<ActiveProject> active_project_client(const core::calc::CatalogIndex& catalog,
                                                   std::string_view project_id);

// Local midnight of the date `day_offset` local days from the instant's (calendar::local_day_start).
UtcDateTime day_start(const core::calc::calendar::LocalCalendar& calendar, UtcDateTime instant,
                      std::int32_t day_offset);

// The build's one load error: a failed read logs "snapshot: {}", sets the "common.loadError"
// text (the last failure wins) and reads as an empty list.
class LoadError {
public:
    explicit LoadError(core::calc::TextLookup texts) : texts_(std::move(texts)) {}

    template <class T>
    T absorb(storage::StoreResult<T> result) {
        if (result) return std::move(*result);
        record(result.error());
        return T{};
    }
    void record(const storage::StoreError& error);
    const std::optional<std::string>& text() const noexcept { return text_; }

private:
    core::calc::TextLookup texts_;
    std::optional<std::string> text_;
};

}  // namespace rure::app::snapshot
