#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <rure/core/record_json.hpp>

#include "model_test_util.hpp"
#include "rure/core/calc/billing.hpp"

namespace rure::core::calc {
namespace {

using testing::at;
using testing::plus;

const UtcDateTime kNow = at(2024, 5, 1, 12);

TimeEntry stored(std::int32_t minutes, std::optional<std::string> client = "c1",
                 std::optional<std::string> project = "p1") {
    TimeEntry e;
    e.id = "e";
    e.client_id = std::move(client);
    e.project_id = std::move(project);
    e.start_time = at(2024, 5, 1, 9);
    e.duration = minutes;
    return e;
}

Client client(std::string id, double rate = 0, std::int32_t increment = 0,
              std::optional<RoundingMode> mode = std::nullopt) {
    Client c;
    c.id = std::move(id);
    c.hourly_rate = rate;
    c.rounding_increment_minutes = increment;
    c.rounding_mode = mode;
    return c;
}

Project project(std::string id, double rate = 0, std::int32_t increment = 0,
                std::optional<RoundingMode> mode = std::nullopt) {
    Project p;
    p.id = std::move(id);
    p.client_id = "c1";
    p.hourly_rate = rate;
    p.rounding_increment_minutes = increment;
    p.rounding_mode = mode;
    return p;
}

TEST(Ids, SameIdAgreesWithTheFoldedForms) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"p1", "p1", true},         {"P1", "p1", true},       {"p1", "p2", false},     {"p1", "p10", false},
        {"", "", true},             {"", "p", false},         {"[A]", "[a]", true},    {"@", "`", false},
        {"Ärger", "ärger", true},   {"ÄRGER", "ärger", true}, {"Ärger", "arger", false}, {"ÉTÉ-1", "été-1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(same_id(c.a, c.b), c.same);
        EXPECT_EQ(same_id(c.a, c.b), fold_id(c.a) == fold_id(c.b));
    }
}

TEST(BilledMinutes, DefaultRuleTable) {
    constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t increment;
        RoundingMode mode;
        std::int32_t minutes;
        std::int64_t billed;
    };
    const std::vector<Case> cases = {
        {15, RoundingMode::nearest, 7, 0},   {15, RoundingMode::nearest, 8, 15},  {15, RoundingMode::nearest, 22, 15},
        {15, RoundingMode::nearest, 23, 30}, {10, RoundingMode::nearest, 5, 10},  {10, RoundingMode::nearest, 25, 30},
        {15, RoundingMode::up, 1, 15},       {15, RoundingMode::up, 15, 15},      {15, RoundingMode::down, 14, 0},
        {15, RoundingMode::down, 16, 15},    {1, RoundingMode::up, 37, 37},       {0, RoundingMode::up, 37, 37},
        {-5, RoundingMode::up, 37, 37},      {15, RoundingMode::up, -3, 0},       {1, RoundingMode::nearest, -3, 0},
        {15, RoundingMode::up, 0, 0},
        // Half an increment goes up under nearest, whatever the increment.
        {2, RoundingMode::nearest, 1, 2},    {2, RoundingMode::down, 1, 0},       {7, RoundingMode::nearest, 10, 7},
        {7, RoundingMode::nearest, 11, 14},  {60, RoundingMode::nearest, 29, 0},  {60, RoundingMode::nearest, 30, 60},
        {60, RoundingMode::up, 61, 120},     {1440, RoundingMode::up, 1, 1440},   {1440, RoundingMode::nearest, 720, 1440},
        {1440, RoundingMode::down, 1439, 0},
        // The largest increment a record holds, and the longest stored duration: billed minutes
        // leave the 32-bit range without wrapping.
        {kMax32, RoundingMode::up, 1, kMax32},
        {kMax32, RoundingMode::nearest, kMax32 / 2, 0},
        {kMax32, RoundingMode::nearest, kMax32 / 2 + 1, kMax32},
        {kMax32, RoundingMode::down, kMax32 - 1, 0},
        {15, RoundingMode::up, kMax32, 2147483655},
    };
    const CatalogIndex empty;
    for (const Case& c : cases) {
        const BillingContext ctx{empty, "EUR", {c.increment, c.mode}};
        EXPECT_EQ(billed_minutes(ctx, stored(c.minutes), kNow), c.billed)
            << c.increment << " " << to_text(c.mode) << " " << c.minutes;
    }
}

TEST(BilledMinutes, EffectiveRulePrecedence) {
    struct Case {
        const char* name;
        std::vector<Client> clients;
        std::vector<Project> projects;
        std::int32_t minutes;
        std::int64_t billed;
    };
    const std::vector<Case> cases = {
        {"project without increment hands over to client", {client("c1", 0, 30, RoundingMode::up)}, {project("p1")}, 31, 60},
        {"project increment takes the default mode, not the client's",
         {client("c1", 0, 30, RoundingMode::up)}, {project("p1", 0, 15)}, 7, 0},
        {"project increment with its own mode", {client("c1")}, {project("p1", 0, 15, RoundingMode::up)}, 7, 15},
        {"missing project uses the client", {client("c1", 0, 30, RoundingMode::down)}, {}, 59, 30},
        {"client increment without mode takes the default mode", {client("c1", 0, 30)}, {}, 44, 30},
        {"missing client and project use the default", {}, {}, 7, 0},
    };
    for (const Case& c : cases) {
        const CatalogIndex index(c.clients, c.projects);
        const BillingContext ctx{index, "EUR", {15, RoundingMode::nearest}};
        EXPECT_EQ(billed_minutes(ctx, stored(c.minutes), kNow), c.billed) << c.name;
    }
}

