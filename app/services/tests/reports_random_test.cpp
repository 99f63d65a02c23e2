// Many small random stores (a fixed list of seeds) against the independent reckoning of
// reports_oracle.py: every key of the report, the CSV rows and every client's timesheet for
// each preset period. The stores mix what users have: ids written in another letter case,
// clients and projects that are gone, entries without a project or a start, running timers
// (one started in the future), negative and zero durations, entries across midnight and across
// the change to summer time, invoiced work with and without frozen earnings, rates of 0, below 0
// and huge, rounding rules of every kind (and a mode the store does not know), odd texts.
#include <cstdint>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rure/app/ipc/writer.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/app/services/reports_export.hpp>

#include "report_oracle.hpp"
#include "store_fixture.hpp"

namespace rure::app::services::reports {
namespace {

using nlohmann::json;
namespace cal = core::calc::calendar;

// Wednesday 3 April 2024, 10:00 UTC: Berlin's month holds its change to summer time, the
// data reach past Adelaide's change back.
const UtcDateTime kRandomNow = testing::utc(2024, 4, 3, 10, 0);

std::string random_key_text(std::string_view key) { return std::string(key); }

// The store's text of an instant, with milliseconds.
std::string sql_instant(std::int64_t unix_seconds, unsigned millis) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
}

// The SQL literal of a text, or NULL.
std::string sql_text(const std::optional<std::string>& text) {
    if (!text) return "NULL";
    std::string out = "'";
    for (char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class RandomStore {
public:
    explicit RandomStore(std::uint32_t seed) : rng_(seed) {}

    // INSERT statements for 5 clients, 7 projects and 45 entries.
    std::string statements() {
        std::string sql;
        const std::vector<std::string> client_ids = {"c0", "c1", "c2", "c3", "k\u00f6"};
        for (const std::string& id : client_ids) {
            sql += "INSERT INTO client (id, name, currency_code, hourly_rate, rounding_increment_minutes, rounding_mode)"
                   " VALUES (" + sql_text(id) + ", " + sql_text(pick(names_)) + ", " +
                   sql_text(pick<std::optional<std::string>>({std::nullopt, "", "EUR", "USD", "CHF", "EUR"})) + ", " +
                   pick<std::string>({"0", "50", "80.5", "-10", "1000000", "95"}) + ", " + increment() + ", " +
                   mode() + ");";
        }
        for (int i = 0; i < 7; ++i) {
            sql += "INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode,"
                   " is_active, budget_type, budget_amount, budget_period) VALUES ('p" + std::to_string(i) + "', " +
                   sql_text(pick<std::optional<std::string>>({std::nullopt, "c0", "c1", "c2", "c3", "k\u00f6"})) + ", " +
                   sql_text(pick(names_)) + ", " + pick<std::string>({"0", "120", "99.99", "-5", "0"}) + ", " +
                   increment() + ", " + mode() + ", " + pick<std::string>({"1", "1", "0"}) + ", " +
                   sql_text(pick<std::optional<std::string>>({std::nullopt, "hours", "money"})) + ", " +
                   pick<std::string>({"0", "5", "500"}) + ", " +
                   sql_text(pick<std::optional<std::string>>({std::nullopt, "monthly", "total"})) + ");";
        }
        std::set<std::int64_t> used;
        for (int i = 0; i < 45; ++i) {
            // A start minute of its own between 1 January and 10 April 2024 (UTC), or none.
            std::optional<std::string> start;
            std::int64_t offset = 0;
            if (below(20) != 0) {
                do offset = static_cast<std::int64_t>(below(100 * 1440)); while (!used.insert(offset).second);
                start = sql_instant(kFirstDay + offset * 60 + below(60), below(1000));
            }
            const bool running = start && below(12) == 0;
            std::int32_t minutes = pick<std::int32_t>({0, -3, 7, 8, 15, 22, 23, 90, 601, 1500});
            if (below(2) == 0) minutes = static_cast<std::int32_t>(below(600)) + 1;
            std::optional<std::string> end;
            if (start && !running && below(8) != 0) {
                end = sql_instant(kFirstDay + (offset + minutes) * 60, 0);
            }
            const auto invoice = pick<std::optional<std::string>>({std::nullopt, std::nullopt, std::nullopt, "", "INV-9"});
            sql += "INSERT INTO time_entry (id, client_id, project_id, entry_description, notes, start_time, end_time,"
                   " duration, is_running, billable, kg_invoice_ref, frozen_earnings) VALUES ('e" + std::to_string(i) +
                   "', " + sql_text(pick<std::optional<std::string>>({std::nullopt, "c0", "C0", "c1", "c2", "C2", "c3",
                                                                      "k\u00f6", "K\u00d6", "gone"})) + ", " +
                   sql_text(pick<std::optional<std::string>>({std::nullopt, "p0", "P1", "p2", "p3", "p4", "p5", "p6",
                                                              "ghost"})) + ", " +
                   sql_text(pick(descriptions_)) + ", " + sql_text(pick(descriptions_)) + ", " + sql_text(start) +
                   ", " + sql_text(end) + ", " + std::to_string(minutes) + ", " + (running ? "1" : "0") + ", " +
                   (below(4) != 0 ? "1" : "0") + ", " + sql_text(invoice) + ", " +
                   pick<std::string>({"NULL", "123.45", "0"}) + ");";
        }
        return sql;
    }

private:
    static constexpr std::int64_t kFirstDay = 1704067200;  // 2024-01-01 00:00 UTC

    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    template <typename T>
    T pick(const std::vector<T>& from) { return from[below(static_cast<std::uint32_t>(from.size()))]; }
    std::string increment() { return pick<std::string>({"0", "0", "1", "-5", "6", "15", "30"}); }
    std::string mode() { return sql_text(pick<std::optional<std::string>>({std::nullopt, "up", "down", "nearest", "bogus"})); }

    std::mt19937 rng_;
    const std::vector<std::optional<std::string>> names_ = {
        std::nullopt, "Acme, Inc.", "Say \"hi\"", "=SUM(A1)", "\u00c6r\u00f8 Caf\u00e9", "\u05e9\u05dc\u05d5\u05dd",
        "Plain"};
    const std::vector<std::optional<std::string>> descriptions_ = {
        std::nullopt, "", "two\nlines", "a;b,c", "-minus", "\tTab", "e\u0301t\u00e9 \U0001F600", "\u0645\u0631\u062d\u0628\u0627",
        "plain work"};
};

std::string local_text(const std::optional<cal::LocalDateTime>& t) {
    if (!t) return {};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t->date.year, t->date.month, t->date.day, t->hour(),
                       t->minute(), t->second());
}

json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

class RandomReportStore : public testing::StoreFile {
protected:
    void fill(std::uint32_t seed) const {
        const std::string out =
            cli("DELETE FROM time_entry; DELETE FROM project; DELETE FROM client;" + RandomStore(seed).statements());
        ASSERT_TRUE(out.empty()) << out;
    }

    // Our report and exports of the period, in the oracle's shape.
    json ours(ipc::Period period, std::string_view zone) const {
        const LocalCalendar calendar = *LocalCalendar::for_zone(zone, 2);
        ipc::ReportQuery query;
        query.period = period;
        const ipc::DateRange range = query_range(query, calendar, kRandomNow);
        auto inputs = load_report_inputs(store(), query, range, calendar, kRandomNow);
        EXPECT_TRUE(inputs) << inputs.error().text();
        auto catalog = load_pricing_catalog(store(), {"EUR", {}});
        EXPECT_TRUE(catalog) << catalog.error().text();
        json out;
        out["report"] = json::parse(
            ipc::to_json_text(collect_report_rows(*catalog, query, range, *inputs, calendar, kRandomNow, random_key_text)));

        auto entries = load_range_entries(store(), range);
        EXPECT_TRUE(entries) << entries.error().text();
        json csv = json::array();
        for (const auto& row : collect_csv_rows(*catalog, *entries, calendar, kRandomNow)) {
            json end = row.end ? json(local_text(row.end)) : json(nullptr);
            csv.push_back({{"currency", row.currency}, {"client", optional_json(row.client)},
                           {"project", optional_json(row.project)}, {"description", optional_json(row.description)},
                           {"notes", optional_json(row.notes)}, {"rawMinutes", row.raw_minutes},
                           {"billedMinutes", row.billed_minutes}, {"hourlyRate", row.hourly_rate},
                           {"earnings", row.earnings}, {"start", local_text(row.start)}, {"end", end},
                           {"billable", row.billable}});
        }
        out["exports"]["csv"] = csv;
        for (const core::Client& client : catalog->clients) {
            const auto sheet =
                collect_timesheet_rows(*catalog, client.id, range, *entries, calendar, random_key_text, kRandomNow);
            if (!sheet) continue;
            json rows = json::array();
            for (const auto& row : sheet->rows) {
                rows.push_back({{"description", row.description}, {"minutes", row.minutes}, {"amount", row.amount},
                                {"billable", row.billable}});
            }
            const core::time::Date start = sheet->period_start;
            out["exports"]["timesheets"][client.id] = {
                {"clientName", sheet->client_name},
                {"currency", sheet->currency_code.empty() ? sheet->fallback_currency_code : sheet->currency_code},
                {"periodStart", fmt::format("{:04}-{:02}-{:02}", start.year, start.month, start.day)},
                {"rows", rows},
                {"totalMinutes", sheet->total_minutes},
                {"billableMinutes", sheet->billable_minutes},
                {"totalAmount", sheet->total_amount}};
        }
        return out;
    }
};

TEST_F(RandomReportStore, ReportCsvRowsAndTimesheetsMatchTheIndependentReckoning) {
    if (!testing::have_program("python3") || !testing::have_program("sqlite3")) GTEST_SKIP() << "python3 or sqlite3 missing";
    const std::vector<std::pair<ipc::Period, std::string>> periods = {
        {ipc::Period::thisWeek, "thisWeek"},   {ipc::Period::lastWeek, "lastWeek"}, {ipc::Period::thisMonth, "thisMonth"},
        {ipc::Period::lastMonth, "lastMonth"}, {ipc::Period::thisYear, "thisYear"}, {ipc::Period::allTime, "allTime"}};
    // Berlin changes to summer time at 2:00 on 31 March; Adelaide (UTC+10:30) leaves it at 3:00
    // on 7 April, so its local hours and days start at half past a UTC hour.
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {1, "Europe/Berlin"}, {2, "Europe/Berlin"}, {3, "Europe/Berlin"},
        {5, "Australia/Adelaide"}, {8, "Australia/Adelaide"}, {13, "Australia/Adelaide"}};
    for (const auto& [seed, zone] : cases) {
        fill(seed);
        for (const auto& [period, name] : periods) {
            const std::string where = "seed " + std::to_string(seed) + " " + std::string(zone) + " " + name;
            const json expected = testing::report_oracle(dir_ / "rure.sqlite", name, kRandomNow, "both", zone);
            ASSERT_FALSE(expected.is_discarded()) << where;
            EXPECT_EQ(testing::report_difference(expected, ours(period, zone), where), "");
        }
    }
}

}  // namespace
}  // namespace rure::app::services::reports
