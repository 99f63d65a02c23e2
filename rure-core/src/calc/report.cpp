#include "rure/core/calc/report.hpp"

#include <algorithm>
#include <unordered_map>

#include "rure/core/calc/helpers.hpp"

namespace rure::core::calc::report {
namespace {

// Largest first; values that cannot be compared (NaN) count as equal.
bool larger(double a, double b) { return a > b; }

struct Group {
    ClientTotals totals;
    std::unordered_map<std::string, std::size_t> row_by_key;
};

std::string currency_of(const Client& client, const BillingContext& context) {
    return client_currency_code(context, &client);
}

}  // namespace

std::vector<ClientTotals> build_report(const std::vector<TimeEntry>& entries, UtcDateTime now,
                                       const BillingContext& context, const TextLookup& lookup) {
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> group_by_key;
    std::string no_project_name;
    bool have_no_project_name = false;
    auto no_project = [&]() -> const std::string& {
        if (!have_no_project_name) {
            no_project_name = lookup_text(lookup, "reports.noProject");
            have_no_project_name = true;
        }
        return no_project_name;
    };

    for (const TimeEntry& entry : entries) {
        const Client* c = context.catalog.client_of(entry);
        if (c == nullptr) continue;
        const std::int64_t minutes = entry_minutes(entry, now);
        const double earnings = entry_earnings(context, entry, now);

        std::string group_key = fold_id(c->id);
        auto git = group_by_key.find(group_key);
        if (git == group_by_key.end()) {
            Group g;
            g.totals.id = c->id;
            g.totals.name = c->name ? *c->name : lookup_text(lookup, "reports.unknownClient");
            g.totals.currency_code = currency_of(*c, context);
            groups.push_back(std::move(g));
            git = group_by_key.emplace(std::move(group_key), groups.size() - 1).first;
        }
        Group& group = groups[git->second];

        const Project* p = context.catalog.project_of(entry);
        std::string row_id;
        std::string row_name;
        if (p != nullptr) {
            row_id = p->id;
            row_name = p->name ? *p->name : no_project();
        } else {
            row_id = "none:" + c->id;
            row_name = no_project();
        }
        std::string row_key = fold_id(row_id);
        auto rit = group.row_by_key.find(row_key);
        if (rit == group.row_by_key.end()) {
            ProjectTotals row;
            row.id = std::move(row_id);
            row.name = std::move(row_name);
            group.totals.projects.push_back(std::move(row));
            rit = group.row_by_key.emplace(std::move(row_key), group.totals.projects.size() - 1).first;
        }
        ProjectTotals& row = group.totals.projects[rit->second];

        if (entry.billable) {
            group.totals.billable_minutes += minutes;
            row.billable_minutes += minutes;
        } else {
            group.totals.internal_minutes += minutes;
            row.internal_minutes += minutes;
        }
        group.totals.earnings += earnings;
        row.earnings += earnings;
    }

    std::vector<ClientTotals> out;
    out.reserve(groups.size());
    for (Group& g : groups) {
        std::stable_sort(g.totals.projects.begin(), g.totals.projects.end(),
                         [](const ProjectTotals& a, const ProjectTotals& b) {
                             return a.billable_minutes + a.internal_minutes > b.billable_minutes + b.internal_minutes;
                         });
        out.push_back(std::move(g.totals));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ClientTotals& a, const ClientTotals& b) { return larger(a.earnings, b.earnings); });
    return out;
}

KpiTotals kpi_totals(const std::vector<TimeEntry>& entries, UtcDateTime now, const BillingContext& context) {
    KpiTotals out;
    std::map<std::string, double> amounts;
    for (const TimeEntry& entry : entries) {
        const Client* c = context.catalog.client_of(entry);
        if (c == nullptr) continue;
        const std::int64_t minutes = entry_minutes(entry, now);
        out.total_minutes += minutes;
        if (entry.billable) out.billable_minutes += minutes;
        amounts[currency_of(*c, context)] += entry_earnings(context, entry, now);
    }
    out.earnings_by_currency = currency_totals(amounts);
    return out;
}

std::vector<CurrencyAmount> currency_totals(const std::map<std::string, double>& amounts) {
    // Codes that differ only in case are one currency: one amount, under the upper-case code.
    std::map<std::string, double> by_currency;
    for (const auto& [code, amount] : amounts) by_currency[currency_key(code)] += amount;
    std::vector<CurrencyAmount> out;
    out.reserve(by_currency.size());
    for (const auto& [code, amount] : by_currency) out.push_back({code, amount});  // std::map: byte order
    return out;
}

ClientTimesheet client_timesheet(const Client& client, const std::vector<TimeEntry>& entries,
                                 UtcDateTime period_start, UtcDateTime period_end, UtcDateTime now,
                                 const BillingContext& context, const TextLookup& lookup) {
    std::vector<const TimeEntry*> selected;
    for (const TimeEntry& e : entries) {
        if (e.client_id && eq_ignore_case(*e.client_id, client.id) && !e.is_running && e.start_time) {
            selected.push_back(&e);
        }
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [](const TimeEntry* a, const TimeEntry* b) { return *a->start_time < *b->start_time; });

    ClientTimesheet out;
    out.client_name = client.name ? *client.name : lookup_text(lookup, "client.unknown");
    out.currency_code = currency_of(client, context);
    out.period_start = period_start;
    out.period_end = period_end;
    out.rows.reserve(selected.size());
    for (const TimeEntry* e : selected) {
        TimesheetRow row;
        row.description =
            e->entry_description && !e->entry_description->empty() ? *e->entry_description : "\u2014";
        row.minutes = entry_minutes(*e, now);
        row.earnings = entry_earnings(context, *e, now);
        row.start = *e->start_time;
        row.billable = e->billable;
        out.total_minutes += row.minutes;
        if (row.billable) out.billable_minutes += row.minutes;
        out.earnings += row.earnings;
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace rure::core::calc::report
