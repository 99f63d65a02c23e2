#include "rure/app/services/reports.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <rerud/base/parallel.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/calc/report.hpp>
#include <rure/core/calc/report_timeline.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/long_list.hpp>

namespace rure::app::services::reports {

namespace cal = core::calc::calendar;
namespace calc = core::calc;

namespace {

constexpr std::size_t kReportMaxBuckets = 1200;
constexpr double kReportFourteenDays = 1'209'600.0;

ipc::DateRange report_bounds_before(const LocalCalendar& calendar, cal::CalendarUnit unit, std::int32_t back,
                                    UtcDateTime now) {
    return period_holding(calendar, unit, cal::add_local(calendar, unit, -back, now));
}

std::int64_t report_round_minutes(double seconds) { return std::llround(seconds / 60.0); }

// The entries the report counts: those whose client the catalog knows.
const core::Client* report_client(const PricingContext& pricing, const core::TimeEntry& entry) {
    return pricing.catalog.client_of(entry);
}

cal::CalendarUnit report_unit(ipc::ReportGranularity granularity) {
    switch (granularity) {
        case ipc::ReportGranularity::week: return cal::CalendarUnit::week;
        case ipc::ReportGranularity::month: return cal::CalendarUnit::month;
        case ipc::ReportGranularity::day: break;
    }
    return cal::CalendarUnit::day;
}

// The catalog's answers kept per id as the entries spell it: a long entry list names the same
// few ids over and over, and each pricing step asks for the entry's client and project again.
// Lives for one report on one thread.
class ReportCatalogMemo final : public core::calc::CatalogLookup {
public:
    explicit ReportCatalogMemo(const core::calc::CatalogLookup& catalog) : catalog_(catalog) {}

    const core::Project* project(std::string_view id) const override {
        return projects_.find(id, [&] { return catalog_.project(id); });
    }
    const core::Client* client(std::string_view id) const override {
        return clients_.find(id, [&] { return catalog_.client(id); });
    }

private:
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
    };

    // The answers by id, and the last id asked for: the pricing of one entry asks for its
    // client and project several times in a row.
    template <class T>
    struct Answers {
        template <class Find>
        const T* find(std::string_view id, Find ask) {
            if (have_last && id == last_id) return last;
            auto it = by_id.find(id);
            if (it == by_id.end()) it = by_id.emplace(std::string(id), ask()).first;
            last_id.assign(id);
            last = it->second;
            have_last = true;
            return last;
        }
        std::unordered_map<std::string, const T*, IdHash, std::equal_to<>> by_id;
        std::string last_id;
        const T* last = nullptr;
        bool have_last = false;
    };

    const core::calc::CatalogLookup& catalog_;
    mutable Answers<core::Project> projects_;
    mutable Answers<core::Client> clients_;
};

// Open work: billable, stopped, with a known client and a start, not invoiced.
bool report_open(const PricingContext& pricing, const core::TimeEntry& e) {
    return e.billable && !e.is_running && e.start_time && !e.is_invoiced() && report_client(pricing, e) != nullptr;
}

struct ReportAging {
    double under30 = 0.0;
    double days30to60 = 0.0;
    double over60 = 0.0;
    void add(std::int64_t age_days, double amount) {
        if (age_days < 30) {
            under30 += amount;
        } else if (age_days < 60) {
            days30to60 += amount;
        } else {
            over60 += amount;
        }
    }
};

std::vector<ipc::CurrencyAmount> report_amounts(const std::map<std::string, double>& sums) {
    std::vector<ipc::CurrencyAmount> out;
    for (const auto& total : calc::report::currency_totals(sums)) out.push_back({total.code, total.amount});
    return out;
}

// Projects without a name first, then by name bytewise; ties keep the store's order.
void report_sort_by_name(std::vector<core::Project>& projects) {
    std::stable_sort(projects.begin(), projects.end(), [](const core::Project& a, const core::Project& b) {
        if (!a.name || !b.name) return !a.name && b.name;
        return *a.name < *b.name;
    });
}

bool report_starts_in(const core::TimeEntry& e, const ipc::DateRange& range) {
    if (!e.start_time) return false;
    if (range.start && *e.start_time < *range.start) return false;
    return !(range.end && !(*e.start_time < *range.end));
}

// The entries with a start inside the range, oldest first (ties keep the given order).
std::vector<core::TimeEntry> report_entries_in(const std::vector<core::TimeEntry>& all, const ipc::DateRange& range) {
    std::vector<core::TimeEntry> out;
    for (const core::TimeEntry& e : all) {
        if (report_starts_in(e, range)) out.push_back(e);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const core::TimeEntry& a, const core::TimeEntry& b) { return *a.start_time < *b.start_time; });
    return out;
}

