// Periods resolved in the user's calendar, and the money figures of entries in a catalog
// scope.
#include <gtest/gtest.h>

#include "rure/app/services/catalog_scope.hpp"
#include "rure/app/services/period_range.hpp"
#include "rure/app/services/store_error_text.hpp"

namespace rure::app::services {
namespace {

using core::time::UtcDateTime;
using ipc::Period;

UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, 0).value();
}

TEST(PeriodRange, PresetsInTheLocalCalendar) {
    const auto berlin = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin", 2).value();
    const UtcDateTime now = at(2026, 3, 4, 14, 30);  // a Wednesday
    struct Case {
        Period period;
        std::optional<UtcDateTime> start;
        std::optional<UtcDateTime> end;
    };
    for (const Case c : {Case{Period::thisWeek, at(2026, 3, 1, 23), at(2026, 3, 8, 23)},
                         Case{Period::lastWeek, at(2026, 2, 22, 23), at(2026, 3, 1, 23)},
                         Case{Period::thisMonth, at(2026, 2, 28, 23), at(2026, 3, 31, 22)},
                         Case{Period::lastMonth, at(2026, 1, 31, 23), at(2026, 2, 28, 23)},
                         Case{Period::thisYear, at(2025, 12, 31, 23), at(2026, 12, 31, 23)},
                         Case{Period::custom, at(2026, 2, 28, 23), at(2026, 3, 31, 22)},
                         Case{Period::allTime, std::nullopt, std::nullopt}}) {
        const ipc::DateRange r = preset_range(c.period, berlin, now);
        EXPECT_EQ(r.start, c.start) << core::record::name_of(c.period);
        EXPECT_EQ(r.end, c.end) << core::record::name_of(c.period);
    }
    const ipc::DateRange custom = query_range(Period::custom, core::time::Date{2026, 3, 1},
                                              core::time::Date{2026, 3, 3}, berlin, now);
    EXPECT_EQ(custom.start, at(2026, 2, 28, 23));
    EXPECT_EQ(custom.end, at(2026, 3, 3, 23)) << "the end day included";
    const ipc::DateRange reversed = query_range(Period::custom, core::time::Date{2026, 3, 3},
                                                core::time::Date{2026, 3, 1}, berlin, now);
    EXPECT_EQ(reversed.end, at(2026, 3, 3, 23)) << "the first day only";
    EXPECT_EQ(query_range(Period::custom, std::nullopt, std::nullopt, berlin, now).start, at(2026, 3, 3, 23));
}

core::Client priced_client(std::string id, double hourly_rate, std::string currency_code) {
    core::Client client;
    client.id = std::move(id);
    client.hourly_rate = hourly_rate;
    client.currency_code = std::move(currency_code);
    return client;
}

core::Project project_of(std::string id, std::string client_id) {
    core::Project project;
    project.id = std::move(id);
    project.client_id = std::move(client_id);
    return project;
}

TEST(CatalogScope, FiguresOfOneEntryAndOfAList) {
    CatalogScope scope;
    const core::Client client = priced_client("c", 80, "CHF");
    core::Project project = project_of("p", "c");
    project.rounding_increment_minutes = 30;
    project.rounding_mode = core::RoundingMode::up;
    scope.clients = {client};
    scope.projects = {project};
    scope.default_currency_code = "EUR";
    core::TimeEntry entry;
    entry.id = "e";
    entry.client_id = "c";
    entry.project_id = "p";
    entry.duration = 40;
    entry.billable = false;
    const UtcDateTime now = at(2026, 3, 4, 12);
    EXPECT_EQ(collect_entry_totals(scope, entry, now), (EntryFigures{"CHF", 80.0, 80.0, 60, 0.0}));
    core::TimeEntry invoiced = entry;
    invoiced.billable = true;
    invoiced.kg_invoice_ref = "INV";
    invoiced.frozen_earnings = 12.5;
    EXPECT_EQ(collect_entry_totals(scope, invoiced, now), (EntryFigures{"CHF", 80.0, 12.5, 60, 12.5}));
    // A client whose currency code is empty is priced in the default currency.
    scope.clients.front().currency_code = "";
    EXPECT_EQ(collect_entry_totals(scope, entry, now).currency, "EUR");
    scope.clients.front().currency_code = std::nullopt;
    EXPECT_EQ(collect_entry_totals(scope, entry, now).currency, "EUR");
    scope.clients.front().currency_code = "CHF";
    EXPECT_EQ(collect_entry_minutes(scope, {entry, invoiced}, now), (HoursAndEarnings{80.0 / 60.0, 12.5}));
    EXPECT_EQ(collect_entry_minutes(scope, {}, now), (HoursAndEarnings{}));
    const auto views = collect_entry_views(scope, {entry}, now, {"e"},
                                           [](const core::calc::BillingContext& rates, const core::TimeEntry& e,
                                              UtcDateTime, bool ignored) {
                                               return std::make_pair(rates.catalog.project_of(e) != nullptr, ignored);
                                           });
    EXPECT_EQ(views, (std::vector<std::pair<bool, bool>>{{true, false}})) << "an entry with project is never ignored";
}

