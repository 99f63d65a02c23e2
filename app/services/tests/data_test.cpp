// The view services over a real store file: listed entries with their origin, minutes, money
// and invoice facts, searches, single entries, the day timeline and the graph's draft invoices.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

#include <gtest/gtest.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/app/services/data.hpp>
#include <rure/app/services/entry_range.hpp>

#include "store_fixture.hpp"

namespace rure::app::services {
namespace {

using namespace services::testing;
using ipc::EntrySource;
namespace cal = core::calc::calendar;

class DataViews : public StoreFile {
protected:
    void SetUp() override {
        StoreFile::SetUp();
        client("c1", "Acme", 80, ", color, currency_code", ", '#f00', 'CHF'");
        project("p1", "c1", "Site", 100);
        project("p0", "c1", "Free", 0);
    }
    data::ViewSources sources() { return {store(), {"EUR", {1, core::RoundingMode::nearest}}, container_, &titles_}; }
    std::vector<ipc::EntryView> views(const std::vector<core::TimeEntry>& entries) {
        auto out = data::entry_views(sources(), entries, now_);
        EXPECT_TRUE(out) << out.error().text();
        return out ? *out : std::vector<ipc::EntryView>{};
    }
    ipc::EntryView view(const core::TimeEntry& e) { return views({e}).at(0); }

    UtcDateTime now_ = utc(2026, 3, 2, 18);
    std::optional<fs::path> container_;
    rerud::NodeTitleCache titles_;
};

TEST_F(DataViews, OriginFollowsIdProjectAndManualFlag) {
    struct Case {
        std::string id;
        bool with_project;
        bool manual;
        EntrySource origin;
        std::optional<std::string> meeting;
    };
    const Case cases[] = {
        {"riri-0b7e", false, false, EntrySource::riri, "0b7e"},
        {"riri-", false, true, EntrySource::import, std::nullopt},
        {"7d444840-9dc0-11d1-b245-5ffdce74fad2", false, true, EntrySource::backfill, std::nullopt},
        {"{7d444840-9dc0-11d1-b245-5ffdce74fad2}", false, true, EntrySource::backfill, std::nullopt},
        {"7d4448409dc011d1b2455ffdce74fad2", false, true, EntrySource::backfill, std::nullopt},
        {"csv-17", false, true, EntrySource::import, std::nullopt},
        {"7d444840-9dc0-11d1-b245-5ffdce74fad3", true, true, EntrySource::manual, std::nullopt},
        {"t-1", true, false, EntrySource::timer, std::nullopt},
        {"t-2", false, false, EntrySource::timer, std::nullopt},
    };
    for (const Case& c : cases) {
        core::TimeEntry e = entry(c.id, std::nullopt, c.with_project ? std::optional<std::string>("p1") : std::nullopt,
                                  utc(2026, 3, 2, 9), 30);
        e.is_manual = c.manual;
        const ipc::EntryView v = view(e);
        EXPECT_EQ(v.origin, c.origin) << c.id;
        EXPECT_EQ(v.riri_meeting_uuid, c.meeting) << c.id;
    }
}

TEST_F(DataViews, MinutesMoneyAndTheClientShown) {
    core::TimeEntry running = entry("run", "c1", "p1", *now_.plus(-90), 0);
    running.end_time.reset();
    running.is_running = true;
    core::TimeEntry fresh = running;
    fresh.id = "fresh";
    fresh.start_time = *now_.plus(-30);
    // Invoiced at 150 when the project's rate was higher; the rate now gives 100.
    core::TimeEntry invoiced = entry("inv", "c1", "p1", utc(2026, 3, 2, 9), 60);
    invoiced.kg_invoice_ref = "rerud:zuruz/invoice/1";
    invoiced.frozen_earnings = 150.0;
    core::TimeEntry blank_ref = invoiced;
    blank_ref.id = "blank";
    blank_ref.kg_invoice_ref = "";
    core::TimeEntry unbilled = entry("free", "c1", "p1", utc(2026, 3, 2, 9), 60);
    unbilled.billable = false;
    // No client of its own: the project's client is shown, but neither its currency nor its rate
    // applies.
    core::TimeEntry via_project = entry("via", std::nullopt, "p0", utc(2026, 3, 2, 9), 30);

    const auto rows = views({running, fresh, invoiced, blank_ref, unbilled, via_project});
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].duration_minutes, 1);
    EXPECT_EQ(rows[1].duration_minutes, 0);
    EXPECT_TRUE(rows[1].is_running);
    EXPECT_EQ(rows[2].earnings, 150.0);
    EXPECT_TRUE(rows[2].is_invoiced);
    EXPECT_EQ(rows[3].earnings, 100.0);
    EXPECT_FALSE(rows[3].is_invoiced);
    EXPECT_EQ(rows[4].earnings, 0.0);
    EXPECT_EQ(rows[2].currency_code, "CHF");
    EXPECT_EQ(rows[2].client_name, "Acme");
    EXPECT_EQ(rows[2].client_color, "#f00");
    EXPECT_EQ(rows[2].project_name, "Site");
    EXPECT_EQ(rows[5].client_id, "c1");
    EXPECT_EQ(rows[5].currency_code, "EUR");
    EXPECT_EQ(rows[5].earnings, 0.0) << "project rate 0 and no client of its own";
    for (const auto& r : rows) {
        EXPECT_EQ(r.invoice_title, std::nullopt) << "no container";
        EXPECT_EQ(r.draft_invoice_ref, std::nullopt) << "no container";
    }
}