// The same from entries ordered newest first (entries without a start last), as the store's
// whole list comes: walked from the end, each run of equal starts taken in its given order.
std::vector<core::TimeEntry> report_entries_in_newest_first(const std::vector<core::TimeEntry>& all,
                                                            const ipc::DateRange& range) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) of each run taken, oldest first
    std::size_t taken = 0;
    std::size_t end = all.size();
    while (end > 0 && !all[end - 1].start_time) --end;
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && all[begin - 1].start_time == all[end - 1].start_time) --begin;
        if (report_starts_in(all[begin], range)) {
            runs.emplace_back(begin, end);
            taken += end - begin;
        }
        end = begin;
    }
    std::vector<core::TimeEntry> out;
    storage::reserve_long_list(out, taken);
    for (const auto& [begin, run_end] : runs) out.insert(out.end(), all.begin() + begin, all.begin() + run_end);
    return out;
}

// Newest start first, entries without a start last.
bool report_newer(const core::TimeEntry& a, const core::TimeEntry& b) {
    if (!a.start_time || !b.start_time) return a.start_time.has_value() && !b.start_time;
    return *b.start_time < *a.start_time;
}

void report_newest_first(std::vector<core::TimeEntry>& entries) {
    // The store's whole list is in this order already; sorting it again would move every entry.
    if (std::is_sorted(entries.begin(), entries.end(), report_newer)) return;
    std::stable_sort(entries.begin(), entries.end(), report_newer);
}

// Each project's entries (ids equal ignoring ASCII case, as the store compares them), newest
// first, taken in one walk over the whole list.
struct ReportAsciiFoldHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept {
        std::size_t h = 14695981039346656037ull;  // FNV-1a over the ASCII-lowered bytes
        for (const char c : id) h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c)) * 1099511628211ull;
        return h;
    }
};
struct ReportAsciiFoldEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return core::text::eq_ascii_ignore_case(a, b);
    }
};

std::vector<BudgetProject> report_budget_projects(std::vector<core::Project> projects,
                                                  const std::vector<core::TimeEntry>& all) {
    std::vector<BudgetProject> out;
    std::unordered_map<std::string, std::vector<std::size_t>, ReportAsciiFoldHash, ReportAsciiFoldEqual> by_id;
    for (core::Project& project : projects) {
        by_id[project.id].push_back(out.size());
        out.push_back({std::move(project), {}});
    }
    if (by_id.empty()) return out;
    for (const core::TimeEntry& e : all) {
        if (!e.project_id) continue;
        const auto it = by_id.find(std::string_view(*e.project_id));
        if (it == by_id.end()) continue;
        for (const std::size_t i : it->second) out[i].entries.push_back(e);
    }
    for (BudgetProject& budget : out) report_newest_first(budget.entries);
    return out;
}

}  // namespace

std::optional<ipc::DateRange> previous_range(ipc::Period period, const LocalCalendar& calendar, UtcDateTime now) {
    using ipc::Period;
    switch (period) {
        case Period::thisWeek: return report_bounds_before(calendar, cal::CalendarUnit::week, 1, now);
        case Period::lastWeek: return report_bounds_before(calendar, cal::CalendarUnit::week, 2, now);
        case Period::thisMonth: return report_bounds_before(calendar, cal::CalendarUnit::month, 1, now);
        case Period::lastMonth: return report_bounds_before(calendar, cal::CalendarUnit::month, 2, now);
        case Period::thisYear: return report_bounds_before(calendar, cal::CalendarUnit::year, 1, now);
        case Period::custom:
        case Period::allTime: break;
    }
    return std::nullopt;
}

ipc::DateRange query_range(const ipc::ReportQuery& query, const LocalCalendar& calendar, UtcDateTime now) {
    return services::query_range(query.period, query.custom_start, query.custom_end, calendar, now);
}

storage::StoreResult<std::vector<core::TimeEntry>> load_range_entries(const storage::Store& store,
                                                                      const ipc::DateRange& range) {
    if (range.start && range.end) return store.list_entries_between(*range.start, *range.end);
    return report_entries_in(RERUD_TRY(store.list_entries()), range);
}