// The entry's own client gives the currency and, when its project has no rate, the rate; an
// invoiced entry keeps its frozen amount whether or not it is billable.
TEST(CatalogScope, FiguresFromTheEntrysOwnClientAndItsInvoice) {
    CatalogScope scope;
    core::Project rated = project_of("p2", "c");
    rated.hourly_rate = 120;
    scope.clients = {priced_client("c", 80, "CHF"), priced_client("c2", 50, "USD")};
    scope.projects = {project_of("p", "c"), rated};
    scope.default_currency_code = "GBP";
    // Neither the clients nor the projects round: 50 minutes are billed as 60 by the default rule.
    scope.default_rule = {15, core::RoundingMode::up};
    const auto entry = [](std::optional<std::string> client, std::optional<std::string> project, bool billable) {
        core::TimeEntry e;
        e.id = "e";
        e.client_id = std::move(client);
        e.project_id = std::move(project);
        e.duration = 50;
        e.billable = billable;
        return e;
    };
    core::TimeEntry invoiced = entry("c", "p", false);
    invoiced.kg_invoice_ref = "INV";
    invoiced.frozen_earnings = 12.5;
    struct Case {
        const char* name;
        core::TimeEntry entry;
        EntryFigures figures;
    };
    const UtcDateTime now = at(2026, 3, 4, 12);
    for (const Case& c : {
             Case{"on a project of another client", entry("c2", "p", true), {"USD", 50.0, 50.0, 60, 50.0}},
             Case{"the project's own rate", entry("c2", "p2", true), {"USD", 120.0, 120.0, 60, 120.0}},
             Case{"invoiced, not billable", invoiced, {"CHF", 80.0, 12.5, 60, 12.5}},
             Case{"neither project nor client", entry(std::nullopt, std::nullopt, true), {"GBP", 0.0, 0.0, 60, 0.0}},
         }) {
        EXPECT_EQ(collect_entry_totals(scope, c.entry, now), c.figures) << c.name;
    }
    // A running entry counts its stored minutes as hours and its billed minutes up to now as
    // earnings.
    core::TimeEntry running = entry("c", "p", true);
    running.duration = 3;
    running.is_running = true;
    running.start_time = at(2026, 3, 4, 10);
    EXPECT_EQ(collect_entry_minutes(scope, {running, invoiced}, now), (HoursAndEarnings{53.0 / 60.0, 160.0 + 12.5}));
}

TEST(StoreErrorMessage, UiTextWhenTheErrorHasOneElseItsOwnText) {
    const core::calc::TextLookup german = [](std::string_view key) {
        return key == "backup.error.ioFailed" ? std::string("Vorgang fehlgeschlagen: %@") : std::string(key);
    };
    const storage::StoreError io(storage::backup::BackupError::io_failed("Platte voll"));
    EXPECT_EQ(store_error_message(german, io), "Vorgang fehlgeschlagen: Platte voll");
    const storage::StoreError corrupt = storage::StoreError::corrupt("file is not a database");
    EXPECT_EQ(store_error_message(german, corrupt), "database error: file is not a database");
    EXPECT_EQ(store_error_message(nullptr, io), io.text()) << "no text tables";
}

}  // namespace
}  // namespace rure::app::services
