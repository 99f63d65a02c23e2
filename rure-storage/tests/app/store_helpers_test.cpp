#include <gtest/gtest.h>
#include <cstdio>

#include <rure/storage/day_review.hpp>
#include <rure/storage/demo.hpp>
#include <rure/storage/store_helpers.hpp>

#include "../store_test_support.hpp"

namespace rure::storage::testing {
namespace {

TimeEntry entry_at(std::string id, std::optional<UtcDateTime> start) {
    TimeEntry e;
    e.id = std::move(id);
    e.start_time = start;
    return e;
}

std::vector<std::string> ids(const std::vector<TimeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

TEST(StoreHelpers, MergeRunsByTimeKeepsEqualStartsAndPutsMissingLast) {
    // Two sorted runs: [10:00 a, absent b] and [09:00 c, 10:00 d].
    std::vector<TimeEntry> v{entry_at("a", at(2025, 1, 1, 10)), entry_at("b", std::nullopt),
                             entry_at("c", at(2025, 1, 1, 9)), entry_at("d", at(2025, 1, 1, 10))};
    merge_runs_by_time(v, 2);
    EXPECT_EQ(ids(v), (std::vector<std::string>{"c", "a", "d", "b"}));

    // The same order as the store's own entry sort.
    std::vector<TimeEntry> w{entry_at("a", at(2025, 1, 1, 10)), entry_at("b", std::nullopt),
                             entry_at("c", at(2025, 1, 1, 9)), entry_at("d", at(2025, 1, 1, 10))};
    sort_entries_by_start(w);
    EXPECT_EQ(ids(w), (std::vector<std::string>{"c", "a", "d", "b"}));
}

TEST(StoreHelpers, MergeRunsWithTheLongerRunFirstUsesTheBackwardMerge) {
    std::vector<TimeEntry> v{entry_at("a", at(2025, 1, 1, 8)), entry_at("b", at(2025, 1, 1, 11)),
                             entry_at("c", at(2025, 1, 1, 12)), entry_at("d", at(2025, 1, 1, 11))};
    merge_runs_by_time(v, 3);
    EXPECT_EQ(ids(v), (std::vector<std::string>{"a", "b", "d", "c"}));
}

TEST(StoreHelpers, SavedFiltersSortByFullLowerCaseKeepingEqualNamesInOrder) {
    std::vector<SavedFilter> filters;
    for (const char* n : {"beta", "Alpha", "alpha2", "ALPHA", "Äpfel", "zeta"}) {
        SavedFilter f;
        f.name = n;
        filters.push_back(f);
    }
    sort_saved_filters_by_name(filters);
    std::vector<std::string> names;
    for (const auto& f : filters) names.push_back(f.name);
    // "ä" (UTF-8 0xC3 0xA4) sorts after every ASCII letter when bytes are compared.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "ALPHA", "alpha2", "beta", "zeta", "Äpfel"}));
}

TEST(StoreHelpers, BackupFilesSortNewestFirstKeepingEqualTimesInOrder) {
    const BackupFileTime a{"a", at(2025, 1, 3)}, b{"b", at(2025, 1, 1)}, c{"c", at(2025, 1, 2)},
        d{"d", at(2025, 1, 3)};
    std::vector<const BackupFileTime*> files{&a, &b, &c, &d};
    sort_backups_newest_first(files);
    std::vector<std::string> names;
    for (const auto* f : files) names.push_back(f->path.string());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "c", "b"}));
}

TEST(StoreHelpers, IdsDifferIgnoringOnlyAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        bool differ;
    };
    for (const Case& c : std::vector<Case>{{"RURE-INTERNAL", "rure-internal", false},
                                           {"", "", false},
                                           {"abc", "abcd", true},
                                           {"Ärger", "ärger", true},
                                           {"0123456789abcdefXYZ", "0123456789ABCDEFxyz", false},
                                           {"a-b", "a_b", true}}) {
        EXPECT_EQ(ids_differ_ignore_case(c.a, c.b), c.differ) << c.a << " / " << c.b;
    }
}