std::vector<core::TimeEntry> filter_by_client(std::vector<core::TimeEntry> entries,
                                              const std::optional<std::string>& client_id) {
    if (!client_id || client_id->empty()) return entries;
    std::erase_if(entries, [&](const core::TimeEntry& e) {
        return !e.client_id || !calc::eq_ignore_case(*e.client_id, *client_id);
    });
    return entries;
}

storage::StoreResult<ReportInputs> load_report_inputs(const storage::Store& store, const ipc::ReportQuery& query,
                                                      const ipc::DateRange& range, const LocalCalendar& calendar,
                                                      UtcDateTime now) {
    // One read of every entry serves the range, the comparison, the budgets and the open work;
    // it holds only the fields the figures read.
    std::vector<core::TimeEntry> all = RERUD_TRY(store.list_entry_figures());
    const bool newest_first = std::is_sorted(all.begin(), all.end(), report_newer);
    const auto entries_in = [&](const ipc::DateRange& r) {
        return newest_first ? report_entries_in_newest_first(all, r) : report_entries_in(all, r);
    };
    std::optional<ipc::DateRange> comparison;
    if (query.period == ipc::Period::custom) {
        if (query.compare_start && query.compare_end) {
            comparison = local_day_span(calendar, local_midnight(calendar, *query.compare_start),
                                        local_midnight(calendar, *query.compare_end));
        }
    } else {
        comparison = previous_range(query.period, calendar, now);
    }
    std::vector<core::Project> projects = RERUD_TRY(store.list_projects());
    std::erase_if(projects, [](const core::Project& p) { return !p.is_active || !p.budget_type; });
    report_sort_by_name(projects);

    // The range's copy of the list is the long one: the comparison and the budgets are taken
    // beside it.
    ReportInputs inputs;
    ::rerud::base::parallel::run_beside([&] { inputs.entries = filter_by_client(entries_in(range), query.client_id); },
               [&] {
                   if (comparison) inputs.comparison = filter_by_client(entries_in(*comparison), query.client_id);
                   inputs.budget_projects = report_budget_projects(std::move(projects), all);
               });

    // The last use of the whole list: it becomes the open work's list.
    std::erase_if(all, [](const core::TimeEntry& e) { return !e.billable || e.is_running; });
    inputs.billable_stopped = std::move(all);
    report_newest_first(inputs.billable_stopped);
    return inputs;
}

ipc::ReportGranularity report_granularity(const ipc::ReportQuery& query) {
    if (query.granularity) return *query.granularity;
    if (query.period == ipc::Period::allTime) return ipc::ReportGranularity::month;
    if (query.period == ipc::Period::thisYear) return ipc::ReportGranularity::week;
    return ipc::ReportGranularity::day;
}

ipc::ReportKpis report_kpis(const std::vector<core::TimeEntry>& entries, const PricingContext& pricing,
                            UtcDateTime now) {
    const calc::report::KpiTotals totals = calc::report::kpi_sums(entries, now, pricing);
    ipc::ReportKpis kpis;
    kpis.total_minutes = totals.total_minutes;
    kpis.billable_minutes = totals.billable_minutes;
    for (const auto& amount : totals.earnings_by_currency) kpis.earnings_by_currency.push_back({amount.code, amount.amount});
    if (kpis.total_minutes >= 1) {
        kpis.billable_share = static_cast<double>(kpis.billable_minutes) / static_cast<double>(kpis.total_minutes);
        if (kpis.earnings_by_currency.size() == 1) {
            kpis.effective_rate =
                kpis.earnings_by_currency.front().amount / (static_cast<double>(kpis.total_minutes) / 60.0);
        }
    }
    return kpis;
}