TEST_F(DataViews, IgnoredEntriesAreMarked) {
    save(entry("u1", std::nullopt, std::nullopt, utc(2026, 3, 2, 9), 30));
    save(entry("u2", std::nullopt, std::nullopt, utc(2026, 3, 2, 10), 30));
    // An id beyond ASCII: the store matches its letters outside ASCII as written.
    save(entry("Übung-3", std::nullopt, std::nullopt, utc(2026, 3, 2, 11), 30));
    save(entry("übung-3", std::nullopt, std::nullopt, utc(2026, 3, 2, 12), 30));
    // An imported id with ASCII capitals, marked as it is stored.
    save(entry("Import-7", std::nullopt, std::nullopt, utc(2026, 3, 2, 13), 30));
    ASSERT_TRUE(store().set_entry_ignored("U1", true, now_));
    ASSERT_TRUE(store().set_entry_ignored("ÜBUNG-3", true, now_));
    ASSERT_TRUE(store().set_entry_ignored("Import-7", true, now_));
    const auto rows = views({*store().get_entry("u1").value(), *store().get_entry("u2").value(),
                             *store().get_entry("Übung-3").value(), *store().get_entry("übung-3").value(),
                             *store().get_entry("Import-7").value()});
    EXPECT_TRUE(rows[0].is_ignored);
    EXPECT_FALSE(rows[1].is_ignored);
    EXPECT_TRUE(rows[2].is_ignored);
    EXPECT_FALSE(rows[3].is_ignored);
    EXPECT_TRUE(rows[4].is_ignored);
}

TEST_F(DataViews, WithAContainerDraftInvoicesAndInvoiceTitlesComeFromTheGraph) {
    container_ = dir_ / "rerud";
    fs::create_directories(*container_);
    const rerud::graph::GraphTime when{};
    {
        auto core = rerud::graph::CoreStore::open(*container_);
        ASSERT_TRUE(core) << core.error().to_string();
        const auto drafts = rerud::graph::Urn(rerud::graph::SuiteApp::zuruz, "invoice", "d1");
        // The draft still covers e2 after e2 was invoiced.
        for (const char* id : {"e1", "e2"}) {
            const auto covered = rerud::graph::Urn(rerud::graph::SuiteApp::rure, "timeentry", id);
            ASSERT_TRUE(core->add_edge(rerud::graph::GraphEdge::make(
                drafts, covered, rerud::graph::EdgeType::DraftCovers, rerud::graph::SuiteApp::zuruz, when)));
        }
        auto invoices = rerud::graph::ProjectionStore::open(*container_, rerud::graph::SuiteApp::zuruz);
        ASSERT_TRUE(invoices) << invoices.error().to_string();
        ASSERT_TRUE(invoices->upsert_node_unguarded(
            rerud::graph::GraphNode(rerud::graph::Urn(rerud::graph::SuiteApp::zuruz, "invoice", "i7"), "RE-2026-7", when)));
    }
    core::TimeEntry covered = entry("e1", "c1", "p1", utc(2026, 3, 2, 9), 30);
    core::TimeEntry invoiced = entry("e2", "c1", "p1", utc(2026, 3, 2, 10), 30);
    invoiced.kg_invoice_ref = "rerud:zuruz/invoice/i7";
    core::TimeEntry unknown_ref = invoiced;
    unknown_ref.id = "e3";
    unknown_ref.kg_invoice_ref = "rerud:zuruz/invoice/none";
    const auto rows = views({covered, invoiced, unknown_ref});
    EXPECT_EQ(rows[0].draft_invoice_ref, "rerud:zuruz/invoice/d1");
    EXPECT_EQ(rows[1].draft_invoice_ref, std::nullopt);
    EXPECT_EQ(rows[1].invoice_title, "RE-2026-7");
    EXPECT_EQ(rows[2].invoice_title, std::nullopt);
    // A folder without a graph: no drafts, no failure.
    EXPECT_TRUE(data::invoiced_entry_ids(dir_ / "missing").empty());
}

