// Payload figures kept between payloads: after any mix of timers, edits, moves, deletions,
// rate and rounding changes, writes by another program or connection and a replaced
// connection, the payloads are byte for byte the ones built from figures read afresh.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <rure/core/calc/calendar.hpp>
#include <rure/storage/db.hpp>
#include <rure/webhooks/payload.hpp>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using testing::at;

// The figures read afresh for every question: the sums in SQL and every entry of the month
// priced in start order.
class FreshFigures final : public PayloadContext {
public:
    FreshFigures(const storage::Store& store, BillingDefaults defaults) : store_(store), defaults_(std::move(defaults)) {}

    std::optional<Client> client(std::string_view id) override { return store_.get_client(id).value(); }
    std::optional<Project> project(std::string_view id) override { return store_.get_project(id).value(); }
    std::int64_t project_total_minutes(std::string_view id) override {
        return store_.project_minutes(id).value_or(0);
    }
    EntryAmounts entry_amounts(const TimeEntry& entry, UtcDateTime t) override {
        const core::calc::CatalogIndex catalog(store_.list_clients().value(), store_.list_projects().value());
        const core::calc::BillingContext billing{catalog, defaults_.currency_code, defaults_.rounding};
        TimeEntry priced = entry;
        priced.billable = true;
        return {core::calc::client_currency_code(billing, catalog.client_of(entry)),
                core::calc::effective_hourly_rate(billing, entry), core::calc::entry_earnings(billing, priced, t),
                core::calc::billed_minutes(billing, entry, t), core::calc::entry_earnings(billing, entry, t)};
    }
    MonthTotals month_totals(UtcDateTime t) override {
        namespace cal = core::calc::calendar;
        const auto month = cal::period_bounds(store_.calendar(), cal::CalendarUnit::month, t);
        const auto figures = store_.period_figures(month.start, month.end);
        if (!figures) return {};
        const core::calc::CatalogIndex catalog(store_.list_clients().value(), store_.list_projects().value());
        const core::calc::BillingContext billing{catalog, defaults_.currency_code, defaults_.rounding};
        return {static_cast<double>(figures->minutes) / 60.0, core::calc::sum_usage(figures->earning, true, t, billing)};
    }

private:
    const storage::Store& store_;
    BillingDefaults defaults_;
};

class KeptFiguresTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rerud::support::testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        const auto berlin = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin");
        ASSERT_TRUE(berlin);
        auto opened = storage::Store::open(path(), berlin->zone());
        ASSERT_TRUE(opened) << opened.error().text();
        store_ = std::make_unique<storage::Store>(std::move(opened->store));
        // Fractional rates and every rounding mode, so that the month's earnings depend on the
        // order they are added in.
        cli("INSERT INTO client (id, name, hourly_rate, rounding_increment_minutes, rounding_mode) VALUES "
            "('c1', 'Acme', 33.33, 6, 'nearest'), ('c2', 'Hooli', 87.5, 10, 'down');"
            "INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode) VALUES "
            "('p1', 'c1', 'Site', 71.1, 0, NULL), ('p2', 'c1', 'Care', 0, 15, 'up'), "
            "('p3', 'c2', 'Down', 12.7, 15, 'down');"
            "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, is_running, billable, "
            "kg_invoice_ref, frozen_earnings) VALUES "
            "('e1', 'c1', 'p1', '2025-03-03 09:00:00.000', '2025-03-03 09:22:00.000', 22, 0, 1, NULL, NULL),"
            "('e2', 'c1', 'P2', '2025-03-04 09:00:00.000', '2025-03-04 09:07:00.000', 7, 0, 1, NULL, NULL),"
            "('e3', 'c2', 'p3', '2025-03-05 09:00:00.000', '2025-03-05 10:01:00.000', 61, 0, 1, NULL, NULL),"
            "('e4', 'c2', 'p3', '2025-03-05 09:00:00.000', '2025-03-05 09:19:00.000', 19, 0, 1, NULL, NULL),"
            "('e5', 'c1', 'p1', '2025-03-06 09:00:00.000', '2025-03-06 09:44:00.000', 44, 0, 0, 'INV-2', 3.1),"
            "('e6', 'c1', 'p2', '2025-03-07 09:00:00.000', '2025-03-07 09:29:00.000', 29, 0, 1, NULL, NULL),"
            "('e7', 'c1', 'p1', '2025-02-20 09:00:00.000', '2025-02-20 19:00:00.000', 600, 0, 1, NULL, NULL);");
    }

    std::filesystem::path path() const { return dir_.path() / "rure.sqlite"; }
    void cli(const std::string& sql) {
        std::string out;
        testing::shell("sqlite3 -batch " + testing::quote(path().string()) + " " + testing::quote(sql) + " 2>&1",
                       &out);
        ASSERT_EQ(out, "");
    }
    storage::EntryUpdate edit_of(const std::string& id) {
        const TimeEntry e = store_->get_entry(id).value().value();
        return {e.client_id.value_or(""), e.project_id.value_or(""), e.entry_description.value_or(""), e.notes,
                *e.start_time, *e.end_time, e.billable};
    }

    // The edit form of a client or project with its name, rate and rounding.
    template <class Input>
    static Input priced(std::string name, double rate, std::int32_t increment, core::RoundingMode mode) {
        Input input;
        input.name = std::move(name);
        input.hourly_rate = rate;
        input.rounding_increment_minutes = increment;
        input.rounding_mode = mode;
        return input;
    }

    testing::TempDir dir_;
    std::unique_ptr<storage::Store> store_;
    BillingDefaults defaults_{"EUR", {5, core::RoundingMode::up}};
};

