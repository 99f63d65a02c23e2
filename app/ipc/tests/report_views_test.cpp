// The report and day-review records: written with every key in order (absent values as null)
// and read back equal by the same descriptions.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rure/app/ipc/text_reader.hpp"
#include "rure/app/ipc/views/reports.hpp"
#include "rure/app/ipc/writer.hpp"

namespace rure::app::ipc {
namespace {

using nlohmann::ordered_json;

std::vector<std::string> report_keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

UtcDateTime report_at(std::int64_t seconds) { return UtcDateTime::from_unix(seconds).value(); }

ReportData full_report() {
    ReportData r;
    r.query.period = Period::custom;
    r.query.custom_start = core::time::Date::from_ymd(2024, 3, 1);
    r.query.granularity = ReportGranularity::week;
    r.query.client_id = "c1";
    r.range = {report_at(1'709'247'600), report_at(1'709'506'800)};
    r.kpis = {90, 60, {{"EUR", 85.5}}, 60.0 / 90.0, 57.0};
    r.previous_kpis = ReportKpis{};
    r.clients = {{"c1", "Acme", "EUR", 60, 30, 90, 85.5, {{"none:c1", "No project", 60, 30, 90, 85.5}}}};
    r.timeline = {ReportGranularity::week, {{report_at(1'709'247'600), 60, 30, 90, false}}, 90};
    r.rhythm.assign(7, std::vector<std::int64_t>(24, 0));
    r.rhythm[6][23] = 30;
    r.budgets = {{"p1", "Website", "Acme", "EUR", BudgetType::hours, 540, 600, 0.9, 0.5, BudgetState::tight,
                  report_at(1'710'000'000), 38.5}};
    r.open_items = {120, {{"EUR", 170.0}}, 45, AgingBucket{"EUR", 10, 160, 0}};
    r.invoiced_this_year = {{"EUR", 120.0}};
    r.open_by_client = {{"c1", 120, "EUR", 170.0, report_at(1'705'000'000), 10, 160, 0}};
    return r;
}

TEST(ReportViews, ReportWritesEveryKeyInOrderAndReadsBackEqual) {
    const ReportData empty;
    const ordered_json written = ordered_json::parse(to_json_text(empty));
    EXPECT_EQ(report_keys_of(written),
              (std::vector<std::string>{"query", "range", "kpis", "previousKpis", "clients", "timeline", "rhythm",
                                        "budgets", "openItems", "invoicedThisYear", "openByClient"}));
    EXPECT_TRUE(written["previousKpis"].is_null());
    EXPECT_TRUE(written["kpis"]["effectiveRate"].is_null());
    EXPECT_TRUE(written["openItems"]["oldestDays"].is_null());
    EXPECT_TRUE(written["openItems"]["aging"].is_null());
    EXPECT_EQ(report_keys_of(written["query"]),
              (std::vector<std::string>{"period", "customStart", "customEnd", "compareStart", "compareEnd",
                                        "granularity", "clientId"}));

    const ReportData full = full_report();
    const ordered_json text = ordered_json::parse(to_json_text(full));
    EXPECT_EQ(report_keys_of(text["budgets"][0]),
              (std::vector<std::string>{"projectId", "projectName", "clientName", "currencyCode", "budgetType",
                                        "consumed", "limit", "fraction", "paceFraction", "state", "runway",
                                        "dailyAverage"}));
    EXPECT_EQ(text["budgets"][0]["state"], "tight");
    EXPECT_EQ(text["budgets"][0]["budgetType"], "hours");
    EXPECT_EQ(text["rhythm"][6][23], 30);
    EXPECT_EQ(report_keys_of(text["openByClient"][0]),
              (std::vector<std::string>{"clientId", "openMinutes", "currencyCode", "amount", "oldestStart", "under30",
                                        "days30to60", "over60"}));
    for (const ReportData& value : {empty, full}) {
        const auto back = from_text<ReportData>(to_json_text(value));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, value);
    }
}

TEST(ReportViews, DayReviewRecordsWriteAndReadBack) {
    DayProposal proposal;
    proposal.key = "range-28512345";
    proposal.kind = ProposalKind::meeting;
    proposal.source = ProposalSource::ririProject;
    proposal.start = report_at(1'710'000'000);
    proposal.end = report_at(1'710'003'600);
    proposal.duration_minutes = 60;
    proposal.project_id = "p1";
    proposal.invoiced = true;
    AcceptProposalsResult result{2, 1, 1, "Could not save", {-1, report_at(1'709'938'800), "2024-03-08", {proposal}, 3, true}};

    const ordered_json written = ordered_json::parse(to_json_text(result));
    EXPECT_EQ(report_keys_of(written), (std::vector<std::string>{"accepted", "skipped", "failed", "error", "review"}));
    EXPECT_EQ(report_keys_of(written["review"]),
              (std::vector<std::string>{"dayOffset", "dayStart", "day", "proposals", "dismissedCount", "captureEnabled"}));
    EXPECT_EQ(report_keys_of(written["review"]["proposals"][0]).size(), 14u);
    EXPECT_EQ(written["review"]["proposals"][0]["kind"], "meeting");
    EXPECT_TRUE(written["review"]["proposals"][0]["appName"].is_null());
    const auto back = from_text<AcceptProposalsResult>(to_json_text(result));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, result);

    const std::vector<MeetingProposal> meetings = {{"e1", "p1", ProposalSource::earlierTitle}};
    EXPECT_EQ(to_json_text(meetings), R"([{"entryId":"e1","projectId":"p1","source":"earlierTitle"}])");
}

}  // namespace
}  // namespace rure::app::ipc