// Counts the opens of one file in a folder, as the kernel reports them.
class FileOpens {
public:
    FileOpens(const fs::path& folder, std::string name)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~FileOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    // The opens since the last call.
    int taken() {
        int opens = 0;
        alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return opens;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    std::string name_;
};

TEST_F(DataViews, AnInvoiceWithoutATitleIsAskedOfTheGraphOncePerList) {
    container_ = dir_ / "rerud";
    fs::create_directories(*container_);
    {
        auto invoices = rerud::graph::ProjectionStore::open(*container_, rerud::graph::SuiteApp::zuruz);
        ASSERT_TRUE(invoices) << invoices.error().to_string();
        ASSERT_TRUE(invoices->upsert_node_unguarded(rerud::graph::GraphNode(
            rerud::graph::Urn(rerud::graph::SuiteApp::zuruz, "invoice", "i7"), "RE-2026-7", rerud::graph::GraphTime{})));
    }
    // The entries of an invoice removed since, and one of an invoice still there.
    std::vector<core::TimeEntry> entries;
    for (int i = 0; i < 3; ++i) {
        core::TimeEntry e = entry("gone" + std::to_string(i), "c1", "p1", utc(2026, 3, 2, 9 + i), 30);
        e.kg_invoice_ref = "rerud:zuruz/invoice/removed";
        entries.push_back(e);
    }
    core::TimeEntry kept = entry("kept", "c1", "p1", utc(2026, 3, 2, 14), 30);
    kept.kg_invoice_ref = "rerud:zuruz/invoice/i7";
    entries.push_back(kept);

    FileOpens opens(*container_, "zuruz.projection.sqlite");
    if (!opens.watching()) GTEST_SKIP() << "inotify is not available";
    for (const char* list : {"first list", "second list"}) {
        const auto rows = views(entries);
        ASSERT_EQ(rows.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i].invoice_title, std::nullopt) << list << " " << rows[i].id;
        }
        EXPECT_EQ(rows[3].invoice_title, "RE-2026-7") << list;
        // One open reads the draft invoices; the missing title is asked once a list, the found
        // one only by the first.
        EXPECT_EQ(opens.taken(), std::string_view(list) == "first list" ? 3 : 2) << list;
    }
}

TEST_F(DataViews, SearchesGetAndRanges) {
    for (int i = 0; i < 250; ++i) {
        core::TimeEntry e = entry("s" + std::to_string(i), "c1", "p1", *utc(2026, 1, 1).plus(i * 3600), 30);
        e.entry_description = "Review " + std::to_string(i);
        save(e);
    }
    core::TimeEntry startless = entry("nostart", "c1", "p1", utc(2026, 3, 1), 30);
    startless.start_time.reset();
    save(startless);

    auto found = data::search_entry_views(sources(), "review", now_);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->entries.size(), 200u);
    EXPECT_TRUE(found->truncated);
    EXPECT_EQ(found->entries.front().id, "s249") << "newest first";

    auto one = data::entry_view_by_id(sources(), "S7", now_);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->id, "s7");
    auto none = data::entry_view_by_id(sources(), "nobody", now_);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    auto all = data::entries_in_range(store(), {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 250u) << "entries without a start are not listed";
    EXPECT_EQ(all->front().id, "s249");
    EXPECT_EQ(all->back().id, "s0");
    auto day = data::entries_in_range(store(), {utc(2026, 1, 2), utc(2026, 1, 2, 3)});
    ASSERT_TRUE(day);
    ASSERT_EQ(day->size(), 3u);
    EXPECT_EQ(day->front().id, "s26");
}