TEST_F(KeptFiguresTest, PayloadsEqualThoseOfFiguresReadAfreshAfterEveryChange) {
    const UtcDateTime t0 = at(2025, 3, 10, 8);
    std::string running;
    std::unique_ptr<storage::Store> second;
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"nothing changed yet", [] {}},
        {"a timer starts", [&] { running = store_->start_timer("p1", "Run", t0, false, t0).value().entry.id; }},
        {"the timer stops", [&] { ASSERT_TRUE(store_->stop_timer(running, at(2025, 3, 10, 8, 37), t0)); }},
        {"a heartbeat", [&] { ASSERT_TRUE(store_->record_heartbeat("e1", t0)); }},
        {"an entry is longer",
         [&] {
             auto e = edit_of("e1");
             e.end_time = at(2025, 3, 3, 9, 53);
             ASSERT_TRUE(store_->update_entry("e1", e, t0));
         }},
        {"an entry moves to a project of another client",
         [&] {
             auto e = edit_of("e6");
             e.client_id = "c2";
             e.project_id = "p3";
             ASSERT_TRUE(store_->update_entry("e6", e, t0));
         }},
        {"an entry moves to the previous month",
         [&] {
             auto e = edit_of("e2");
             e.start_time = at(2025, 2, 27, 9);
             e.end_time = at(2025, 2, 27, 10, 8);
             ASSERT_TRUE(store_->update_entry("e2", e, t0));
         }},
        {"an entry no longer bills",
         [&] {
             auto e = edit_of("e3");
             e.billable = false;
             ASSERT_TRUE(store_->update_entry("e3", e, t0));
         }},
        {"an entry is deleted", [&] { ASSERT_TRUE(store_->delete_entry("e4", false)); }},
        {"a project's rate changes",
         [&] {
             const auto input = priced<storage::ProjectInput>("Down", 19.9, 15, core::RoundingMode::nearest);
             ASSERT_TRUE(store_->update_project("p3", std::nullopt, input, t0));
         }},
        {"a client's rounding changes",
         [&] {
             const auto input = priced<storage::ClientInput>("Acme", 41.7, 7, core::RoundingMode::up);
             ASSERT_TRUE(store_->update_client("c1", input, t0));
         }},
        {"the default rounding changes", [&] { defaults_.rounding = {3, core::RoundingMode::nearest}; }},
        {"another program adds, lengthens and invoices entries",
         [&] {
             cli("INSERT INTO time_entry (id, client_id, project_id, start_time, duration, is_running, billable) "
                 "VALUES ('x1', 'c1', 'p1', '2025-03-08 07:00:00.000', 13, 0, 1);"
                 "UPDATE time_entry SET duration = duration + 17 WHERE id = 'E1';"
                 "UPDATE time_entry SET kg_invoice_ref = 'INV-9', frozen_earnings = 0.1 WHERE id = 'e6';");
         }},
        {"another connection moves an entry",
         [&] {
             second = std::make_unique<storage::Store>(std::move(storage::Store::open(path(), nullptr)->store));
             ASSERT_TRUE(second->assign_entry("x1", "p2", true, false, t0));
         }},
        {"the connection is replaced after a write by another program",
         [&] {
             cli("UPDATE time_entry SET duration = 5 WHERE id = 'x1';");
             auto fresh = storage::db::open_connection(path());
             ASSERT_TRUE(fresh);
             auto held = store_->lock();
             held.replace(std::move(fresh).value());
         }},
        {"a write through the new connection",
         [&] {
             ASSERT_TRUE(store_->add_entry_for_project("p3", "Late", at(2025, 3, 9, 22), at(2025, 3, 9, 23, 11),
                                                       std::nullopt, true, t0));
         }},
        {"a project's entries are deleted", [&] { ASSERT_TRUE(store_->delete_project_entries("p1")); }},
    };

    // Within the month, a moment with a running timer, and the months before and after. Each
    // moment has figures kept for it alone (they follow the changes of their month); one more
    // set of figures is asked about every moment in turn (it changes months at each payload).
    const UtcDateTime moments[] = {at(2025, 3, 12, 9, 14, 33), at(2025, 3, 10, 8, 29), at(2025, 2, 28, 12),
                                   at(2025, 4, 1, 9)};
    std::vector<std::unique_ptr<AppPayloadContext>> kept;
    for (std::size_t i = 0; i <= std::size(moments); ++i) {
        kept.push_back(std::make_unique<AppPayloadContext>(*store_, [&] { return defaults_; }));
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        if (HasFatalFailure()) return;
        FreshFigures fresh(*store_, defaults_);
        const auto entries = store_->list_entries().value();
        for (const TimeEntry& e : entries) {
            for (std::size_t i = 0; i < std::size(moments); ++i) {
                const UtcDateTime t = moments[i];
                const std::string expected = payload::build(WebhookEvent::time_entry_stopped, e, fresh, t);
                EXPECT_EQ(payload::build(WebhookEvent::time_entry_stopped, e, *kept[i], t), expected)
                    << e.id << " at " << t.unix_seconds();
                EXPECT_EQ(payload::build(WebhookEvent::time_entry_stopped, e, *kept.back(), t), expected)
                    << e.id << " at " << t.unix_seconds() << ", changing months";
            }
        }
    }
}

}  // namespace
}  // namespace rure::webhooks