TEST(EntryMinutes, RunningAndStored) {
    TimeEntry running = stored(999);
    running.is_running = true;
    running.start_time = plus(kNow, -90, -500'000'000);
    EXPECT_EQ(entry_minutes(running, kNow), 1);
    running.start_time = plus(kNow, 60);
    EXPECT_EQ(entry_minutes(running, kNow), 0);
    const CatalogIndex empty;
    const BillingContext ctx{empty, "EUR", {15, RoundingMode::up}};
    EXPECT_EQ(billed_minutes(ctx, running, kNow), 0);
    EXPECT_EQ(entry_span(running, kNow), std::nullopt);

    TimeEntry no_start = stored(12);
    no_start.is_running = true;
    no_start.start_time.reset();
    EXPECT_EQ(entry_minutes(no_start, kNow), 12);
    EXPECT_EQ(entry_span(no_start, kNow), std::nullopt);

    EXPECT_EQ(entry_minutes(stored(-3), kNow), -3);
    EXPECT_EQ(entry_span(stored(-3), kNow), std::nullopt);
    const auto span = entry_span(stored(45), kNow);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->second, at(2024, 5, 1, 9, 45));

    TimeEntry run45 = stored(0);
    run45.is_running = true;
    run45.start_time = plus(kNow, -45 * 60 - 30);
    EXPECT_EQ(entry_span(run45, kNow)->second, plus(kNow, -30));
}

TEST(Earnings, RatesFrozenAndBillable) {
    const CatalogIndex index({client("c1", 100), client("neg", -10)},
                             {project("p1", 60), project("zero", 0), project("nan", std::nan(""))});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};

    EXPECT_DOUBLE_EQ(entry_earnings(ctx, stored(30), kNow), 30.0);              // project rate
    EXPECT_DOUBLE_EQ(entry_earnings(ctx, stored(30, "c1", "zero"), kNow), 50.0);  // falls back to client
    EXPECT_DOUBLE_EQ(entry_earnings(ctx, stored(30, "c1", "nan"), kNow), 50.0);
    EXPECT_DOUBLE_EQ(entry_earnings(ctx, stored(30, "neg", "zero"), kNow), -5.0);
    EXPECT_DOUBLE_EQ(entry_earnings(ctx, stored(30, std::nullopt, std::nullopt), kNow), 0.0);

    // The entry list prices each entry once and passes that pricing on: it earns the same.
    const auto earns = [&](const TimeEntry& e, double amount) {
        EXPECT_DOUBLE_EQ(entry_earnings(ctx, e, kNow), amount);
        EXPECT_DOUBLE_EQ(entry_earnings(e, entry_pricing(ctx, e), kNow), amount);
    };
    TimeEntry frozen = stored(30);
    frozen.billable = false;
    frozen.frozen_earnings = 123.45;
    frozen.kg_invoice_ref = "INV-1";
    earns(frozen, 123.45);
    frozen.billable = true;
    earns(frozen, 123.45);  // invoiced: the frozen amount, not today's rate
    frozen.kg_invoice_ref = "";
    earns(frozen, 30.0);
    frozen.billable = false;
    earns(frozen, 0.0);  // not billable
}

// A rate or a frozen amount at the edge of what a double holds still earns a number: a report, an
// export or an invoice sent to the suite never carries an infinite or undefined amount.
TEST(Earnings, StayFiniteAtTheEdgeOfWhatADoubleHolds) {
    const double largest = std::numeric_limits<double>::max();
    const CatalogIndex index({client("huge", 1.5e308), client("inf", INFINITY), client("nan", std::nan("")),
                              client("neg", -1.5e308)},
                             {});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    TimeEntry frozen = stored(30, "huge", std::nullopt);
    frozen.frozen_earnings = INFINITY;
    frozen.kg_invoice_ref = "INV-1";
    struct Case {
        const char* name;
        TimeEntry entry;
        double earnings;
    };
    const std::vector<Case> cases = {
        {"a day at a rate near the largest", stored(24 * 60, "huge", std::nullopt), largest},
        {"a rate below the largest", stored(30, "huge", std::nullopt), 0.75e308},
        {"an infinite rate", stored(30, "inf", std::nullopt), largest},
        {"no minutes at an infinite rate", stored(0, "inf", std::nullopt), 0.0},
        {"a rate that is no number", stored(30, "nan", std::nullopt), 0.0},
        {"a negative rate near the largest", stored(24 * 60, "neg", std::nullopt), -largest},
        {"an infinite frozen amount", frozen, largest},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_earnings(ctx, c.entry, kNow), c.earnings) << c.name;
    }
    const TimeEntry day = stored(24 * 60, "huge", std::nullopt);
    EXPECT_EQ(sum_usage(std::vector<TimeEntry>{day, day}, true, kNow, ctx), largest);
}

