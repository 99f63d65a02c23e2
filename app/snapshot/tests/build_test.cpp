// The builder against a real store file: the snapshot's keys and pre-surface defaults, the
// figures recomputed by Python from the same file, the load error and the empty timeline,
// the caches, the prompts' figures, and the read-back of every built snapshot.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "rerud/base/log.hpp"
#include "rure/app/ipc/text_reader.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/app/snapshot/read_back.hpp"

namespace rure::app::snapshot::testing {
namespace {

using nlohmann::json;

// Python's json reading the text with every object as its list of pairs: the keys in the
// order they were written, at the top level and inside `shell`.
std::string python_key_order(const std::string& text, const fs::path& dir) {
    const fs::path file = dir / "snapshot.json";
    std::ofstream(file) << text;
    const std::string script =
        "import json,sys\n"
        "pairs = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
        "print(','.join(k for k, _ in pairs))\n"
        "print(','.join(k for k, _ in dict(pairs)['shell']))\n";
    return run("python3 -c " + shell_quote(script) + " " + shell_quote(file.string()) + " 2>&1");
}

class BuildTest : public StoreFixture {
protected:
    // Two clients in different currencies, three projects, entries today and yesterday
    // (Berlin), a running timer and three entries without project.
    void fill() {
        client("c1", "Acme", ", hourly_rate, currency_code", ", 80, 'EUR'");
        client("c2", "beta", ", hourly_rate, currency_code, color", ", 50, 'USD', '#112233'");
        client("c3", "Gamma", ", is_active", ", 0");
        client("c4", "delta");
        project("p1", "c1", "Design");
        project("p2", "c1", "build", ", hourly_rate, rounding_increment_minutes, rounding_mode", ", 100, 30, 'up'");
        project("p3", "c2", "Support");
        entry("e1", "p1", "2026-03-04 08:00:00.000", "2026-03-04 09:30:00.000", 90);
        entry("e2", "p2", "2026-03-03 23:30:00.000", "2026-03-04 00:15:00.000", 45);
        entry("e3", "p2", "2026-03-03 22:30:00.000", "2026-03-03 22:50:00.000", 20);
        entry("e4", "p3", "2026-03-04 10:00:00.000", "2026-03-04 11:00:00.000", 60);
        entry("e5", "p3", "2026-03-02 10:00:00.000", "2026-03-02 10:30:00.000", 30);
        entry("riri-5e0c1c9a-1111-4222-8333-944455556666", "", "2026-03-04 12:00:00.000",
              "2026-03-04 12:30:00.000", 30, ", is_manual", ", 1");
        entry("0b8f7c52-3b2a-4c1d-9e8f-7a6b5c4d3e2f", "", "2026-03-04 06:00:00.000", "2026-03-04 06:15:00.000", 15,
              ", is_manual, client_id", ", 1, 'c4'");
        entry("legacy-42", "", "2026-03-01 09:00:00.000", "2026-03-01 09:10:00.000", 10, ", is_manual", ", 1");
        running("r1", "p1", "2026-03-04 13:00:00.000");
        // Entries carry their project's client, as the app writes them.
        sql("UPDATE time_entry SET client_id = (SELECT client_id FROM project WHERE project.id = "
            "time_entry.project_id) WHERE project_id IS NOT NULL;");
    }

    static const ipc::PanelClient& row(const ipc::AppSnapshot& snap, std::string_view id) {
        for (const ipc::PanelClient& c : snap.panel.clients) {
            if (c.id == id) return c;
        }
        throw std::runtime_error("no row");
    }
};

TEST_F(BuildTest, WritesEveryKeyInOrderWithThePreSurfaceDefaults) {
    const ipc::AppSnapshot snap = build_now(7, 3);
    const std::string text = ipc::to_json_text(snap);
    EXPECT_EQ(python_key_order(text, dir_),
              "revision,dataRevision,now,appVersion,appBuild,settings,currencyCode,timers,today,panel,timeline,"
              "suggestion,chips,untracked,unassigned,onboarding,nudge,recovery,idleRecovery,lastError,status,shell,"
              "backup,recentProjectIds,internalHintDismissed,suite\n"
              "os,session,panelMode,trayAvailable,showTrayHint,hotkey,appLearningAvailable,nudgeSurface,"
              "autostartActive,toggleCommand,dataDir,logDir,locale,firstWeekday,hourCycle,composited,miniTimer,"
              "updateChannel,canCheckForUpdates,updateAvailable,updateNotes,storeBuild,zoneOffsets\n");
    const json j = json::parse(text);
    EXPECT_EQ(j["revision"], 7);
    EXPECT_EQ(j["dataRevision"], 3);
    EXPECT_EQ(j["appVersion"], "0.19.4");
    EXPECT_EQ(j["appBuild"], "\u2014");
    EXPECT_EQ(j["timers"], json::array());
    EXPECT_TRUE(j["suggestion"].is_null());
    EXPECT_TRUE(j["nudge"].is_null());
    const json& shell = j["shell"];
    EXPECT_EQ(shell["os"], "linux");
    EXPECT_EQ(shell["panelMode"], "popover");
    EXPECT_EQ(shell["toggleCommand"], "rure --toggle");
    EXPECT_EQ(shell["nudgeSurface"], "window");
    EXPECT_TRUE(shell["composited"].is_null());
    EXPECT_EQ(shell["hotkey"], json::parse(R"({"accelerator":"Ctrl+Super+T","defaultAccelerator":"Ctrl+Super+T",)"
                                           R"("status":"disabled","message":null,"trigger":null,"configurable":false})"));
    EXPECT_EQ(shell["miniTimer"], json::parse(R"({"availability":"noDisplay","backend":"none",)"
                                              R"("canHideFromCapture":false,"visible":false})"));
    EXPECT_EQ(shell["logDir"], (dir_ / "logs").string());
    EXPECT_EQ(shell["updateChannel"], "none");
    EXPECT_FALSE(shell["canCheckForUpdates"]);
    EXPECT_EQ(j["panel"]["period"], "thisMonth");
    EXPECT_FALSE(j["panel"]["visible"]);
    EXPECT_EQ(j["onboarding"]["phase"], "setup");
    EXPECT_EQ(j["status"]["iconState"], "idle");
}

TEST_F(BuildTest, FiguresMatchPythonOverTheSameStoreFile) {
    fill();
    const ipc::AppSnapshot snap = build_now();
    // Today in Berlin, the unassigned rows, the client order and the month's client minutes,
    // recomputed from the file with sqlite3 and zoneinfo.
    const std::string script = R"PY(
import json, sqlite3, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
tz = ZoneInfo("Europe/Berlin")
now = datetime(2026, 3, 4, 14, 30, tzinfo=timezone.utc)
local = now.astimezone(tz)
day0 = datetime(local.year, local.month, local.day, tzinfo=tz).astimezone(timezone.utc)
day1 = (datetime(local.year, local.month, local.day, tzinfo=tz) + timedelta(days=1)).astimezone(timezone.utc)
month0 = datetime(local.year, local.month, 1, tzinfo=tz).astimezone(timezone.utc)
month1 = datetime(local.year + (local.month == 12), local.month % 12 + 1, 1, tzinfo=tz).astimezone(timezone.utc)
con = sqlite3.connect(sys.argv[1])
def t(s): return datetime.strptime(s, "%Y-%m-%d %H:%M:%S.%f").replace(tzinfo=timezone.utc)
rows = con.execute("SELECT e.id, e.project_id, e.start_time, e.duration, e.is_running, e.is_manual, p.client_id, e.client_id FROM time_entry e LEFT JOIN project p ON p.id = e.project_id").fetchall()
today = sum(d for (i, p, s, d, r, m, pc, ec) in rows if p and not r and s and day0 <= t(s) < day1)
un = sorted([(t(s), i) for (i, p, s, d, r, m, pc, ec) in rows if p is None], reverse=True)
def origin(i, p, m):
    if i.startswith("riri-") and len(i) > 5: return "riri"
    if p or not m: return "manual" if m else "timer"
    import uuid
    try: uuid.UUID(i); return "backfill"
    except ValueError: return "import"
orig = {i: origin(i, p, m) for (i, p, s, d, r, m, pc, ec) in rows}
clients = con.execute("SELECT id, name FROM client WHERE is_active = 1").fetchall()
act = {}
for (i, p, s, d, r, m, pc, ec) in rows:
    c = pc or ec
    if c and s and month0 <= t(s) < month1: act[c] = max(act.get(c, t(s)), t(s))
last_running = max(((t(s), pc or ec) for (i, p, s, d, r, m, pc, ec) in rows if r and s), default=None)
if last_running: act[last_running[1]] = now
order = sorted(clients, key=lambda c: c[1].lower())
order = sorted(order, key=lambda c: (c[0] not in act, -(act[c[0]].timestamp()) if c[0] in act else 0))
minutes = {c: sum(d for (i, p, s, d, r, m, pc, ec) in rows if pc == c and not r and s and month0 <= t(s) < month1) for (c, n) in clients}
print(json.dumps({"today": today, "unassigned": [[i, orig[i]] for (_, i) in un], "order": [c for (c, n) in order],
                  "minutes": minutes}))
)PY";
    const json oracle = json::parse(run("python3 -c " + shell_quote(script) + " " + shell_quote(db_.string())));

