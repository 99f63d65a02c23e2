// What sessions become: event lines appended between ticks of the runner (a drain, then the idle
// close), over a real store file, compared with the entries worked out by hand.
#include <gtest/gtest.h>

#include <rure/agents/runner.hpp>
#include <rure/storage/catalog_types.hpp>

#include "agents_test_support.hpp"

namespace rure::agents {
namespace {

using namespace testing;
using coordinator::Coordinator;

// 2025-03-05, the day after `at`.
UtcDateTime next_day(unsigned h, unsigned m) { return *UtcDateTime::from_ymd_hms(2025, 3, 5, h, m, 0); }

struct Line {
    const char* tool;
    const char* session;
    const char* cwd;
    const char* kind;
    UtcDateTime stamp;
    const char* file = nullptr;  // the session's own file when none is named
};

// One tick of the runner at `now`, after the lines were appended to their sessions' files.
// `restart` first replaces the coordinator and the watcher as a new program run would;
// `forget_offsets` also removes the offsets file, so every line is read again.
struct Step {
    UtcDateTime now;
    std::vector<Line> lines;
    bool restart = false;
    bool forget_offsets = false;
};

struct Expected {
    UtcDateTime start;
    std::optional<UtcDateTime> end;  // none: still running
    std::string project;
};

struct ResultCase {
    const char* name;
    std::int32_t idle_minutes;
    std::vector<Step> steps;
    std::vector<Expected> entries;
};

// A store with the projects Shop, Site and the archived Old, and the agent tracking over it.
class SessionWorld {
public:
    SessionWorld() : clock(std::make_shared<FakeClock>(at(9, 0))) {
        auto opened = storage::Store::open(dir / "data/rure.sqlite", nullptr);
        if (!opened) std::abort();
        host = std::make_shared<StoreHost>(opened->store, clock);
        storage::ClientInput acme;
        acme.name = "Acme";
        const auto client = host->store().create_client(acme, at(9, 0))->client.id;
        for (const char* name : {"Shop", "Site", "Old"}) {
            storage::ProjectInput input;
            input.name = name;
            project_names[host->store().create_project(client, input, at(9, 0))->project.id] = name;
        }
        // "Old" is archived: its folder maps to no active project.
        const auto projects = host->store().list_projects();
        for (const auto& project : *projects) {
            if (project.name != std::optional<std::string>("Old")) continue;
            core::Project archived = project;
            archived.is_active = false;
            EXPECT_TRUE(host->store().save_project(archived));
        }
    }

    fs::path events() const { return dir / "container/ai-sessions"; }
    void restart() {
        Coordinator c(host, events() / "_live", nullptr, clock);
        c.set_restore_folder(dir / "container/agent-sessions");
        cell = std::make_shared<coordinator::CoordinatorCell>(std::move(c));
        watcher = std::make_unique<watcher::Watcher>(events(), events() / ".offsets.json");
        cell->with_lock([](Coordinator& c) { c.restore(); });
    }
    void tick(UtcDateTime now) {
        clock->set(now);
        cell->with_lock([&](Coordinator& c) {
            if (runner::drain(c, *watcher)) c.close_idle_sessions(c.now(), host->settings.idle_minutes);
        });
    }
    // The steps, each a tick after its lines were appended, from a first program run on.
    void run(std::int32_t idle_minutes, const std::vector<Step>& steps) {
        host->settings.idle_minutes = {idle_minutes, idle_minutes, idle_minutes};
        restart();
        for (const Step& step : steps) {
            if (step.forget_offsets) fs::remove(events() / ".offsets.json");
            if (step.restart) restart();
            for (const Line& l : step.lines) {
                append_line(events() / (l.file ? std::string(l.file) : std::string(l.tool) + "-" + l.session + ".jsonl"),
                            event_line(l.tool, l.session, l.cwd, l.kind, l.stamp));
            }
            tick(step.now);
        }
    }
    std::vector<Expected> stored() {
        std::vector<Expected> out;
        const auto entries = host->store().list_entries();
        for (const auto& e : *entries) {
            out.push_back({*e.start_time, e.is_running ? std::nullopt : e.end_time,
                           e.project_id ? project_names[*e.project_id] : ""});
        }
        std::sort(out.begin(), out.end(), [](const Expected& a, const Expected& b) { return a.start < b.start; });
        return out;
    }