TEST(Earnings, CurrencyIsThatOfTheClientWhoseRatePricesTheEntry) {
    Client chf = client("c1", 100);
    chf.currency_code = "CHF";
    Client blank = client("blank", 50);
    blank.currency_code = "";
    Project moved = project("moved");
    moved.client_id = "other";
    Client other = client("other", 70);
    other.currency_code = "USD";
    const CatalogIndex index({chf, blank, other}, {project("p1"), moved});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    struct Case {
        const char* name;
        TimeEntry entry;
        std::string_view currency;
        double earnings;
    };
    const std::vector<Case> cases = {
        {"own client's code", stored(30), "CHF", 50.0},
        {"empty code gives the default", stored(30, "blank", std::nullopt), "EUR", 25.0},
        {"no client gives the default", stored(30, std::nullopt, "p1"), "EUR", 0.0},
        // An invoiced entry stays with its client when its project moves to another one.
        {"project now under another client", stored(30, "c1", "moved"), "CHF", 50.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_currency_code(ctx, c.entry), c.currency) << c.name;
        EXPECT_DOUBLE_EQ(entry_earnings(ctx, c.entry, kNow), c.earnings) << c.name;
    }
}

TEST(Earnings, SumUsage) {
    const CatalogIndex index({client("c1", 60)}, {});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    TimeEntry running = stored(0, "c1", std::nullopt);
    running.is_running = true;
    running.start_time = plus(kNow, -30 * 60);
    const TimeEntry stopped = stored(45, "c1", std::nullopt);
    const TimeEntry negative = stored(-5, "c1", std::nullopt);
    EXPECT_DOUBLE_EQ(sum_usage(std::vector<const TimeEntry*>{&running, &stopped}, false, kNow, ctx), 75.0);
    EXPECT_DOUBLE_EQ(sum_usage(std::vector<const TimeEntry*>{&running, &stopped, &negative}, false, kNow, ctx), 70.0);
    EXPECT_DOUBLE_EQ(sum_usage(std::vector<TimeEntry>{running, stopped}, true, kNow, ctx), 75.0);
    EXPECT_DOUBLE_EQ(sum_usage(std::vector<TimeEntry>{}, true, kNow, ctx), 0.0);
    EXPECT_DOUBLE_EQ(sum_earnings({&stopped}, BudgetType::hours, kNow, ctx), 45.0);
}

TEST(RoundingRuleJson, BothKeysInOrderAndRequired) {
    using record::from_json;
    using Json = record::Json;
    EXPECT_EQ(record::to_json(RoundingRule{15, RoundingMode::up}).dump(), R"({"incrementMinutes":15,"mode":"up"})");
    EXPECT_EQ(from_json<RoundingRule>(Json::parse(R"({"mode":"down","incrementMinutes":6})")),
              (RoundingRule{6, RoundingMode::down}));
    EXPECT_EQ(from_json<RoundingRule>(Json::parse(R"([30,"up"])")), (RoundingRule{30, RoundingMode::up}));
    EXPECT_FALSE(from_json<RoundingRule>(Json::parse(R"([30])")).has_value());
    EXPECT_FALSE(from_json<RoundingRule>(Json::parse(R"({"incrementMinutes":6,"mode":"Up"})")).has_value());
    EXPECT_FALSE(from_json<RoundingRule>(Json::parse(R"({"incrementMinutes":1.5,"mode":"up"})")).has_value());
}

TEST(CatalogIndex, CaseInsensitiveIdsOwnedRecords) {
    Client first = client("ABC-1", 1);
    Client second = client("abc-1", 2);
    Client sigma = client("ΟΔΟΣ", 3);
    std::optional<CatalogIndex> index;
    {
        std::vector<Client> clients = {first, second, sigma};
        index.emplace(std::move(clients), std::vector<Project>{project("P-1")});
    }  // the caller's lists are gone; the index still answers
    const CatalogIndex moved = std::move(*index);
    ASSERT_NE(moved.client("Abc-1"), nullptr);
    EXPECT_DOUBLE_EQ(moved.client("ABC-1")->hourly_rate, 2.0);
    ASSERT_NE(moved.client("οδος"), nullptr);  // final sigma
    EXPECT_NE(moved.project("p-1"), nullptr);
    EXPECT_EQ(moved.project("p-2"), nullptr);
    EXPECT_EQ(moved.client("abc-1 "), nullptr);
    TimeEntry e = stored(1, "abc-1", "P-1");
    EXPECT_EQ(moved.client_of(e), moved.client("ABC-1"));
    e.client_id.reset();
    EXPECT_EQ(moved.client_of(e), nullptr);
}

}  // namespace
}  // namespace rure::core::calc