    EXPECT_EQ(snap.today.base_minutes, oracle["today"].get<std::int64_t>());
    ASSERT_EQ(snap.unassigned.size(), oracle["unassigned"].size());
    for (std::size_t i = 0; i < snap.unassigned.size(); ++i) {
        EXPECT_EQ(snap.unassigned[i].id, oracle["unassigned"][i][0]);
        EXPECT_EQ(core::record::name_of(snap.unassigned[i].origin), oracle["unassigned"][i][1]);
    }
    ASSERT_EQ(snap.panel.clients.size(), oracle["order"].size());
    for (std::size_t i = 0; i < snap.panel.clients.size(); ++i) {
        const std::string& id = snap.panel.clients[i].id;
        EXPECT_EQ(id, oracle["order"][i]);
        EXPECT_EQ(snap.panel.clients[i].totals.base_minutes, oracle["minutes"][id].get<std::int64_t>()) << id;
    }
    EXPECT_EQ(snap.unassigned.front().riri_meeting_uuid, "5e0c1c9a-1111-4222-8333-944455556666");
    EXPECT_EQ(snap.unassigned[1].client_id, "c4");
    EXPECT_EQ(snap.panel.default_expanded_client_ids, (std::vector<std::string>{"c1", "c2"}));
}

TEST_F(BuildTest, TimersTotalsAndRowsFollowTheCatalog) {
    fill();
    sources_->agent_ids = {"r1"};
    const ipc::AppSnapshot snap = build_now();
    ASSERT_EQ(snap.timers.size(), 1u);
    const ipc::RunningTimer& t = snap.timers.front();
    EXPECT_EQ(t.project_name, "Design");
    EXPECT_EQ(t.client_id, "c1");
    EXPECT_TRUE(t.is_agent_session);
    ASSERT_EQ(snap.today.running.size(), 1u);
    EXPECT_EQ(snap.today.running.front().hourly_rate, 80.0);
    EXPECT_EQ(snap.status.icon_state, ipc::TrayIconState::running);
    // The USD entry adds its minutes to the EUR totals, never its money.
    EXPECT_EQ(snap.today.base_minutes, 90 + 45 + 60);
    EXPECT_DOUBLE_EQ(snap.today.base_earnings, 90.0 / 60.0 * 80.0 + 60.0 / 60.0 * 100.0);
    const ipc::PanelClient& beta = snap.panel.clients[1];
    EXPECT_EQ(beta.currency_code, "USD");
    EXPECT_DOUBLE_EQ(beta.totals.base_earnings, 90.0 / 60.0 * 50.0);
    const ipc::PanelClient& acme = snap.panel.clients[0];
    ASSERT_EQ(acme.projects.size(), 2u);
    EXPECT_EQ(acme.projects[0].name, "build");  // by name, case ignored
    EXPECT_EQ(acme.projects[1].running_entry_ids, (std::vector<std::string>{"r1"}));
    EXPECT_TRUE(acme.has_running_timer);
    EXPECT_FALSE(snap.untracked.has_value());
}

// Two timers: the one started first is listed first whatever order they were written in, and
// only the one started last leads the panel and is kept out of the suggestions.
TEST_F(BuildTest, TheTimerStartedLastLeadsThePanelAndIsNotSuggested) {
    fill();
    // Written after r1 but started before it, without a client of its own: its project names one.
    sql("INSERT INTO time_entry (id, project_id, start_time, is_running) "
        "VALUES ('r2', 'p3', '2026-03-04 12:00:00.000', 1);");
    // A running entry without a start comes after every timer.
    sql("INSERT INTO time_entry (id, project_id, client_id, is_running, duration) VALUES ('r0', 'p1', 'c1', 1, 5);");
    // beta's latest entry starts after the last timer did.
    entry("late", "p3", "2026-03-04 13:30:00.000", "2026-03-04 13:45:00.000", 15, ", client_id", ", 'c2'");
    sources_->state_copy.runtime.recent_project_ids = {"p1", "p3", "p2"};
    const ipc::AppSnapshot snap = build_now();
    ASSERT_EQ(snap.timers.size(), 2u);
    EXPECT_EQ(snap.timers[0].entry_id, "r2");
    EXPECT_EQ(snap.timers[1].entry_id, "r1");
    EXPECT_EQ(snap.timers[0].client_id, "c2");
    EXPECT_EQ(snap.timers[0].client_name, "beta");
    EXPECT_EQ(snap.timers[0].client_color, "#112233");
    EXPECT_EQ(snap.status.icon_state, ipc::TrayIconState::multi);
    ASSERT_GE(snap.panel.clients.size(), 2u);
    EXPECT_EQ(snap.panel.clients[0].id, "c1") << "the client of the timer started last comes first";
    EXPECT_EQ(snap.panel.clients[1].id, "c2");
    EXPECT_EQ(row(snap, "c1").projects[1].running_entry_ids, (std::vector<std::string>{"r1", "r0"}));
    ASSERT_TRUE(snap.suggestion.has_value());
    EXPECT_EQ(snap.suggestion->project_id, "p3") << "only the project of the timer started last is left out";
    ASSERT_EQ(snap.chips.size(), 1u);
    EXPECT_EQ(snap.chips[0].project_id, "p2");
}

// Three timers, two of them on one project: each runs once in today's total, the panel's, its
// client's and its project's, and nowhere else.
TEST_F(BuildTest, EachOfSeveralTimersCountsOnceInEveryTotalItBelongsTo) {
    fill();
    running("r2", "p3", "2026-03-04 12:00:00.000");
    running("r3", "p1", "2026-03-04 13:30:00.000");
    sql("UPDATE time_entry SET client_id = (SELECT client_id FROM project WHERE project.id = "
        "time_entry.project_id) WHERE is_running = 1;");
    const ipc::AppSnapshot snap = build_now();
    using Ids = std::vector<std::string>;
    // A total's running parts by entry id, in id order.
    const auto sorted = [](const ipc::LiveTotal& total) {
        Ids out;
        for (const ipc::RunningPart& part : total.running) out.push_back(part.entry_id);
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(snap.timers.size(), 3u);
    EXPECT_EQ(snap.timers[0].entry_id, "r2");
    EXPECT_EQ(snap.timers[1].entry_id, "r1");
    EXPECT_EQ(snap.timers[2].entry_id, "r3");
    EXPECT_EQ(sorted(snap.today), (Ids{"r1", "r2", "r3"}));
    EXPECT_EQ(sorted(snap.panel.totals), (Ids{"r1", "r2", "r3"}));
    const ipc::PanelClient& acme = row(snap, "c1");
    EXPECT_EQ(sorted(acme.totals), (Ids{"r1", "r3"}));
    ASSERT_EQ(acme.projects.size(), 2u);
    EXPECT_EQ(sorted(acme.projects[0].totals), Ids{});
    EXPECT_EQ(sorted(acme.projects[1].totals), (Ids{"r1", "r3"}));
    EXPECT_EQ(acme.projects[1].running_entry_ids, (Ids{"r1", "r3"}));
    const ipc::PanelClient& beta = row(snap, "c2");
    EXPECT_EQ(sorted(beta.totals), (Ids{"r2"}));
    ASSERT_EQ(beta.projects.size(), 1u);
    EXPECT_EQ(sorted(beta.projects[0].totals), (Ids{"r2"}));
    EXPECT_EQ(beta.projects[0].running_entry_ids, (Ids{"r2"}));
    EXPECT_EQ(snap.status.icon_state, ipc::TrayIconState::multi);
    EXPECT_EQ(snap.status.title, "02:30") << "the time since the earliest start";
}

// The idle tray states today's minutes: every entry begun today, those without a project too,
// and none begun tomorrow.
TEST_F(BuildTest, TheIdleStatusCountsEveryEntryOfToday) {
    fill();
    sql("DELETE FROM time_entry WHERE id = 'r1';");
    entry("tomorrow", "p1", "2026-03-05 08:00:00.000", "2026-03-05 09:00:00.000", 60);
    const ipc::AppSnapshot snap = build_now();
    EXPECT_EQ(snap.status, status_item({}, 90 + 45 + 60 + 30 + 15, sources_->clock, {}, english_texts()));
}

// Timers of one start (resumed together, started by two links in one instant) are listed in the
// order they were started, each snapshot alike: the one started last is listed last and its
// client leads the panel.
TEST_F(BuildTest, TimersOfOneStartAreListedInTheOrderTheyWereStarted) {
    fill();
    running("r2", "p3", "2026-03-04 13:00:00.000");
    sql("UPDATE time_entry SET client_id = 'c2' WHERE id = 'r2';");
    for (int i = 0; i < 2; ++i) {
        const ipc::AppSnapshot snap = build_now();
        ASSERT_EQ(snap.timers.size(), 2u);
        EXPECT_EQ(snap.timers[0].entry_id, "r1");
        EXPECT_EQ(snap.timers[1].entry_id, "r2");
        ASSERT_FALSE(snap.panel.clients.empty());
        EXPECT_EQ(snap.panel.clients[0].id, "c2") << "the client of the timer started last comes first";
    }
}

TEST_F(BuildTest, AnInvoicedEntryKeepsItsClientsCurrencyWhenItsProjectMoves) {
    fill();
    // Today's Support hour was invoiced at beta's 50 USD; then Support moved to Acme (EUR),
    // taking along only the entry that was not invoiced.
    sql("UPDATE time_entry SET kg_invoice_ref = 'INV-7', frozen_earnings = 50 WHERE id = 'e4';");
    storage::ProjectInput support;
    support.name = "Support";
    ASSERT_TRUE(store_->update_project("p3", "c1", support, at(2026, 3, 4, 14)));
    ASSERT_EQ(sql("SELECT id, client_id FROM time_entry WHERE project_id = 'p3' ORDER BY id;"), "e4|c2\ne5|c1\n");

    const ipc::AppSnapshot snap = build_now();
    // The 50 USD are in no EUR total; the hour still counts.
    EXPECT_EQ(snap.today.base_minutes, 90 + 45 + 60);
    EXPECT_DOUBLE_EQ(snap.today.base_earnings, 90.0 / 60.0 * 80.0 + 60.0 / 60.0 * 100.0);
    const ipc::PanelClient& acme = row(snap, "c1");
    EXPECT_EQ(acme.currency_code, "EUR");
    EXPECT_EQ(acme.totals.base_minutes, 90 + 45 + 20 + 60 + 30);
    EXPECT_DOUBLE_EQ(acme.totals.base_earnings, 120.0 + 100.0 + 50.0 + 30.0 / 60.0 * 80.0);
    ASSERT_EQ(acme.projects.size(), 3u);
    EXPECT_EQ(acme.projects[2].name, "Support");
    EXPECT_DOUBLE_EQ(acme.projects[2].totals.base_earnings, 30.0 / 60.0 * 80.0);
    EXPECT_DOUBLE_EQ(snap.panel.totals.base_earnings, acme.totals.base_earnings);
}

// Clients with the same latest start by name, ignoring case; clients without entries in the
// period after all others, however their names sort.
TEST_F(BuildTest, ClientsTiedOrWithoutEntriesAreOrderedByName) {
    client("c1", "Beta");
    client("c2", "acme");
    client("c3", "Aardvark");
    project("p1", "c1", "One");
    project("p2", "c2", "Two");
    entry("e1", "p1", "2026-03-04 08:00:00.000", "2026-03-04 09:00:00.000", 60, ", client_id", ", 'c1'");
    entry("e2", "p2", "2026-03-04 08:00:00.000", "2026-03-04 08:30:00.000", 30, ", client_id", ", 'c2'");
    const ipc::AppSnapshot snap = build_now();
    std::vector<std::string> order;
    for (const ipc::PanelClient& c : snap.panel.clients) order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"acme", "Beta", "Aardvark"}));
    EXPECT_EQ(snap.panel.clients[2].totals.base_minutes, 0);
}