// Entries of one start (a meeting imported beside a manual entry) stand in the same order whether
// the entries page shows all time or a period: the last stored first, as in the whole list.
TEST_F(DataViews, EntriesOfOneStartComeInOneOrderInEveryPeriod) {
    for (const char* id : {"e1", "e2", "e3"}) save(entry(id, "c1", "p1", utc(2026, 3, 2, 9), 30));
    const std::vector<std::string> expected = {"e3", "e2", "e1"};
    for (const ipc::DateRange& range : {ipc::DateRange{}, ipc::DateRange{utc(2026, 3, 1), utc(2026, 4, 1)}}) {
        auto listed = data::entries_in_range(store(), range);
        ASSERT_TRUE(listed) << listed.error().text();
        std::vector<std::string> ids;
        for (const core::TimeEntry& e : *listed) ids.push_back(e.id);
        EXPECT_EQ(ids, expected) << (range.start ? "a month" : "all time");
    }
}

// A period holds the entries starting from its first instant up to, not at, its end; a side
// left open holds everything on that side; an entry without a start is in no period.
TEST(EntryRanges, APeriodHoldsItsStartButNotItsEnd) {
    const UtcDateTime from = utc(2026, 1, 5), to = utc(2026, 1, 12);
    struct Case {
        const char* name;
        ipc::DateRange range;
        std::optional<UtcDateTime> start;
        bool in;
    };
    const std::vector<Case> cases = {
        {"at the start", {from, to}, from, true},
        {"a second before the start", {from, to}, *from.plus(-1), false},
        {"a second before the end", {from, to}, *to.plus(-1), true},
        {"at the end", {from, to}, to, false},
        {"at the end of a range open before", {std::nullopt, to}, to, false},
        {"long before a range open before", {std::nullopt, to}, utc(2001, 1, 1), true},
        {"before a range open after", {from, std::nullopt}, *from.plus(-1), false},
        {"long after a range open after", {from, std::nullopt}, utc(2040, 1, 1), true},
        {"without a start", {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        core::TimeEntry e;
        e.id = c.name;
        e.start_time = c.start;
        EXPECT_EQ(starts_in_range(e, c.range), c.in) << c.name;
        std::vector<core::TimeEntry> kept = {e};
        keep_starting_in_range(kept, c.range);
        EXPECT_EQ(kept.size(), c.in ? 1u : 0u) << c.name;
    }
}

TEST_F(DataViews, TheDayTimelineIsOneLocalDayLabelledThroughTheCatalog) {
    const auto berlin = cal::LocalCalendar::for_zone("Europe/Berlin").value();
    const core::calc::CatalogIndex catalog(*store().list_clients(), *store().list_projects());
    save(entry("today", std::nullopt, "p1", utc(2026, 3, 2, 9), 45));
    ASSERT_TRUE(store().insert_activity_sample("org.editor", "Editor", std::nullopt, utc(2026, 3, 2, 12)));

    struct Case {
        std::int32_t offset;
        std::int32_t shown;
        bool today;
        UtcDateTime start;
    };
    for (const Case c : {Case{0, 0, true, utc(2026, 3, 1, 23)}, Case{3, 0, true, utc(2026, 3, 1, 23)},
                         Case{-1, -1, false, utc(2026, 2, 28, 23)},
                         Case{-40000, -36500, false, *utc(2026, 3, 1, 23).plus(-36500LL * 86400)}}) {
        auto day = data::day_timeline(store(), berlin, catalog, c.offset, now_, true);
        ASSERT_TRUE(day) << day.error().text();
        EXPECT_EQ(day->day_offset, c.shown) << c.offset;
        EXPECT_EQ(day->is_today, c.today) << c.offset;
        EXPECT_EQ(day->day_start, c.start) << c.offset;
        EXPECT_EQ(day->day_end, *c.start.plus(86400)) << c.offset;
        EXPECT_TRUE(day->capture_enabled);
    }
    auto today = data::day_timeline(store(), berlin, catalog, 0, now_, false);
    ASSERT_EQ(today->blocks.size(), 1u);
    const ipc::TimelineBlock& block = today->blocks[0];
    EXPECT_EQ(block.entry_id, "today");
    EXPECT_EQ(block.project_name, "Site");
    EXPECT_EQ(block.client_name, "Acme") << "the project's client";
    EXPECT_EQ(block.color, "#f00");
    EXPECT_EQ(block.description, "work today");
    EXPECT_EQ(today->tracked_seconds, 45 * 60);
    EXPECT_FALSE(today->capture_enabled);
    // The day's activity sample in the untracked time between two entries shows as a segment.
    save(entry("afternoon", std::nullopt, "p1", utc(2026, 3, 2, 14), 30));
    const auto with_gap = data::day_timeline(store(), berlin, catalog, 0, now_, false);
    ASSERT_TRUE(with_gap) << with_gap.error().text();
    ASSERT_EQ(with_gap->segments.size(), 1u);
    EXPECT_EQ(with_gap->segments[0].start, utc(2026, 3, 2, 12));
    EXPECT_EQ(with_gap->segments[0].top_apps, std::vector<std::string>{"Editor"});

    // A day runs from local midnight to the next one: 23 hours the day the clocks go forward, 25
    // the day they go back, whose repeated hour and last hour belong to it.
    auto spring = data::day_timeline(store(), berlin, catalog, -27, utc(2026, 3, 29, 18), false);
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->day_start, utc(2026, 3, 1, 23));
    EXPECT_EQ(spring->day_end, utc(2026, 3, 2, 23));
    spring = data::day_timeline(store(), berlin, catalog, 0, utc(2026, 3, 29, 18), false);
    EXPECT_EQ(spring->day_start, utc(2026, 3, 28, 23));
    EXPECT_EQ(spring->day_end, utc(2026, 3, 29, 22)) << "no hour of the next day";

    save(entry("late", std::nullopt, "p1", utc(2026, 10, 25, 22, 15), 30));  // 23:15 local, winter time
    auto autumn = data::day_timeline(store(), berlin, catalog, -1, utc(2026, 10, 26, 9), false);
    ASSERT_TRUE(autumn) << autumn.error().text();
    EXPECT_EQ(autumn->day_start, utc(2026, 10, 24, 22));
    EXPECT_EQ(autumn->day_end, utc(2026, 10, 25, 23));
    ASSERT_EQ(autumn->blocks.size(), 1u) << "the last hour of the day is part of it";
    EXPECT_EQ(autumn->blocks[0].entry_id, "late");
    EXPECT_EQ(autumn->tracked_seconds, 30 * 60);
    auto next = data::day_timeline(store(), berlin, catalog, 0, utc(2026, 10, 26, 9), false);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->day_start, utc(2026, 10, 25, 23));
    EXPECT_TRUE(next->blocks.empty());
}