ipc::ReportTimeline timeline_buckets(const std::vector<core::TimeEntry>& entries, const ipc::DateRange& range,
                                     ipc::ReportGranularity granularity, const PricingContext& pricing,
                                     const LocalCalendar& calendar, UtcDateTime now) {
    ipc::ReportTimeline timeline;
    timeline.granularity = granularity;

    std::optional<UtcDateTime> start = range.start;
    if (!start) {
        for (const core::TimeEntry& e : entries) {
            if (e.start_time && report_client(pricing, e) && (!start || *e.start_time < *start)) start = e.start_time;
        }
    }
    const UtcDateTime end = range.end.value_or(now);
    std::vector<std::pair<UtcDateTime, UtcDateTime>> buckets;
    if (start && *start < end) {
        const cal::CalendarUnit unit = report_unit(granularity);
        UtcDateTime bucket_start = cal::period_bounds(calendar, unit, *start).start;
        while (true) {
            const UtcDateTime bucket_end = services::bucket_end(calendar, unit, bucket_start);
            if (!(bucket_start < bucket_end)) break;
            buckets.emplace_back(bucket_start, bucket_end);
            if (buckets.size() >= kReportMaxBuckets || !(bucket_end < end)) break;
            bucket_start = bucket_end;
        }
    }

    std::vector<double> billable(buckets.size(), 0.0);
    std::vector<double> internal(buckets.size(), 0.0);
    for (const core::TimeEntry& e : entries) {
        if (!report_client(pricing, e)) continue;
        const auto span = calc::entry_span(e, now);
        if (!span) continue;
        // Buckets are contiguous and ordered: start at the first one ending after the span starts.
        auto it = std::upper_bound(buckets.begin(), buckets.end(), span->first,
                                   [](UtcDateTime t, const auto& bucket) { return t < bucket.second; });
        for (; it != buckets.end() && it->first < span->second; ++it) {
            const UtcDateTime from = std::max(it->first, span->first);
            const UtcDateTime to = std::min(it->second, span->second);
            const double overlap = core::calc::seconds_between(from, to);
            if (overlap <= 0.0) continue;
            auto& sums = e.billable ? billable : internal;
            sums[static_cast<std::size_t>(it - buckets.begin())] += overlap;
        }
    }

    const auto rows = calc::report_timeline::bucket_rows(buckets, billable, internal, granularity, calendar);
    for (const auto& row : rows) {
        timeline.buckets.push_back({row.start, row.billable_minutes, row.internal_minutes,
                                    row.billable_minutes + row.internal_minutes, row.is_weekend});
    }
    timeline.average_minutes = calc::report_timeline::average_minutes(rows);
    return timeline;
}

std::vector<std::vector<std::int64_t>> weekly_rhythm(const std::vector<core::TimeEntry>& entries,
                                                     const PricingContext& pricing, const LocalCalendar& calendar,
                                                     UtcDateTime now) {
    std::vector<std::vector<double>> seconds(7, std::vector<double>(24, 0.0));
    for (const core::TimeEntry& e : entries) {
        if (!report_client(pricing, e)) continue;
        const auto span = calc::entry_span(e, now);
        if (!span) continue;
        UtcDateTime slot = cal::period_bounds(calendar, cal::CalendarUnit::hour, span->first).start;
        while (slot < span->second) {
            const UtcDateTime slot_end = calc::offset_by_seconds(slot, 3600.0);
            if (!(slot < slot_end)) break;
            const double overlap =
                calc::seconds_between(std::max(slot, span->first), std::min(slot_end, span->second));
            if (overlap > 0.0) {
                const cal::LocalDateTime local = cal::to_local(calendar, slot);
                const std::size_t row = (local.date.weekday() + 5u) % 7u;  // Monday first
                const std::size_t hour = local.hour();
                seconds[row][hour] += overlap;
            }
            slot = slot_end;
        }
    }
    std::vector<std::vector<std::int64_t>> minutes(7, std::vector<std::int64_t>(24, 0));
    for (std::size_t d = 0; d < 7; ++d) {
        for (std::size_t h = 0; h < 24; ++h) minutes[d][h] = report_round_minutes(seconds[d][h]);
    }
    return minutes;
}

namespace {

// Money used is a sum of unrounded shares of an hourly rate (25 minutes at 10 an hour has no
// exact double) and an hours limit is the amount times 60 (4.1 hours come out a hair short of
// 246 minutes), so use of exactly the limit or of exactly 85 % of it can land a few units in the
// last place beside that mark. A share within a billionth of a mark counts as standing on it:
// far below a cent or a minute of any budget, far above the drift of summing the entries.
constexpr double kBudgetShareSlack = 1e-9;

ipc::BudgetState budget_state(double fraction) {
    if (fraction > 1.0 + kBudgetShareSlack) return ipc::BudgetState::over;
    if (fraction >= 0.85 - kBudgetShareSlack) return ipc::BudgetState::tight;
    return ipc::BudgetState::onTrack;
}

}  // namespace