// An archived project gets no row, while its entries still count for its client; a client
// without a currency of its own counts in the default one.
TEST_F(BuildTest, AnArchivedProjectHasNoRowButCountsForItsClient) {
    client("c1", "Acme", ", currency_code", ", ''");
    project("p1", "c1", "Design");
    project("old", "c1", "Archived", ", is_active", ", 0");
    client("c2", "Beta");
    project("p2", "c2", "Support");
    entry("e1", "p1", "2026-03-02 08:00:00.000", "2026-03-02 09:00:00.000", 60, ", client_id", ", 'c1'");
    entry("e2", "old", "2026-03-04 10:00:00.000", "2026-03-04 10:30:00.000", 30, ", client_id", ", 'c1'");
    entry("e3", "p2", "2026-03-03 08:00:00.000", "2026-03-03 08:15:00.000", 15, ", client_id", ", 'c2'");
    const ipc::AppSnapshot snap = build_now();
    ASSERT_EQ(snap.panel.clients.size(), 2u);
    const ipc::PanelClient& acme = snap.panel.clients[0];
    EXPECT_EQ(acme.id, "c1") << "the archived project's entry is the latest";
    EXPECT_EQ(acme.currency_code, "EUR");
    EXPECT_EQ(acme.totals.currency_code, "EUR");
    EXPECT_EQ(acme.totals.base_minutes, 90);
    ASSERT_EQ(acme.projects.size(), 1u);
    EXPECT_EQ(acme.projects[0].id, "p1");
}