// A crowded day read from the store: two thousand short entries of 0 s to 5 min, nested and
// overlapping, of a project, an archived one and none; one of 23 h 59 min; entries across both
// midnights; a timer running since yesterday and an entry after now (a clock set back).
TEST_F(DataViews, ACrowdedDayIsLaidOutWholeAndEachEntryOnce) {
    project("old", "c1", "Old", 0, false);
    const auto seconds = [&](const std::string& id, std::optional<std::string> project, UtcDateTime start,
                             std::int64_t length) {
        core::TimeEntry e = entry(id, "c1", std::move(project), start, 0);
        e.end_time = *start.plus(length);
        save(e);
    };
    const std::int64_t lengths[] = {0, 1, 20, 300};
    const std::optional<std::string> projects[] = {"p1", std::nullopt, "old"};
    for (int i = 0; i < 2000; ++i) {
        seconds("e" + std::to_string(i), projects[i % 3], *utc(2026, 3, 2, 6).plus(i * 15), lengths[i % 4]);
    }
    seconds("long", "p1", utc(2026, 3, 2, 0, 0, 30), (23 * 60 + 59) * 60);
    seconds("into", "p0", utc(2026, 3, 1, 22), 4 * 3600);
    seconds("out", "p0", utc(2026, 3, 2, 23), 2 * 3600);
    seconds("later", "p0", utc(2026, 3, 2, 20), 3600);
    core::TimeEntry timer = entry("timer", "c1", "p1", utc(2026, 3, 1, 20), 0);
    timer.end_time.reset();
    timer.is_running = true;
    save(timer);

    const core::calc::CatalogIndex catalog(*store().list_clients(), *store().list_projects());
    const auto laid_out = [&](std::int32_t offset, UtcDateTime now) {
        auto day = data::day_timeline(store(), cal::LocalCalendar::utc(), catalog, offset, now, true);
        EXPECT_TRUE(day) << day.error().text();
        return day ? *day : ipc::DayTimeline{};
    };
    const ipc::DayTimeline day = laid_out(0, now_);
    std::map<std::string, const ipc::TimelineBlock*> by_id;
    std::int64_t tracked = 0;
    std::int32_t highest = 0;
    for (const ipc::TimelineBlock& b : day.blocks) {
        EXPECT_TRUE(by_id.emplace(b.entry_id, &b).second) << b.entry_id << " shown twice";
        EXPECT_LT(b.start, b.end) << b.entry_id;
        EXPECT_LE(day.day_start, b.start) << b.entry_id;
        EXPECT_LE(b.end, day.day_end) << b.entry_id;
        EXPECT_LE(day.window.start, b.start) << b.entry_id;
        EXPECT_LE(b.end, day.window.end) << b.entry_id;
        if (!b.unassigned) tracked += b.end.unix_seconds() - b.start.unix_seconds();
        highest = std::max(highest, b.lane);
    }
    // Entries of no length are no blocks; every other one is there.
    EXPECT_EQ(day.blocks.size(), 1500u + 5u);
    EXPECT_EQ(by_id.count("e0"), 0u);
    EXPECT_EQ(by_id.count("e1"), 1u);
    EXPECT_EQ(day.tracked_seconds, tracked);
    EXPECT_EQ(day.lane_count, highest + 1);
    EXPECT_EQ(day.unassigned_count, 500);
    // No two blocks of one lane overlap.
    std::map<std::int32_t, std::vector<std::pair<UtcDateTime, UtcDateTime>>> lanes;
    for (const ipc::TimelineBlock& b : day.blocks) lanes[b.lane].emplace_back(b.start, b.end);
    for (auto& [lane, spans] : lanes) {
        std::sort(spans.begin(), spans.end());
        for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first) << "lane " << lane;
    }
    EXPECT_EQ(by_id.at("e2")->project_name, "Old") << "an archived project still names its entries";
    EXPECT_EQ(by_id.at("timer")->start, day.day_start);
    EXPECT_EQ(by_id.at("timer")->end, now_);
    EXPECT_TRUE(by_id.at("timer")->running);
    EXPECT_EQ(by_id.at("later")->start, utc(2026, 3, 2, 20)) << "an entry after now is shown";

    // The entries across midnight are split there: each part on its own day, together whole.
    const ipc::DayTimeline before = laid_out(-1, now_);
    const ipc::DayTimeline after = laid_out(0, utc(2026, 3, 3, 12));
    const auto part = [](const ipc::DayTimeline& d, const std::string& id) {
        for (const ipc::TimelineBlock& b : d.blocks) {
            if (b.entry_id == id) return b.end.unix_seconds() - b.start.unix_seconds();
        }
        return std::int64_t{0};
    };
    EXPECT_EQ(part(before, "into") + part(day, "into"), 4 * 3600);
    EXPECT_EQ(part(day, "out") + part(after, "out"), 2 * 3600);
    EXPECT_EQ(part(day, "into"), 2 * 3600);
    EXPECT_EQ(part(day, "out"), 3600);
}

