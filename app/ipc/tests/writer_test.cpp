// The compact writer: numbers, texts, timestamps, and the client and project objects the
// web UI receives.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rure/app/ipc/catalog.hpp"
#include "rure/app/ipc/writer.hpp"

namespace rure::app::ipc {
namespace {

using core::time::UtcDateTime;

UtcDateTime written_at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ns = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s, ns).value();
}

TEST(Writer, DoublesInTheirShortestFormSpelledAsRyu) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {120.0, "120.0"},
        {85.0, "85.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-120.0, "-120.0"},
        {999999999999999.0, "999999999999999.0"},
        {-999999999999999.0, "-999999999999999.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {123456789012345678.0, "1.2345678901234568e17"},
        {0.001234, "0.001234"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {-2.5e-300, "-2.5e-300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_json_text(c.value), c.text) << c.text;
}

TEST(Writer, TextsEscapedAsJsonAndRepairedWhenNotUtf8) {
    struct Case {
        std::string value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"Acme GmbH & Co. KG", "\"Acme GmbH & Co. KG\""},
        {"Müller & Söhne", "\"Müller & Söhne\""},
        {"line\nbreak \"quoted\" back\\slash", R"("line\nbreak \"quoted\" back\\slash")"},
        {std::string("\x01\x1f\t\b\f\r", 6) + std::string(1, '\0'), R"("\u0001\u001f\t\b\f\r\u0000")"},
        {"slash / emoji 😀", "\"slash / emoji 😀\""},
        {"bad \xC3\x28 lead", "\"bad \xEF\xBF\xBD( lead\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate \xED\xA0\x80!", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\""},
        {"latin1 \xE9t\xE9", "\"latin1 \xEF\xBF\xBDt\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(to_json_text(c.value), c.text);
}

TEST(Writer, TimestampsInUtcWithTheFewestFractionDigits) {
    EXPECT_EQ(to_json_text(written_at(2026, 3, 1, 8, 0, 0)), R"("2026-03-01T08:00:00Z")");
    EXPECT_EQ(to_json_text(written_at(2026, 3, 1, 8, 0, 0, 250'000'000)), R"("2026-03-01T08:00:00.250Z")");
    EXPECT_EQ(to_json_text(written_at(2026, 3, 1, 8, 0, 0, 250'001'000)), R"("2026-03-01T08:00:00.250001Z")");
    EXPECT_EQ(to_json_text(written_at(2026, 3, 1, 8, 0, 0, 250'000'001)), R"("2026-03-01T08:00:00.250000001Z")");
    EXPECT_EQ(to_json_text(core::time::Date{2025, 1, 31}), R"("2025-01-31")");
    EXPECT_EQ(to_json_text(std::vector<std::int64_t>{}), "[]");
    EXPECT_EQ(to_json_text(std::optional<std::string>()), "null");
    EXPECT_EQ(to_json_text(std::map<std::string, std::string>{{"b", "1"}, {"a", "2"}, {"\xC3\xA4", "3"}}),
              "{\"a\":\"2\",\"b\":\"1\",\"\xC3\xA4\":\"3\"}");
}

TEST(Writer, ClientsAndProjectsWriteEveryKeyInOrderWithNullForWhatIsAbsent) {
    core::Client bare;
    bare.id = "c1";
    EXPECT_EQ(to_json_text(bare),
              R"({"id":"c1","name":null,"color":null,"currencyCode":null,"hourlyRate":0.0,"isActive":true,)"
              R"("kgOrgId":null,"roundingIncrementMinutes":0,"roundingMode":null,"createdAt":null,"updatedAt":null})");

    core::Client acme = bare;
    acme.name = "ACME \"GmbH\"";
    acme.color = "#3B82F6";
    acme.currency_code = "EUR";
    acme.hourly_rate = 85.0;
    acme.is_active = false;
    acme.kg_org_id = "org-1";
    acme.rounding_increment_minutes = -15;
    acme.rounding_mode = core::RoundingMode::up;
    acme.created_at = written_at(2025, 1, 31, 9, 5, 0);
    acme.updated_at = written_at(2025, 1, 31, 9, 5, 0, 123'000'000);
    acme.unread = {{"created_at", "garbage"}};
    EXPECT_EQ(to_json_text(acme),
              R"({"id":"c1","name":"ACME \"GmbH\"","color":"#3B82F6","currencyCode":"EUR","hourlyRate":85.0,)"
              R"("isActive":false,"kgOrgId":"org-1","roundingIncrementMinutes":-15,"roundingMode":"up",)"
              R"("createdAt":"2025-01-31T09:05:00Z","updatedAt":"2025-01-31T09:05:00.123Z"})");
    acme.updated_at = written_at(2025, 1, 31, 9, 5, 0, 123'456'000);
    acme.hourly_rate = std::nan("");
    const std::string nan_rate = to_json_text(acme);
    EXPECT_NE(nan_rate.find(R"("hourlyRate":null)"), std::string::npos);
    EXPECT_NE(nan_rate.find(R"("updatedAt":"2025-01-31T09:05:00.123456Z")"), std::string::npos);

    core::Project project;
    project.id = "RURE-INTERNAL";
    project.client_id = "RURE-INTERNAL";
    project.name = "Intern";
    project.hourly_rate = 0.5;
    EXPECT_EQ(to_json_text(std::vector<core::Project>{project}),
              R"([{"id":"RURE-INTERNAL","clientId":"RURE-INTERNAL","name":"Intern","projectDescription":null,)"
              R"("hourlyRate":0.5,"billableDefault":true,"isActive":true,"kgEngagementId":null,)"
              R"("roundingIncrementMinutes":0,"roundingMode":null,"budgetType":null,"budgetAmount":0.0,)"
              R"("budgetPeriod":null,"createdAt":null,"updatedAt":null}])");
    project.budget_type = core::BudgetType::money;
    project.budget_amount = 1200;
    project.budget_period = core::BudgetPeriod::monthly;
    const std::string budget = to_json_text(project);
    EXPECT_NE(budget.find(R"("budgetType":"money","budgetAmount":1200.0,"budgetPeriod":"monthly")"),
              std::string::npos);
}

}  // namespace
}  // namespace rure::app::ipc