TEST_F(BuildTest, UnreadableClientsShowTheLoadErrorAndStillTheTimers) {
    fill();
    sql("ALTER TABLE client RENAME TO client_gone;");
    rerud::base::log::Capture log;
    const ipc::AppSnapshot snap = build_now();
    EXPECT_EQ(snap.panel.clients_error, "Couldn't load data.");
    EXPECT_FALSE(snap.last_error.has_value()) << "the load error is the panel's, not a timer failure";
    EXPECT_TRUE(snap.panel.clients.empty());
    ASSERT_EQ(snap.timers.size(), 1u);
    EXPECT_EQ(snap.timers.front().project_name, "Design");
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.find("snapshot: ") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(BuildTest, LastErrorIsTheStatesErrorAlone) {
    sources_->state_copy.last_error = "Timer failed";
    sql("ALTER TABLE client RENAME TO client_gone;");
    EXPECT_EQ(build_now(1, 1).last_error, "Timer failed");
    sources_->state_copy.last_error.reset();  // cleared by the panel: stays cleared while the read fails
    EXPECT_FALSE(build_now(2, 2).last_error.has_value());
}

TEST_F(BuildTest, UnreadableUnassignedRowsShowTheLoadErrorAndStillThePanel) {
    fill();
    sql("ALTER TABLE ignored_entry RENAME TO ignored_gone;");
    rerud::base::log::Capture log;
    const ipc::AppSnapshot snap = build_now(1, 1);
    EXPECT_TRUE(snap.unassigned.empty());
    EXPECT_EQ(snap.panel.clients_error, "Couldn't load data.");
    EXPECT_FALSE(snap.last_error.has_value()) << "the load error is the panel's, not a timer failure";
    EXPECT_FALSE(snap.panel.clients.empty());
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.find("snapshot: ") != std::string::npos;
    EXPECT_TRUE(logged);
    sql("ALTER TABLE ignored_gone RENAME TO ignored_entry;");
    const ipc::AppSnapshot again = build_now(2, 1);
    EXPECT_EQ(again.unassigned.size(), 3u) << "read again by the next build";
    EXPECT_FALSE(again.panel.clients_error.has_value());
}

// The running timers are read by every build, also one that takes the panel from its cache: a
// failed read there shows the load error beside the kept panel, as it does beside a new one.
TEST_F(BuildTest, UnreadableTimersShowTheLoadErrorBesideTheKeptPanel) {
    fill();
    sources_->timeline = ipc::DayTimeline{};
    const ipc::AppSnapshot first = build_now(1, 1);
    ASSERT_EQ(first.timers.size(), 1u);
    ASSERT_FALSE(first.panel.clients_error.has_value());
    sql("ALTER TABLE time_entry RENAME TO time_entry_gone;");
    rerud::base::log::Capture log;
    const ipc::AppSnapshot unread = build_now(2, 1);
    EXPECT_TRUE(unread.timers.empty());
    EXPECT_EQ(unread.panel.clients, first.panel.clients) << "same data revision: the kept panel";
    EXPECT_EQ(unread.panel.clients_error, "Couldn't load data.");
    const std::string text = build_text(*sources_, caches_, 3, 1);
    EXPECT_EQ(json::parse(text)["panel"]["clientsError"], "Couldn't load data.");
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.find("snapshot: ") != std::string::npos;
    EXPECT_TRUE(logged);
    sql("ALTER TABLE time_entry_gone RENAME TO time_entry;");
    const ipc::AppSnapshot again = build_now(4, 1);
    EXPECT_EQ(again.timers.size(), 1u);
    EXPECT_FALSE(again.panel.clients_error.has_value());
}

TEST_F(BuildTest, WithoutTimelineServiceTheTimelineIsEmptyAtTheEpoch) {
    rerud::base::log::Capture log;
    const ipc::AppSnapshot snap = build_now();
    const json j = json::parse(ipc::to_json_text(snap.timeline));
    EXPECT_EQ(j["dayStart"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(j["window"]["end"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(j["laneCount"], 0);
    bool logged = false;
    for (const std::string& line : log.lines()) {
        logged = logged || line.find("snapshot timeline: no day-timeline service") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// A timeline that could not be read shows empty in that build alone: the next one, after a
// change of settings that leaves the data as it was, reads it again.
TEST_F(BuildTest, AFailedTimelineIsReadAgainByTheNextBuild) {
    fill();
    sources_->timeline = rerud::base::unexpected(std::string("database is locked"));
    EXPECT_EQ(build_now(1, 1).timeline.lane_count, 0);
    sources_->timeline.reset();
    sources_->timeline_service = true;
    sources_->state_copy.settings.tray_label = core::settings::TrayLabelMode::timeOnly;
    const std::string kept = build_text(*sources_, caches_, 2, 2);
    BuilderCaches fresh;
    EXPECT_TRUE(same_text(ipc::to_json_text(build(*sources_, fresh, 2, 2)), kept));
}

TEST_F(BuildTest, ThePanelCacheHoldsWhileDataPeriodAndDayStay) {
    fill();
    ipc::DayTimeline day;
    day.day_offset = 0;
    day.lane_count = 3;
    sources_->timeline = day;
    const ipc::AppSnapshot first = build_now(1, 5);
    sql("DELETE FROM time_entry WHERE id = 'e1';");
    EXPECT_EQ(build_now(2, 5).panel.clients, first.panel.clients) << "same data revision: cached";
    EXPECT_NE(build_now(3, 6).panel.clients, first.panel.clients) << "new data revision";
    const ipc::AppSnapshot before = build_now(4, 6);
    sql("DELETE FROM time_entry WHERE id = 'e2';");
    sources_->clock = at(2026, 3, 5, 9, 0);  // the next day, same month and revision
    EXPECT_NE(build_now(5, 6).panel.clients, before.panel.clients);
    sources_->surface_facts = SurfaceFacts{};
    sources_->surface_facts->period = PeriodSelection{ipc::Period::custom, core::time::Date{2026, 3, 2}, std::nullopt};
    const ipc::AppSnapshot custom = build_now(6, 6);
    EXPECT_EQ(custom.panel.range.start, at(2026, 3, 1, 23));
    EXPECT_EQ(custom.panel.range.end, at(2026, 3, 2, 23));
    EXPECT_EQ(row(custom, "c2").totals.base_minutes, 30) << "only 2 March";
    EXPECT_EQ(row(custom, "c1").totals.base_minutes, 0);
    EXPECT_EQ(custom.timeline.lane_count, 3);
}

TEST_F(BuildTest, CatalogAndUnassignedRowsAreReadAgainOnlyForANewDataRevision) {
    fill();
    const ipc::AppSnapshot first = build_now(1, 1);
    entry("late", "", "2026-03-04 13:30:00.000", "2026-03-04 13:40:00.000", 10);
    sql("UPDATE project SET name = 'Renamed' WHERE id = 'p1';");
    const ipc::AppSnapshot same = build_now(2, 1);
    EXPECT_EQ(same.unassigned, first.unassigned);
    EXPECT_EQ(same.timers.front().project_name, "Design");
    const ipc::AppSnapshot next = build_now(3, 2);
    EXPECT_EQ(next.unassigned.size(), first.unassigned.size() + 1);
    EXPECT_EQ(next.timers.front().project_name, "Renamed");
}

// The start the panel offers for the untracked stretch is the one a start backdated to it takes:
// the latest end of today's entries begun by now, an end still to come included (the stretch
// then begins now), never an entry that begins later today.
TEST_F(BuildTest, TheOfferedBackdatedStartIsTheOneABackdatedStartTakes) {
    const UtcDateTime now = sources_->clock;  // 14:30
    sources_->state_copy.working_since = at(2026, 3, 4, 9, 0);
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        UtcDateTime offered;
    } cases[] = {
        {"an entry ended before now", "2026-03-04 10:00:00.000", "2026-03-04 11:00:00.000", at(2026, 3, 4, 11, 0)},
        {"an entry ending after now", "2026-03-04 10:00:00.000", "2026-03-04 15:00:00.000", now},
        {"an entry later today", "2026-03-04 15:00:00.000", "2026-03-04 16:00:00.000", at(2026, 3, 4, 9, 0)},
    };
    std::uint64_t revision = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM time_entry;");
        entry("e", "", c.start, c.end, 60);
        ++revision;
        const ipc::AppSnapshot snap = build_now(revision, revision);
        ASSERT_TRUE(snap.untracked.has_value());
        EXPECT_EQ(snap.untracked->backdated_start, c.offered);
    }
}

TEST_F(BuildTest, TheUntrackedStretchShowsOnlyWhileNoTimerRuns) {
    const UtcDateTime now = sources_->clock;  // 14:30
    struct Case {
        const char* name;
        UtcDateTime working_since;
        bool timer_runs;
        std::optional<ipc::UntrackedPhase> untracked;
    } cases[] = {
        {"working since 13:00", at(2026, 3, 4, 13, 0), false,
         ipc::UntrackedPhase{at(2026, 3, 4, 13, 0), at(2026, 3, 4, 13, 0), 90}},
        {"working since a moment to come", *now.plus(5 * 60), false, ipc::UntrackedPhase{*now.plus(5 * 60), now, 0}},
        {"a timer runs", at(2026, 3, 4, 13, 0), true, std::nullopt},
    };
    std::uint64_t revision = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM time_entry;");
        if (c.timer_runs) running("r", "", "2026-03-04 14:00:00.000");
        sources_->state_copy.working_since = c.working_since;
        ++revision;
        EXPECT_EQ(build_now(revision, revision).untracked, c.untracked);
    }
}

TEST_F(BuildTest, TheOnboardingCardShowsUntilDoneAndWhenAskedAgain) {
    struct Case {
        bool completed;
        bool again;
        bool shown;
    };
    for (const Case c : {Case{false, false, true}, Case{false, true, true}, Case{true, false, false},
                         Case{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "completed " << c.completed << ", again " << c.again);
        sources_->state_copy.runtime.has_completed_onboarding = c.completed;
        sources_->state_copy.show_onboarding_again = c.again;
        EXPECT_EQ(build_now().panel.show_onboarding, c.shown);
    }
}

TEST_F(BuildTest, PromptsAndMarksAreJudgedAgainstNow) {
    StateCopy& st = sources_->state_copy;
    const UtcDateTime now = sources_->clock;
    st.highlight = ipc::EntryHighlight{"e1", "c1", "p1", now};
    st.recovery = PendingRecovery{"rec", {{"a", at(2026, 3, 4, 8), std::nullopt}, {"b", at(2026, 3, 4, 7, 30), now}}};
    st.idle_recovery = PendingIdleRecovery{"idle", *now.plus(-125), {{"a", at(2026, 3, 4, 8)}}};
    st.working_since = at(2026, 3, 4, 13, 0);
    ipc::AppSnapshot snap = build_now();
    EXPECT_FALSE(snap.panel.highlight.has_value()) << "until equal to now";
    EXPECT_EQ(snap.recovery->earliest_start, at(2026, 3, 4, 7, 30));
    EXPECT_EQ(snap.idle_recovery->away_minutes, 2);
    ASSERT_TRUE(snap.untracked.has_value());
    EXPECT_EQ(snap.untracked->minutes, 90);
    EXPECT_EQ(snap.untracked->backdated_start, at(2026, 3, 4, 13, 0));

    st.recovery->orphans.clear();
    st.idle_recovery->idle_start = *now.plus(20);
    st.highlight->until = *now.plus(1);
    snap = build_now();
    EXPECT_EQ(snap.recovery->earliest_start, now);
    EXPECT_EQ(snap.idle_recovery->away_minutes, 1);
    EXPECT_TRUE(snap.panel.highlight.has_value());
}

// With nothing on today's timeline the kept parts hold nothing the clock changes: the text
// spliced from them equals a fresh build at every moment, across the mark's expiry and
// midnight, while the parts judged against now (the untracked minutes, the minutes away, the
// mark, the tray's texts) move with it.
TEST_F(BuildTest, TheKeptTextFollowsTheClockAsAFreshBuildDoes) {
    client("c1", "Acme");
    project("p1", "c1", "Design");
    entry("e1", "p1", "2026-03-02 08:00:00.000", "2026-03-02 09:30:00.000", 90, ", client_id", ", 'c1'");
    entry("u1", "", "2026-03-01 09:00:00.000", "2026-03-01 09:10:00.000", 10, ", is_manual", ", 1");
    StateCopy& st = sources_->state_copy;
    st.working_since = at(2026, 3, 4, 13, 0);
    st.highlight = ipc::EntryHighlight{"e1", "c1", "p1", at(2026, 3, 4, 14, 40)};
    st.idle_recovery = PendingIdleRecovery{"idle", at(2026, 3, 4, 14), {{"e1", at(2026, 3, 2, 8)}}};
    sources_->timeline_service = true;
    std::set<std::string> untracked;
    // Berlin's midnight is 23:00 UTC.
    for (const UtcDateTime t : {at(2026, 3, 4, 14, 30), at(2026, 3, 4, 14, 39, 59), at(2026, 3, 4, 14, 40),
                                at(2026, 3, 4, 22, 59, 59), at(2026, 3, 4, 23, 0), at(2026, 3, 5, 7)}) {
        SCOPED_TRACE(core::time::format_rfc3339(t));
        sources_->clock = t;
        const std::string kept = build_text(*sources_, caches_, 3, 1);
        BuilderCaches fresh;
        EXPECT_TRUE(same_text(ipc::to_json_text(build(*sources_, fresh, 3, 1)), kept));
        untracked.insert(json::parse(kept)["untracked"].dump());
    }
    EXPECT_EQ(untracked.size(), 6u) << "the untracked minutes move with the clock";
}

// Today's window takes in the present also while nothing is written (no timer runs to beat): the
// kept timeline reaches the clock as a fresh build's does, so the strip's now line and a drag up
// to it are not cut off at the hour the last write saw.
TEST_F(BuildTest, TodaysWindowFollowsTheClockWhileNothingIsWritten) {
    client("c1", "Acme");
    project("p1", "c1", "Design");
    entry("e1", "p1", "2026-03-04 08:00:00.000", "2026-03-04 09:30:00.000", 90, ", client_id", ", 'c1'");
    sources_->timeline_service = true;
    for (const UtcDateTime t : {at(2026, 3, 4, 10), at(2026, 3, 4, 11, 29, 59), at(2026, 3, 4, 11, 30),
                                at(2026, 3, 4, 18, 5), at(2026, 3, 4, 22, 59, 59)}) {
        SCOPED_TRACE(core::time::format_rfc3339(t));
        sources_->clock = t;
        const ipc::AppSnapshot kept = build_now(3, 1);
        BuilderCaches fresh;
        EXPECT_EQ(ipc::to_json_text(kept.timeline), ipc::to_json_text(build(*sources_, fresh, 3, 1).timeline));
        EXPECT_LT(t, kept.timeline.window.end);
    }
}

// A timer running over midnight at the month's end, with the data revision unchanged: the first
// build of the new day counts today from today's entries alone (the timer began yesterday) and
// the panel's month from April, while the timer still runs in the tray and today's timeline
// shows its part since midnight; the kept parts equal a fresh build's throughout.
TEST_F(BuildTest, ATimerOverMidnightLeavesTheDayAndMonthItBeganIn) {
    client("c1", "Acme");
    project("p1", "c1", "Design");
    // Berlin keeps summer time from 29 March: its midnight is 22:00 UTC.
    entry("e1", "p1", "2026-03-31 08:00:00.000", "2026-03-31 09:00:00.000", 60, ", client_id", ", 'c1'");
    sql("INSERT INTO time_entry (id, project_id, client_id, start_time, is_running) "
        "VALUES ('r1', 'p1', 'c1', '2026-03-31 21:00:00.000', 1);");
    sources_->timeline_service = true;
    struct Case {
        UtcDateTime now;
        std::int64_t today_minutes;
        std::size_t today_running;
        UtcDateTime month_start;
        std::size_t month_running;
        UtcDateTime day_start;
        std::int64_t timer_seconds_today;  // the timer's block on today's timeline
        const char* title;
    };
    const Case cases[] = {
        {at(2026, 3, 31, 21, 55), 60, 1, at(2026, 2, 28, 23), 1, at(2026, 3, 30, 22), 55 * 60, "Design - 00:55"},
        {at(2026, 3, 31, 22, 5), 0, 0, at(2026, 3, 31, 22), 0, at(2026, 3, 31, 22), 5 * 60, "Design - 01:05"},
        {at(2026, 3, 31, 23, 30), 0, 0, at(2026, 3, 31, 22), 0, at(2026, 3, 31, 22), 90 * 60, "Design - 02:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::time::format_rfc3339(c.now));
        sources_->clock = c.now;
        const std::string kept = build_text(*sources_, caches_, 3, 1);
        BuilderCaches fresh;
        const ipc::AppSnapshot snap = build(*sources_, fresh, 3, 1);
        EXPECT_TRUE(same_text(ipc::to_json_text(snap), kept));
        EXPECT_EQ(snap.today.base_minutes, c.today_minutes);
        EXPECT_EQ(snap.today.running.size(), c.today_running);
        EXPECT_EQ(snap.panel.range.start, c.month_start);
        EXPECT_EQ(snap.panel.totals.running.size(), c.month_running);
        EXPECT_EQ(snap.timeline.day_start, c.day_start);
        const auto block = std::find_if(snap.timeline.blocks.begin(), snap.timeline.blocks.end(),
                                        [](const ipc::TimelineBlock& b) { return b.entry_id == "r1"; });
        ASSERT_NE(block, snap.timeline.blocks.end());
        EXPECT_EQ(core::calc::seconds_between(block->start, block->end), static_cast<double>(c.timer_seconds_today));
        EXPECT_EQ(snap.status.title, c.title);
        ASSERT_EQ(snap.panel.clients.size(), 1u);
        EXPECT_TRUE(snap.panel.clients[0].has_running_timer);
    }
}

TEST_F(BuildTest, TheShellCarriesTheZonesOwnOffsetsMadeOncePerZone) {
    const auto ms = [](UtcDateTime t) { return t.unix_millis(); };
    const std::int64_t end = ms(at(2037, 1, 1, 0));  // eleven new years after the clock's
    const ipc::AppSnapshot berlin_snap = build_now();
    const std::vector<std::vector<std::int64_t>>& rows = berlin_snap.shell.zone_offsets;
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.front(), (std::vector<std::int64_t>{0, 60}));
    EXPECT_EQ(rows.back(), (std::vector<std::int64_t>{end, 60}));
    const auto has = [&](std::vector<std::int64_t> row) { return std::ranges::find(rows, row) != rows.end(); };
    EXPECT_TRUE(has({ms(at(2026, 3, 29, 1)), 120}));
    EXPECT_TRUE(has({ms(at(2026, 10, 25, 1)), 60}));
    EXPECT_TRUE(has({ms(at(2036, 10, 26, 1)), 60}));
    const auto berlin_cal = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin").value();
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 2u);
        ASSERT_LT(rows[i][0], rows[i + 1][0]);
        ASSERT_NE(rows[i][1], i == 0 ? -1 : rows[i - 1][1]) << "a row per change";
        const UtcDateTime from = UtcDateTime::from_unix_millis(rows[i][0]).value();
        const UtcDateTime last = UtcDateTime::from_unix_millis(rows[i + 1][0] - 1000).value();
        EXPECT_EQ(berlin_cal.offset_at(from), rows[i][1] * 60) << from;
        EXPECT_EQ(berlin_cal.offset_at(last), rows[i][1] * 60) << last;
    }
    EXPECT_EQ(build_now().shell.zone_offsets, rows) << "kept while the zone stays";

    sources_->zone = core::calc::calendar::LocalCalendar::for_zone("America/Mexico_City")->zone();
    sources_->clock = at(2026, 7, 1, 12);
    const std::string kept = build_text(*sources_, caches_, 2, 2);
    BuilderCaches fresh;
    EXPECT_TRUE(same_text(ipc::to_json_text(build(*sources_, fresh, 2, 2)), kept));
    // Summer time ended there for good in October 2022.
    const json mexico = json::parse(kept)["shell"]["zoneOffsets"];
    EXPECT_EQ(mexico[mexico.size() - 2], json::parse("[1667113200000,-360]"));
    EXPECT_EQ(mexico.back(), json::array({end, -360}));

    sources_->zone = nullptr;
    EXPECT_EQ(build_now().shell.zone_offsets, (std::vector<std::vector<std::int64_t>>{{0, 0}, {end, 0}}));
}

// A program left running over New Year keeps ten years of offsets ahead of the clock: the kept
// offsets reach as far as a fresh build's do once the year has turned.
TEST_F(BuildTest, TheZonesOffsetsReachTenYearsAheadAgainAfterNewYear) {
    sources_->clock = at(2026, 12, 31, 22, 59, 59);
    (void)build_text(*sources_, caches_, 1, 1);
    for (const UtcDateTime t : {at(2026, 12, 31, 23, 59, 59), at(2027, 1, 1, 0), at(2027, 6, 1, 12)}) {
        SCOPED_TRACE(core::time::format_rfc3339(t));
        sources_->clock = t;
        const std::string kept = build_text(*sources_, caches_, 2, 1);
        BuilderCaches fresh;
        EXPECT_TRUE(same_text(ipc::to_json_text(build(*sources_, fresh, 2, 1)), kept));
    }
    EXPECT_EQ(build_now().shell.zone_offsets.back().front(), at(2038, 1, 1, 0).unix_millis());
}

// The app a suggestion is learned for: the one captured for the surface, else the one the
// foreground source sees when it can track; its reason carries what the source remembers for it.
TEST_F(BuildTest, TheAppSuggestionIsForTheCapturedAppElseTheTrackedOne) {
    client("c1", "Acme");
    project("p1", "c1", "Design");
    project("p2", "c1", "Build");
    StateCopy& st = sources_->state_copy;
    st.runtime.app_project_associations["org.captured"] = {{"p1", 3}};
    st.runtime.app_project_associations["org.tracked"] = {{"p2", 3}};
    const ForegroundApp captured{"org.captured", "Captured", at(2026, 3, 4, 14)};
    const ForegroundApp tracked{"org.tracked", "Tracked", at(2026, 3, 4, 14)};
    struct Case {
        const char* name;
        std::optional<ForegroundApp> captured;
        bool available;
        std::optional<std::string> project;
    } cases[] = {
        {"captured while the source tracks", captured, true, "p1"},
        {"captured while the source cannot track", captured, false, "p1"},
        {"nothing captured", std::nullopt, true, "p2"},
        {"nothing captured and the source cannot track", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st.foreground = c.captured;
        sources_->fg_available = c.available;
        sources_->fg_current = tracked;
        const ipc::AppSnapshot snap = build_now();
        ASSERT_EQ(snap.suggestion.has_value(), c.project.has_value());
        if (!c.project) continue;
        EXPECT_EQ(snap.suggestion->project_id, *c.project);
        const ipc::SuggestionReason& reason = snap.suggestion->reason;
        EXPECT_EQ(reason.kind, ipc::SuggestionReasonKind::app);
        EXPECT_EQ(reason.icon_data_url, "icon:" + *reason.app_key);
    }
}

TEST_F(BuildTest, TheSurfaceFillsItsFactsAndTheNudgeSurface) {
    SurfaceFacts facts;
    facts.panel_visible = true;
    facts.panel_mode = ipc::PanelPresentation::window;
    facts.app_learning_available = true;
    facts.nudge_surface = ipc::NudgeSurface::panelCard;
    facts.toggle_command = toggle_command("/opt/Rure Apps/rure", std::nullopt);
    facts.composited = true;
    sources_->surface_facts = facts;
    sources_->state_copy.nudge = ipc::NudgeRequest{};
    ipc::AppSnapshot snap = build_now();
    EXPECT_TRUE(snap.panel.visible);
    EXPECT_EQ(snap.panel.mode, ipc::PanelPresentation::window);
    EXPECT_EQ(snap.nudge->surface, ipc::NudgeSurface::panelCard);
    EXPECT_EQ(snap.shell.toggle_command, "\"/opt/Rure Apps/rure\" --toggle");
    EXPECT_EQ(snap.shell.composited, true);
    EXPECT_FALSE(snap.shell.app_learning_available) << "foreground source unavailable";
    sources_->fg_available = true;
    EXPECT_TRUE(build_now().shell.app_learning_available);
}

TEST_F(BuildTest, BackupSuiteAndRuntimeFactsComeFromTheState) {
    StateCopy& st = sources_->state_copy;
    st.backup_busy = true;
    st.last_backup_failure = ipc::BackupFailure{at(2026, 3, 4, 2), "disk full"};
    st.runtime.last_backup_at = at(2026, 3, 3, 2);
    st.runtime.internal_hint_dismissed = true;
    st.runtime.recent_project_ids = {"p9", "P1"};
    st.runtime.has_completed_onboarding = true;
    st.runtime.onboarding_phase = core::settings::OnboardingPhase::trayHint;
    sources_->sync_failed_at = at(2026, 3, 4, 12);
    const ipc::AppSnapshot snap = build_now();
    EXPECT_EQ(snap.onboarding, (ipc::OnboardingState{true, core::settings::OnboardingPhase::trayHint}));
    EXPECT_TRUE(snap.backup.busy);
    EXPECT_EQ(snap.backup.last_failure, st.last_backup_failure);
    EXPECT_EQ(snap.backup.last_backup_at, at(2026, 3, 3, 2));
    EXPECT_TRUE(snap.internal_hint_dismissed);
    EXPECT_EQ(snap.recent_project_ids, (std::vector<std::string>{"p9", "P1"}));
    EXPECT_EQ(snap.suite.zuruz_sync_failed_at, at(2026, 3, 4, 12)) << "the time suite sync keeps";
}

TEST_F(BuildTest, TheSurfaceFactsReplaceTheDefaultsAndTheLocaleFactsStayAsFound) {
    SurfaceFacts facts;
    facts.tray_available = true;
    facts.show_tray_hint = true;
    facts.autostart_active = true;
    facts.session = ipc::SessionKind::wayland;
    facts.toggle_command = "rure --toggle";
    facts.hotkey =
        ipc::HotkeyState{"Ctrl+Alt+R", "Ctrl+Super+T", ipc::HotkeyStatus::activePortal, "Bound", "Ctrl+Alt+R", true};
    facts.mini_timer = ipc::MiniTimerShellState{ipc::MiniAvailability::available, ipc::MiniBackend::layerShell, true,
                                                true};
    sources_->surface_facts = facts;
    sources_->locale_facts.locale = "de-DE";
    sources_->locale_facts.hour_cycle = core::locale::HourCycle::h12;
    sources_->locale_facts.first_weekday = 9;  // not a weekday: sent as found
    const ipc::ShellState shell = build_now().shell;
    EXPECT_TRUE(shell.tray_available);
    EXPECT_TRUE(shell.show_tray_hint);
    EXPECT_TRUE(shell.autostart_active);
    EXPECT_EQ(shell.session, ipc::SessionKind::wayland);
    EXPECT_EQ(shell.hotkey, facts.hotkey);
    EXPECT_EQ(shell.mini_timer, facts.mini_timer);
    EXPECT_EQ(shell.locale, "de-DE");
    EXPECT_EQ(shell.hour_cycle, core::locale::HourCycle::h12);
    EXPECT_EQ(shell.first_weekday, 9);
}

TEST_F(BuildTest, BackupPasswordAndSuiteAnswersAreKept) {
    sources_->password_saved = true;
    sources_->suite.riri_installed = true;
    sources_->suite.zuruz_sync_failed_at = at(2026, 1, 1, 0);
    EXPECT_TRUE(build_now().backup.encrypted);
    sources_->mono += 29.0;
    const ipc::AppSnapshot snap = build_now();
    EXPECT_EQ(sources_->suite_asks, 1);
    EXPECT_EQ(sources_->password_asks, 1);
    EXPECT_TRUE(snap.suite.riri_installed);
    EXPECT_FALSE(snap.suite.zuruz_sync_failed_at.has_value()) << "suite sync not running";
    sources_->mono += 2.0;
    build_now();
    EXPECT_EQ(sources_->suite_asks, 2);
    EXPECT_EQ(sources_->password_asks, 1);
    sources_->mono += 300.0;
    build_now();
    EXPECT_EQ(sources_->password_asks, 2);
}

// Two builds at once read the clock before they wait for the kept answers: the one that waited
// finds an answer made "after" its own moment and takes it rather than asking again.
TEST_F(BuildTest, ABuildThatReadTheClockBeforeTheAnswerWasMadeKeepsIt) {
    build_now();
    sources_->mono -= 0.5;
    build_now();
    EXPECT_EQ(sources_->suite_asks, 1);
    EXPECT_EQ(sources_->password_asks, 1);
    sources_->mono += 30.5;
    build_now();
    EXPECT_EQ(sources_->suite_asks, 2) << "30 seconds after it was made";
    EXPECT_EQ(sources_->password_asks, 1);
}

// An agent tool switched off while a build runs: that build, which copied the state before the
// switch, asks with the old flags after the kept answer was dropped; the next build asks again
// with the new flags rather than keeping the old answer for 30 seconds.
TEST_F(BuildTest, TheSuiteAnswerIsAskedAgainWhenTheAgentFlagsChanged) {
    core::settings::AgentTrackingFlags& flags = sources_->state_copy.runtime.agent_tracking_enabled;
    flags.claude = true;
    sources_->suite.agent_hooks_broken = {ipc::AgentTool::claude};
    sources_->after_state_copy = [&] {
        flags.claude = false;
        caches_.suite.clear();
    };
    EXPECT_EQ(build_now().suite.agent_hooks_broken, std::vector<ipc::AgentTool>{ipc::AgentTool::claude});
    sources_->after_state_copy = nullptr;
    sources_->suite.agent_hooks_broken.clear();
    sources_->mono += 1.0;
    EXPECT_TRUE(build_now().suite.agent_hooks_broken.empty());
    ASSERT_EQ(sources_->suite_flags.size(), 2u);
    EXPECT_TRUE(sources_->suite_flags[0].claude);
    EXPECT_FALSE(sources_->suite_flags[1].claude);
    // Unchanged flags keep the answer.
    build_now();
    EXPECT_EQ(sources_->suite_asks, 2);
}

TEST_F(BuildTest, UpdatesShowOnlyInApp) {
    struct Case {
        ipc::UpdateChannel channel;
        bool can_check;
        bool shows_update;
    };
    for (const Case c : {Case{ipc::UpdateChannel::inApp, true, true}, Case{ipc::UpdateChannel::notConfigured, false, false},
                         Case{ipc::UpdateChannel::none, false, false}}) {
        const ipc::ShellState shell = default_shell({}, {}, dir_, c.channel, AvailableUpdate{"0.20.0", "notes"});
        EXPECT_EQ(shell.can_check_for_updates, c.can_check);
        EXPECT_EQ(shell.update_available.has_value(), c.shows_update);
        EXPECT_EQ(shell.update_notes.has_value(), c.shows_update);
    }
}

TEST_F(BuildTest, EveryBuiltSnapshotDecodesEqual) {
    fill();
    StateCopy& st = sources_->state_copy;
    st.runtime.recent_project_ids = {"p2", "p3"};
    st.runtime.has_completed_onboarding = true;
    st.runtime.onboarding_phase = core::settings::OnboardingPhase::drag;
    st.nudge = ipc::NudgeRequest{"n1", ipc::NudgeKind::aiSession, at(2026, 3, 4, 9), *sources_->clock.plus(0, 5),
                                 ipc::NudgeSuggestion{"c1", "p1", "Design"}, "Editor", ipc::ReviewSummary{12, 2},
                                 ipc::AISessionSummary{"e1", "c1", "p1", "Design", at(2026, 3, 4, 8),
                                                       at(2026, 3, 4, 9, 30), 90, 40, true},
                                 15, ipc::NudgeSurface::window};
    st.recovery = PendingRecovery{"rec", {{"a", at(2026, 3, 4, 8), std::nullopt}}};
    st.idle_recovery = PendingIdleRecovery{"idle", at(2026, 3, 4, 13), {{"r1", at(2026, 3, 4, 13)}}};
    st.last_backup_failure = ipc::BackupFailure{at(2026, 3, 1, 2), "disk full"};
    ipc::DayTimeline day;
    day.day_start = at(2026, 3, 3, 23);
    day.blocks.push_back(ipc::TimelineBlock{"e1", at(2026, 3, 4, 8), at(2026, 3, 4, 9, 30), 1, false, false, "#abc",
                                            "Work \"quoted\"\n", std::nullopt, "Acme", "Design", "p1"});
    day.segments.push_back(core::calc::day_timeline::TimelineSegment{at(2026, 3, 4, 10), at(2026, 3, 4, 11),
                                                                     {"Editor"}, {"Ü title"}});
    sources_->timeline = day;
    sources_->suite.agent_hooks_broken = {ipc::AgentTool::codex};
    const ipc::AppSnapshot snap = build_now(9, 4);
    ASSERT_TRUE(snap.suggestion.has_value());
    const std::string text = ipc::to_json_text(snap);
    const auto back = read_snapshot_event(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, snap);
    EXPECT_EQ(*read_snapshot_event(ipc::to_json_text(build_now(0, 0))), build_now(0, 0));
    EXPECT_EQ(*read_snapshot_event(ipc::to_json_text(placeholder())), placeholder());
}

// Another program may store an infinite rate (SQLite keeps 9e999 as one); the writer sends the
// rate as null, and the surface must still read the snapshot. What it earns stays a number.
TEST_F(BuildTest, ANonFiniteRateReadsBackAsNotANumber) {
    fill();
    sql("UPDATE client SET hourly_rate = 9e999 WHERE id = 'c1';");
    const ipc::AppSnapshot snap = build_now(5, 2);
    ASSERT_EQ(snap.today.running.size(), 1u);
    ASSERT_TRUE(std::isinf(snap.today.running.front().hourly_rate));
    EXPECT_EQ(snap.today.base_earnings, std::numeric_limits<double>::max());
    const std::string text = ipc::to_json_text(snap);
    ASSERT_EQ(text.find(R"("baseEarnings":null)"), std::string::npos);

    const auto back = read_snapshot_event(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->revision, 5u);
    EXPECT_EQ(back->timers, snap.timers);
    EXPECT_EQ(back->status, snap.status);
    ASSERT_EQ(back->today.running.size(), 1u);
    EXPECT_TRUE(std::isnan(back->today.running.front().hourly_rate));
    EXPECT_EQ(back->today.base_earnings, snap.today.base_earnings);
    EXPECT_EQ(back->today.base_minutes, snap.today.base_minutes);
    // Written again, the snapshot is the same text.
    EXPECT_EQ(ipc::to_json_text(*back), text);
}

TEST(Placeholder, IsEmptyAtTheEpoch) {
    const ipc::AppSnapshot p = placeholder();
    const json j = json::parse(ipc::to_json_text(p));
    EXPECT_EQ(j["revision"], 0);
    EXPECT_EQ(j["now"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(j["appVersion"], "");
    EXPECT_EQ(j["appBuild"], "");
    EXPECT_EQ(j["currencyCode"], "");
    EXPECT_EQ(j["timeline"]["dayEnd"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(j["status"]["iconState"], "idle");
    EXPECT_EQ(j["shell"]["hotkey"]["status"], "disabled");
    EXPECT_FALSE(j["shell"]["hotkey"]["configurable"]);
    EXPECT_FALSE(j["onboarding"]["completed"]);
    EXPECT_EQ(p.settings, core::settings::AppSettings{});
}

// Before the store is ready the placeholder claims nothing: no data, no prompt, no error.
TEST(Placeholder, ClaimsNoDataItDoesNotHave) {
    const json j = json::parse(ipc::to_json_text(placeholder()));
    EXPECT_EQ(j["dataRevision"], 0);
    for (const char* key : {"timers", "chips", "unassigned", "recentProjectIds"}) {
        EXPECT_EQ(j[key], json::array()) << key;
    }
    for (const char* key : {"suggestion", "untracked", "nudge", "recovery", "idleRecovery", "lastError"}) {
        EXPECT_TRUE(j[key].is_null()) << key;
    }
    for (const char* key : {"hourTicks", "blocks", "gaps", "segments"}) {
        EXPECT_EQ(j["timeline"][key], json::array()) << key;
    }
    EXPECT_EQ(j["timeline"]["dayStart"], "1970-01-01T00:00:00Z");
    EXPECT_EQ(j["timeline"]["trackedSeconds"], 0);
    EXPECT_EQ(j["today"]["baseMinutes"], 0);
    EXPECT_EQ(j["today"]["running"], json::array());
    EXPECT_EQ(j["panel"]["clients"], json::array());
    EXPECT_EQ(j["onboarding"]["phase"], "setup");
    EXPECT_FALSE(j["internalHintDismissed"]);
}

}  // namespace
}  // namespace rure::app::snapshot::testing

namespace rure::app::snapshot::testing {
namespace {

TEST(ReadSnapshotEvent, LogsWhatIsNotReadable) {
    rerud::base::log::Capture log;
    EXPECT_FALSE(read_snapshot_event(R"({"revision":1})").has_value());
    EXPECT_FALSE(read_snapshot_event("").has_value());
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("snapshot event not readable: missing field `dataRevision` at line 1 column 14"),
              std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace rure::app::snapshot::testing