TEST(DayReviewKeys, CollectGroupBuildsKeysAndFields) {
    const UtcDateTime epoch90 = *UtcDateTime::from_unix(90);
    auto gap = day_review::collect_group(ProposalKind::gap, ProposalSource::neutral, epoch90, epoch90, nullptr,
                                         std::nullopt);
    EXPECT_EQ(gap.key, "range-1");
    EXPECT_FALSE(gap.invoiced);
    EXPECT_FALSE(gap.entry_id);

    const auto noon = day_review::collect_group(ProposalKind::activity, ProposalSource::neutral,
                                                at(2025, 3, 30, 12, 0, 0), at(2025, 3, 30, 13), nullptr, std::nullopt);
    const auto noon59 = day_review::collect_group(ProposalKind::activity, ProposalSource::neutral,
                                                  at(2025, 3, 30, 12, 0, 59, 999), at(2025, 3, 30, 13), nullptr,
                                                  std::nullopt);
    EXPECT_EQ(noon.key, noon59.key);

    TimeEntry e;
    e.id = "AbC-1";
    e.entry_description = "Standup";
    e.kg_invoice_ref = "";
    Project p;
    p.id = "p1";
    p.name = "Web";
    auto meeting = day_review::collect_group(ProposalKind::meeting, ProposalSource::ririProject, at(2025, 1, 1, 9),
                                             at(2025, 1, 1, 10), &e, day_review::ProjectSuggestion{p, std::nullopt});
    EXPECT_EQ(meeting.key, "meeting-abc-1");
    EXPECT_EQ(meeting.entry_id, "AbC-1");
    EXPECT_EQ(meeting.description, "Standup");
    EXPECT_FALSE(meeting.invoiced);
    EXPECT_EQ(meeting.project_id, "p1");
    EXPECT_EQ(meeting.project_name, "Web");
    EXPECT_FALSE(meeting.client_id);
    EXPECT_FALSE(meeting.client_name);
    EXPECT_FALSE(meeting.app_name);

    e.kg_invoice_ref = "INV-1";
    auto ai = day_review::collect_group(ProposalKind::aiSession, ProposalSource::aiSession, at(2025, 1, 1, 9),
                                        at(2025, 1, 1, 10), &e, std::nullopt);
    EXPECT_EQ(ai.key, "ai-abc-1");
    EXPECT_TRUE(ai.invoiced);
    auto ai_without_entry = day_review::collect_group(ProposalKind::aiSession, ProposalSource::aiSession,
                                                      *UtcDateTime::from_unix(120), at(2025, 1, 1, 10), nullptr,
                                                      std::nullopt);
    EXPECT_EQ(ai_without_entry.key, "range-2");
}

TEST(DayReviewKeys, BerlinMorningOfTheSpringChange) {
    const auto cal = *core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin");
    // 09:00 local on 2025-03-30 (summer time) is 07:00 UTC.
    const UtcDateTime start = at(2025, 3, 30, 7);
    EXPECT_EQ(day_review::day_key(start, cal), "2025-03-30");
    EXPECT_EQ(day_review::collect_group(ProposalKind::gap, ProposalSource::neutral, start, start, nullptr,
                                        std::nullopt)
                  .key,
              "range-29055300");
    // 23:30 UTC the day before is already 00:30 local.
    EXPECT_EQ(day_review::day_key(at(2025, 3, 29, 23, 30), cal), "2025-03-30");
    EXPECT_TRUE(day_review::same_key("meeting-ABC", "meeting-abc"));
    EXPECT_FALSE(day_review::same_key("range-1", "range-2"));
}

TEST(ProposalSources, NamesRoundTrip) {
    for (std::uint8_t i = 0; i <= 8; ++i) {
        const auto s = static_cast<ProposalSource>(i);
        EXPECT_EQ(parse_proposal_source(proposal_source_name(s)), s);
    }
    EXPECT_EQ(proposal_source_name(ProposalSource::learnedApp), "learnedApp");
    EXPECT_FALSE(parse_proposal_source("LearnedApp"));
}