// The day's entries taken from what the snapshot already holds answer what the store's overlap
// read answers, at its edges too; a held window that does not cover the day is not used.
TEST_F(DataViews, HeldEntriesOfADayAreTheOnesTheStoreWouldRead) {
    const UtcDateTime from = utc(2026, 3, 2);
    const UtcDateTime to = utc(2026, 3, 3);
    core::TimeEntry running = entry("running", std::nullopt, "p1", utc(2026, 3, 1, 22), 0);
    running.is_running = true;
    running.end_time.reset();
    core::TimeEntry open = entry("open", std::nullopt, "p1", utc(2026, 3, 1, 20), 0);
    open.end_time.reset();
    for (const core::TimeEntry& e :
         {entry("ends-at-midnight", std::nullopt, "p1", utc(2026, 3, 1, 23), 60),
          entry("across-midnight", std::nullopt, "p1", utc(2026, 3, 1, 23, 30), 60), running, open,
          entry("at-midnight", std::nullopt, "p1", from, 30), entry("empty-at-midnight", std::nullopt, "p1", from, 0),
          entry("evening", std::nullopt, "p1", utc(2026, 3, 2, 23), 30),
          entry("next-day", std::nullopt, "p1", to, 30)}) {
        save(e);
    }
    const auto ids = [](const std::vector<core::TimeEntry>& entries) {
        std::vector<std::string> out;
        for (const core::TimeEntry& e : entries) out.push_back(e.id);
        return out;
    };
    const auto earlier = store().list_entries_reaching_past(from);
    const auto inside = store().list_entries_between(from, to);
    ASSERT_TRUE(earlier && inside);
    const data::HeldDayEntries held{from, to, *earlier, *inside};
    const auto read = store().list_entries_overlapping(from, to, now_);
    ASSERT_TRUE(read);
    const auto answered = data::overlapping_from_held(held, from, to, now_);
    ASSERT_TRUE(answered);
    const std::vector<std::string> read_ids = ids(*read);
    EXPECT_EQ(ids(*answered), read_ids);
    for (const char* id : {"ends-at-midnight", "empty-at-midnight"}) {
        EXPECT_EQ(std::count(read_ids.begin(), read_ids.end(), id), 0) << id << " ends as the day begins";
    }

    const auto later_end = *to.plus(3600);
    EXPECT_FALSE(data::overlapping_from_held(held, from, later_end, now_)) << "the held window ends too early";
    EXPECT_FALSE(data::overlapping_from_held(held, *from.plus(3600), to, now_)) << "another start";
}