std::vector<ipc::BudgetRow> budget_rows(const std::vector<BudgetProject>& projects, const PricingContext& pricing,
                                        const LocalCalendar& calendar, UtcDateTime now, const TextLookup& lookup) {
    const cal::PeriodBounds month = cal::period_bounds(calendar, cal::CalendarUnit::month, now);
    const UtcDateTime since = calc::offset_by_seconds(now, -kReportFourteenDays);
    std::vector<ipc::BudgetRow> rows;
    for (const BudgetProject& budget : projects) {
        const core::Project& project = budget.project;
        if (!project.budget_type || !(project.budget_amount > 0.0)) continue;
        const bool monthly = project.budget_period == core::BudgetPeriod::monthly;
        std::vector<const core::TimeEntry*> selected;
        for (const core::TimeEntry& e : budget.entries) {
            if (!e.billable || !e.project_id || !calc::eq_ignore_case(*e.project_id, project.id)) continue;
            if (monthly && (!e.start_time || *e.start_time < month.start || !(*e.start_time < month.end))) continue;
            selected.push_back(&e);
        }
        const core::BudgetType type = *project.budget_type;
        const auto recent = calc::project_entries_since(std::span<const core::TimeEntry>(budget.entries), project.id, since);

        ipc::BudgetRow row;
        row.project_id = project.id;
        row.project_name = project.name ? *project.name : calc::lookup_text(lookup, "project.unknown");
        const core::Client* client = project.client_id ? pricing.catalog.client(*project.client_id) : nullptr;
        row.client_name = client && client->name ? *client->name : calc::lookup_text(lookup, "client.unknown");
        row.currency_code = calc::client_currency_code(pricing, client);
        row.budget_type = type;
        row.consumed = calc::sum_earnings(selected, type, now, pricing);
        row.limit = type == core::BudgetType::hours ? project.budget_amount * 60.0 : project.budget_amount;
        row.fraction = calc::finite_amount(row.consumed / row.limit);  // a limit near 0 makes no infinite share
        if (monthly) {
            row.pace_fraction = static_cast<double>(cal::local_day_of_month(calendar, now)) /
                                static_cast<double>(cal::local_month_length(calendar, now));
        }
        row.daily_average = calc::sum_earnings(recent, type, now, pricing) / 14.0;
        const double left = row.limit - row.consumed;
        if (row.daily_average > 0.0 && left > 0.0) {
            // A budget that outlasts every date (an endless amount, or a pace that reaches its end
            // only after the year 9999) has no day to name: none rather than now or a clamped year.
            const double seconds = left / row.daily_average * 86'400.0;
            const UtcDateTime runway = calc::offset_by_seconds(now, seconds);
            if (std::isfinite(seconds) && core::time::in_rfc3339_years(runway)) row.runway = runway;
        }
        row.state = budget_state(row.fraction);
        rows.push_back(std::move(row));
    }
    return rows;
}

ipc::OpenItems open_items(const std::vector<core::TimeEntry>& billable_stopped, const PricingContext& pricing,
                          const LocalCalendar& calendar, UtcDateTime now) {
    ipc::OpenItems items;
    std::map<std::string, double> totals;
    ReportAging aging;
    for (const core::TimeEntry& e : billable_stopped) {
        if (!report_open(pricing, e)) continue;
        items.open_minutes += e.duration;
        const double amount = calc::entry_earnings(pricing, e, now);
        totals[calc::client_currency_code(pricing, report_client(pricing, e))] += amount;
        const std::int64_t age = cal::local_days_between(calendar, *e.start_time, now);
        items.oldest_days = std::max<std::int64_t>({items.oldest_days.value_or(0), age, 0});
        aging.add(age, amount);
    }
    items.totals_by_currency = report_amounts(totals);
    if (items.totals_by_currency.size() == 1) {
        items.aging = ipc::AgingBucket{items.totals_by_currency.front().code, aging.under30, aging.days30to60,
                                       aging.over60};
    }
    return items;
}

std::vector<ipc::CurrencyAmount> invoiced_this_year(const std::vector<core::TimeEntry>& billable_stopped,
                                                    const PricingContext& pricing, const LocalCalendar& calendar,
                                                    UtcDateTime now) {
    const cal::PeriodBounds year = cal::period_bounds(calendar, cal::CalendarUnit::year, now);
    std::map<std::string, double> sums;
    for (const core::TimeEntry& e : billable_stopped) {
        const core::Client* client = report_client(pricing, e);
        if (!e.billable || !client || !e.is_invoiced() || !e.start_time) continue;
        if (*e.start_time < year.start || !(*e.start_time < year.end)) continue;
        sums[calc::client_currency_code(pricing, client)] += calc::entry_earnings(pricing, e, now);
    }
    std::erase_if(sums, [](const auto& item) { return !(item.second > 0.0); });
    return report_amounts(sums);
}