    TempDir dir;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<StoreHost> host;
    std::map<std::string, std::string> project_names;
    std::shared_ptr<coordinator::CoordinatorCell> cell;
    std::unique_ptr<watcher::Watcher> watcher;
};

std::string shown(const std::vector<Expected>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += core::time::format_rfc3339(e.start) + " .. " + (e.end ? core::time::format_rfc3339(*e.end) : "running") +
               " " + e.project + "\n";
    }
    return out;
}

TEST(SessionResultsTest, EntriesAreWhatTheSessionsAdd) {
    const char* shop = "/work/shop";
    const char* site = "/work/site";
    const UtcDateTime far_ahead = *UtcDateTime::from_ymd_hms(2099, 1, 1, 0, 0, 0);
    const ResultCase cases[] = {
        {"a session across midnight stays one entry",
         15,
         {{at(23, 50), {{"claude", "s", shop, "start", at(23, 50)}}},
          {next_day(0, 4), {{"claude", "s", shop, "activity", next_day(0, 4)}}},
          {next_day(0, 12), {{"claude", "s", shop, "end", next_day(0, 12)}}}},
         {{at(23, 50), next_day(0, 12), "Shop"}}},
        {"two agents on one project share the entry until the last one ends",
         15,
         {{at(10, 0), {{"claude", "a", shop, "start", at(10, 0)}}},
          {at(10, 2), {{"codex", "b", shop, "start", at(10, 2)}}},
          {at(10, 15), {{"claude", "a", shop, "activity", at(10, 12)}, {"codex", "b", shop, "activity", at(10, 15)}}},
          {at(10, 20), {{"claude", "a", shop, "end", at(10, 20)}}},
          {at(10, 28), {{"codex", "b", shop, "end", at(10, 28)}}}},
         {{at(10, 0), at(10, 28), "Shop"}}},
        {"two agents on two projects run two entries side by side",
         15,
         {{at(10, 0), {{"claude", "a", shop, "start", at(10, 0)}}},
          {at(10, 2), {{"codex", "b", site, "start", at(10, 2)}}},
          {at(10, 15), {{"claude", "a", shop, "activity", at(10, 12)}, {"codex", "b", site, "activity", at(10, 15)}}},
          {at(10, 20), {{"claude", "a", shop, "end", at(10, 20)}}},
          {at(10, 28), {{"codex", "b", site, "end", at(10, 28)}}}},
         {{at(10, 0), at(10, 20), "Shop"}, {at(10, 2), at(10, 28), "Site"}}},
        {"a session resumed after a long pause is cut at the idle limit and starts anew",
         5,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 3), {{"claude", "s", shop, "activity", at(10, 3)}}},
          {at(11, 0), {{"claude", "s", shop, "activity", at(11, 0)}}},
          {at(11, 4), {{"claude", "s", shop, "end", at(11, 4)}}}},
         {{at(10, 0), at(10, 8), "Shop"}, {at(11, 0), at(11, 4), "Shop"}}},
        {"a session that opens after another one of the project idled out gets its own entry",
         5,
         {{at(10, 0), {{"claude", "a", shop, "start", at(10, 0)}}},
          {at(10, 20), {{"claude", "b", shop, "start", at(10, 20)}}},
          {at(10, 25), {{"claude", "b", shop, "end", at(10, 25)}}}},
         {{at(10, 0), at(10, 5), "Shop"}, {at(10, 20), at(10, 25), "Shop"}}},
        {"a session whose first event is read late joins the entry its project ran at that event's time",
         15,
         {{at(10, 0), {{"claude", "a", shop, "start", at(10, 0)}}},
          {at(10, 20), {{"claude", "b", shop, "start", at(10, 10)}}},
          {at(10, 24), {{"claude", "b", shop, "end", at(10, 24)}}}},
         {{at(10, 0), at(10, 24), "Shop"}}},
        {"a silent session idles out at its last event plus the limit",
         5,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 4), {{"claude", "s", shop, "activity", at(10, 4)}}},
          {at(10, 9), {}},
          {at(10, 10), {}}},
         {{at(10, 0), at(10, 9), "Shop"}}},
        {"an event stamped earlier than the last one changes nothing",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", shop, "activity", at(9, 58)}}},
          {at(10, 10), {{"claude", "s", shop, "end", at(10, 10)}}}},
         {{at(10, 0), at(10, 10), "Shop"}}},
        {"an end stamped before the entry began stops the entry at its start",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 1), {{"claude", "s", shop, "end", at(9, 59)}}},
          {at(11, 0), {}}},
         {{at(10, 0), at(10, 0), "Shop"}}},
        {"a folder of an archived project starts nothing",
         15,
         {{at(10, 0), {{"claude", "s", "/work/old", "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", "/work/old", "activity", at(10, 5)}}},
          {at(10, 9), {{"claude", "s", "/work/old", "end", at(10, 9)}}}},
         {}},
        {"a restart in the middle neither loses nor doubles time",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", shop, "activity", at(10, 5)}}},
          {at(10, 6), {}, true},
          {at(10, 8), {{"claude", "s", shop, "activity", at(10, 8)}}},
          {at(10, 10), {{"claude", "s", shop, "end", at(10, 10)}}}},
         {{at(10, 0), at(10, 10), "Shop"}}},
        {"a restart after a long stop ends the session at its idle limit",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", shop, "activity", at(10, 5)}}},
          {at(11, 0), {}, true},
          {at(11, 0), {}}},
         {{at(10, 0), at(10, 20), "Shop"}}},
        {"lines read again after the offsets were lost change nothing",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", shop, "activity", at(10, 5)}}},
          {at(10, 6), {}, true, true},
          {at(10, 10), {{"claude", "s", shop, "end", at(10, 10)}}}},
         {{at(10, 0), at(10, 10), "Shop"}}},
        {"one session id under two tools is one session",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"codex", "s", shop, "activity", at(10, 5)}}},
          {at(10, 10), {{"claude", "s", shop, "end", at(10, 10)}}}},
         {{at(10, 0), at(10, 10), "Shop"}}},
        {"an event stamped far ahead counts from when it came, so its session still idles out",
         5,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 4), {{"claude", "s", shop, "activity", far_ahead}}},
          {at(10, 30), {}}},
         {{at(10, 0), at(10, 9), "Shop"}}},
        {"a far-ahead stamp read back after a restart counts no later than the restart",
         5,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 4), {{"claude", "s", shop, "activity", far_ahead}}},
          {at(10, 6), {}, true},  // the restore runs while the clock still says 10:04
          {at(10, 30), {}}},
         {{at(10, 0), at(10, 9), "Shop"}}},
        {"a session whose first event is stamped far ahead still idles out",
         5,
         {{at(10, 0), {{"claude", "s", shop, "start", far_ahead}}},
          {at(10, 30), {}}},
         {{at(10, 0), at(10, 5), "Shop"}}},
        {"a session that ended while the program was down stops at its end event",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", shop, "activity", at(10, 5)}}},
          {at(10, 30), {{"claude", "s", shop, "activity", at(10, 10)}, {"claude", "s", shop, "end", at(10, 20)}}, true}},
         {{at(10, 0), at(10, 20), "Shop"}}},
        {"a session killed while the program was down for a day stops at its last event plus the limit",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5), {{"claude", "s", shop, "activity", at(10, 5)}}},
          {next_day(9, 0), {{"claude", "s", shop, "activity", at(10, 10)}}, true},
          {next_day(9, 1), {}}},
         {{at(10, 0), at(10, 25), "Shop"}}},
        {"a copy of a session's lines in another file adds nothing",
         15,
         {{at(10, 0), {{"claude", "s", shop, "start", at(10, 0)}}},
          {at(10, 5),
           {{"claude", "s", shop, "activity", at(10, 5)},
            {"claude", "s", shop, "start", at(10, 0), "copy.jsonl"},
            {"claude", "s", shop, "activity", at(10, 5), "copy.jsonl"}}},
          {at(10, 10), {{"claude", "s", shop, "end", at(10, 10)}, {"claude", "s", shop, "end", at(10, 10), "copy.jsonl"}}},
          {at(10, 20), {}}},
         {{at(10, 0), at(10, 10), "Shop"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld fresh;
        fresh.run(c.idle_minutes, c.steps);
        EXPECT_EQ(shown(fresh.stored()), shown(c.entries));
    }
}

// A session with an event every four minutes from 10:00 to 10:40, its end at 10:40, and the
// given steps in between.
std::vector<Step> busy_session(const std::vector<Step>& between) {
    std::vector<Step> steps;
    for (unsigned m = 0; m < 40; m += 4) {
        for (const Step& extra : between) {
            if (extra.now < at(10, m)) continue;
            if (extra.now >= at(10, m + 4)) continue;
            steps.push_back(extra);
        }
        steps.push_back({at(10, m), {{"claude", "s", "/work/shop", m == 0 ? "start" : "activity", at(10, m)}}});
    }
    steps.push_back({at(10, 40), {{"claude", "s", "/work/shop", "end", at(10, 40)}}});
    return steps;
}

TEST(SessionResultsTest, TheReviewCountsTheActiveMinutesOfTheWholeSession) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::int64_t active;
    } cases[] = {
        {"a session the program watched throughout", busy_session({}), 40},
        {"a restart in the middle", busy_session({{at(10, 22), {}, true}}), 40},
        {"two restarts", busy_session({{at(10, 9), {}, true}, {at(10, 30), {}, true}}), 40},
        {"a restart that reads the lines again", busy_session({{at(10, 22), {}, true, true}}), 40},
        {"two sessions on one entry, the one that leaves first busy before the other",
         {{at(10, 0), {{"claude", "a", "/work/shop", "start", at(10, 0)}}},
          {at(10, 2), {{"claude", "b", "/work/shop", "start", at(10, 2)}}},
          {at(10, 4), {{"claude", "a", "/work/shop", "activity", at(10, 4)}}},
          {at(10, 8), {{"claude", "a", "/work/shop", "activity", at(10, 8)}}},
          {at(10, 12), {{"claude", "a", "/work/shop", "activity", at(10, 12)}, {"claude", "b", "/work/shop", "activity", at(10, 12)}}},
          {at(10, 16), {{"claude", "a", "/work/shop", "end", at(10, 16)}, {"claude", "b", "/work/shop", "activity", at(10, 16)}}},
          {at(10, 20), {{"claude", "b", "/work/shop", "activity", at(10, 20)}}},
          {at(10, 24), {{"claude", "b", "/work/shop", "activity", at(10, 24)}}},
          {at(10, 28), {{"claude", "b", "/work/shop", "activity", at(10, 28)}}},
          {at(10, 32), {{"claude", "b", "/work/shop", "activity", at(10, 32)}}},
          {at(10, 36), {{"claude", "b", "/work/shop", "activity", at(10, 36)}}},
          {at(10, 40), {{"claude", "b", "/work/shop", "end", at(10, 40)}}}},
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld fresh;
        fresh.run(15, c.steps);
        const auto reviews = fresh.host->reviews();
        ASSERT_EQ(reviews.size(), 1u);
        EXPECT_EQ(reviews[0].wallclock_minutes, 40);
        EXPECT_EQ(reviews[0].active_minutes, c.active);
    }
}

}  // namespace
}  // namespace rure::agents