TEST(DemoData, LocalInstantsInBerlin) {
    struct Case {
        demo::DemoLocalTime local;
        UtcDateTime expected;
    };
    const UtcDateTime epoch{};
    for (const Case& c : std::vector<Case>{
             {{2026, 6, 24, 9, 0}, at(2026, 6, 24, 7)},
             {{2026, 2, 12, 9, 0}, at(2026, 2, 12, 8)},
             {{2026, 10, 25, 2, 30}, at(2026, 10, 25, 0, 30)},  // repeated hour: the earlier
             {{2026, 3, 29, 2, 30}, epoch},                     // skipped hour
             {{2026, 2, 29, 9, 0}, epoch},
             {{2024, 2, 29, 9, 0}, at(2024, 2, 29, 8)},
             {{2026, 4, 31, 9, 0}, epoch},
             {{2026, 0, 1, 9, 0}, epoch},
             {{2026, 13, 1, 9, 0}, epoch},
             {{2026, 1, 1, 24, 0}, epoch},
             {{2026, 1, 1, 9, 60}, epoch},
             {{262'143, 1, 1, 0, 0}, epoch},
         }) {
        EXPECT_EQ(demo::local_instant(c.local), c.expected)
            << c.local.year << "-" << c.local.month << "-" << c.local.day << " " << c.local.hour << ":"
            << c.local.minute;
    }
}

TEST(DemoData, TablesAreCompleteAndConsistent) {
    const auto clients = demo::demo_clients();
    ASSERT_EQ(clients.size(), 4u);
    EXPECT_EQ(clients[0].name, "Tannberg GmbH");
    EXPECT_EQ(clients[0].budget_type, BudgetType::money);
    EXPECT_EQ(clients[0].budget_amount, 2000.0);
    EXPECT_EQ(clients[0].budget_period, BudgetPeriod::total);
    EXPECT_FALSE(clients[1].budget_type);
    EXPECT_EQ(clients[1].project_description_de, "iOS-App für den Außendienst");
    EXPECT_EQ(clients[2].budget_period, BudgetPeriod::monthly);
    EXPECT_EQ(clients[3].color, "#B57BE0");
    EXPECT_EQ(clients[3].project_name_de, "AI-Prototyp");

    auto entries = demo::demo_entries();
    ASSERT_EQ(entries.size(), 25u);
    EXPECT_EQ(entries[13].invoice_ref, "urn:kg:invoice:demo-2026-001");
    EXPECT_EQ(entries[14].invoice_ref, "urn:kg:invoice:demo-2026-002");
    EXPECT_FALSE(entries[23].billable);
    EXPECT_FALSE(entries[24].billable);
    EXPECT_EQ(entries[19].description_en, "Evening session: benchmarks");
    int invoiced = 0, not_billable = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        EXPECT_LT(e.project_index, 4u);
        const UtcDateTime s = demo::local_instant(e.start), en = demo::local_instant(e.end);
        EXPECT_LT(s, en) << i;
        EXPECT_NE(s, UtcDateTime{}) << i;
        invoiced += e.invoice_ref ? 1 : 0;
        not_billable += e.billable ? 0 : 1;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[j].project_index != e.project_index) continue;
            const bool overlap =
                demo::local_instant(entries[j].start) < en && s < demo::local_instant(entries[j].end);
            EXPECT_FALSE(overlap) << i << " and " << j;
        }
    }
    EXPECT_EQ(invoiced, 2);
    EXPECT_EQ(not_billable, 2);

    // Each call builds an independent list.
    entries[0].description_en = "changed";
    EXPECT_EQ(demo::demo_entries()[0].description_en, "Built component library");
}

// Each demo entry's project, day and wall-clock span, in table order: the project index and
// times decide which client's reports and budgets the demo fills.
TEST(DemoData, EntriesLieInTheirProjectsOnTheirDays) {
    const std::vector<std::string> expected = {
        "0 06-24 09:00-11:30", "0 06-26 13:00-16:00", "0 07-01 10:00-12:15", "1 06-23 09:30-12:30",
        "1 06-25 14:00-17:30", "1 07-01 09:00-11:00", "2 06-25 09:00-10:30", "2 07-02 15:00-16:00",
        "3 06-23 13:30-17:30", "3 07-02 09:30-12:00", "0 06-30 10:00-12:00", "1 06-30 10:00-11:30",
        "2 06-30 10:30-12:00", "0 02-12 09:00-13:00", "1 02-18 10:00-16:00", "3 03-03 14:00-17:00",
        "2 05-20 09:00-12:00", "0 06-08 09:30-12:30", "1 06-10 14:00-17:30", "3 06-11 20:00-22:30",
        "2 06-15 10:00-11:00", "0 06-17 21:00-23:00", "1 06-18 09:00-12:00", "0 06-24 16:00-17:00",
        "0 07-01 14:00-14:45",
    };
    std::vector<std::string> got;
    for (const auto& e : demo::demo_entries()) {
        EXPECT_EQ(e.start.year, 2026);
        EXPECT_EQ(std::make_pair(e.start.month, e.start.day), std::make_pair(e.end.month, e.end.day));
        char line[32];
        std::snprintf(line, sizeof line, "%zu %02u-%02u %02u:%02u-%02u:%02u", e.project_index, e.start.month,
                      e.start.day, e.start.hour, e.start.minute, e.end.hour, e.end.minute);
        got.emplace_back(line);
    }
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace rure::storage::testing