TEST_F(DataViews, MeetingProposalsWeighTheStoreOnlyForEntriesWithoutAProject) {
    core::TimeEntry earlier = entry("riri-1", "c1", "p1", utc(2026, 3, 2, 9), 30);
    earlier.entry_description = "Weekly planning";
    save(earlier);
    core::TimeEntry meeting = entry("riri-2", std::nullopt, std::nullopt, utc(2026, 3, 3, 9), 30);
    meeting.entry_description = "Weekly planning";
    const rerud::MeetingProposal by_title{"riri-2", "p1", rerud::ProposalSource::earlierTitle};

    const auto none = data::meeting_proposals(store(), std::nullopt, {});
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());
    const auto found = data::meeting_proposals(store(), std::nullopt, {meeting});
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, std::vector{by_title});

    // A day without unassigned entries reads nothing, so a store that cannot be read fails
    // only the day that has one.
    sql("ALTER TABLE time_entry RENAME TO time_entry_gone");
    EXPECT_TRUE(data::meeting_proposals(store(), std::nullopt, {}));
    EXPECT_FALSE(data::meeting_proposals(store(), std::nullopt, {meeting}));
    sql("ALTER TABLE time_entry_gone RENAME TO time_entry");
}

TEST_F(DataViews, StoreFailuresEndTheServices) {
    sql("ALTER TABLE client RENAME TO client_gone");
    EXPECT_FALSE(data::entry_views(sources(), {entry("x", "c1", "p1", utc(2026, 3, 2, 9), 30)}, now_));
    const core::TimeEntry unassigned = entry("u", std::nullopt, std::nullopt, utc(2026, 3, 2, 9), 30);
    EXPECT_FALSE(data::meeting_proposals(store(), std::nullopt, {unassigned}));
    sql("ALTER TABLE client_gone RENAME TO client; ALTER TABLE activity_sample RENAME TO activity_gone");
    const core::calc::CatalogIndex catalog;
    EXPECT_FALSE(data::day_timeline(store(), cal::LocalCalendar::utc(), catalog, 0, now_, true));
}

}  // namespace
}  // namespace rure::app::services