std::vector<ipc::OpenByClient> open_by_client(const std::vector<core::TimeEntry>& billable_stopped,
                                              const PricingContext& pricing, const LocalCalendar& calendar,
                                              UtcDateTime now) {
    std::vector<ipc::OpenByClient> rows;
    // The catalog finds one client per id folded to lower case, so entries of one client (ids
    // equal ignoring case) share its record: the record picks the row.
    std::unordered_map<const core::Client*, std::size_t> row_of;
    for (const core::TimeEntry& e : billable_stopped) {
        if (!report_open(pricing, e)) continue;
        const core::Client* client = report_client(pricing, e);
        const auto [slot, fresh_row] = row_of.try_emplace(client, rows.size());
        if (fresh_row) {
            ipc::OpenByClient fresh;
            fresh.client_id = client->id;
            fresh.currency_code = calc::client_currency_code(pricing, client);
            fresh.oldest_start = *e.start_time;
            rows.push_back(std::move(fresh));
        }
        ipc::OpenByClient* row = &rows[slot->second];
        const double amount = calc::entry_earnings(pricing, e, now);
        row->open_minutes += e.duration;
        row->amount += amount;
        ReportAging aging{row->under30, row->days30to60, row->over60};
        aging.add(cal::local_days_between(calendar, *e.start_time, now), amount);
        row->under30 = aging.under30;
        row->days30to60 = aging.days30to60;
        row->over60 = aging.over60;
        if (*e.start_time < row->oldest_start) row->oldest_start = *e.start_time;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ipc::OpenByClient& a, const ipc::OpenByClient& b) { return a.amount > b.amount; });
    return rows;
}

ipc::ReportData build_report(const ipc::ReportQuery& query, const ipc::DateRange& range, const ReportInputs& inputs,
                             const PricingContext& rates, const LocalCalendar& calendar, UtcDateTime now,
                             const TextLookup& lookup) {
    ipc::ReportData report;
    report.query = query;
    report.range = range;
    // Two halves that share nothing but the inputs, each with its own catalog memo: the range's
    // figures here, the timeline and the open work beside them. Each figure still sums its
    // entries in their order on one thread, so the halves change nothing but the wait.
    const auto range_figures = [&] {
        const ReportCatalogMemo memo(rates.catalog);
        const PricingContext pricing{memo, rates.default_currency_code, rates.default_rule};
        report.kpis = report_kpis(inputs.entries, pricing, now);
        if (inputs.comparison) report.previous_kpis = report_kpis(*inputs.comparison, pricing, now);
        for (const calc::report::ClientTotals& client :
             calc::report::build_report(inputs.entries, now, pricing, lookup)) {
            ipc::ReportClientRow row{client.id, client.name, client.currency_code, client.billable_minutes,
                                     client.internal_minutes, client.billable_minutes + client.internal_minutes,
                                     client.earnings, {}};
            for (const calc::report::ProjectTotals& project : client.projects) {
                row.projects.push_back({project.id, project.name, project.billable_minutes, project.internal_minutes,
                                        project.billable_minutes + project.internal_minutes, project.earnings});
            }
            report.clients.push_back(std::move(row));
        }
        report.rhythm = weekly_rhythm(inputs.entries, pricing, calendar, now);
        report.budgets = budget_rows(inputs.budget_projects, pricing, calendar, now, lookup);
    };
    // No text is looked up on this side: the UI's text lookup stays on the calling thread.
    const auto timeline_and_open_work = [&] {
        const ReportCatalogMemo memo(rates.catalog);
        const PricingContext pricing{memo, rates.default_currency_code, rates.default_rule};
        report.timeline = timeline_buckets(inputs.entries, range, report_granularity(query), pricing, calendar, now);
        report.open_items = open_items(inputs.billable_stopped, pricing, calendar, now);
        report.invoiced_this_year = invoiced_this_year(inputs.billable_stopped, pricing, calendar, now);
        report.open_by_client = open_by_client(inputs.billable_stopped, pricing, calendar, now);
    };
    ::rerud::base::parallel::run_beside(range_figures, timeline_and_open_work);
    return report;
}

ipc::ReportData collect_report_rows(const CatalogScope& scope, const ipc::ReportQuery& query,
                                    const ipc::DateRange& range, const ReportInputs& inputs,
                                    const LocalCalendar& calendar, UtcDateTime now, const TextLookup& lookup) {
    return in_catalog_scope(scope, [&](const PricingContext& pricing) {
        return build_report(query, range, inputs, pricing, calendar, now, lookup);
    });
}

}  // namespace rure::app::services::reports
