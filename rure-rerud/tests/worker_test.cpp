// The app's graph actions: their results and error texts, dates, project and client
// resolution, the start decision, and actions queued by another suite app through the core
// store's action queue.
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rure/rerud/sync/actions_registry.hpp>
#include <rure/rerud/sync/subscribe.hpp>
#include <rure/rerud/worker/execute.hpp>

#include "fake_action_host.hpp"
#include "store_action_host.hpp"
#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;
using worker::execute_action;

class WorkerTest : public ::testing::Test {
protected:
    // The answer text, or "error: " and the error's text.
    std::string run(const std::string& action, const std::string& params) {
        auto result = execute_action(host, action, params);
        return result ? *result : "error: " + result.error().to_string();
    }

    FakeActionHost host;
};

TEST_F(WorkerTest, StopTimerNeedsAnEntryOrAllAndOtherwiseStopsNothing) {
    struct Case {
        const char* params;
        const char* answer;
        std::vector<std::string> left_running;
    };
    const Case cases[] = {
        {R"({"entryId":"a"})", R"({"dialog":"Timer gestoppt."})", {"b"}},
        {R"({"all":true})", R"({"dialog":"Timer gestoppt."})", {}},
        {R"({"entryId":"  ","all":true})", R"({"dialog":"Timer gestoppt."})", {}},
        {"{}", "error: rure.stopTimer needs an entryId, or \"all\": true to stop every running timer; nothing was stopped.",
         {"a", "b"}},
        {R"({"entryId":"   "})", "error: rure.stopTimer needs an entryId, or \"all\": true to stop every running timer; nothing was stopped.",
         {"a", "b"}},
        {R"({"all":"true"})", "error: rure.stopTimer needs an entryId, or \"all\": true to stop every running timer; nothing was stopped.",
         {"a", "b"}},
        {"[1]", "error: rure.stopTimer needs an entryId, or \"all\": true to stop every running timer; nothing was stopped.",
         {"a", "b"}},
        {R"({"entryId":"zzz"})", "error: Dieser Zeiteintrag läuft nicht.", {"a", "b"}},
    };
    for (const Case& c : cases) {
        host.running = {{"a", "Website"}, {"b", std::nullopt}};
        EXPECT_EQ(run("rure.stopTimer", c.params), c.answer) << c.params;
        std::vector<std::string> left;
        for (const auto& r : host.running) left.push_back(r.id);
        EXPECT_EQ(left, c.left_running) << c.params;
    }
}

// A name an AI client or another app passes may be typed in capitals or pasted with blanks beyond
// ASCII around it: letters beyond ASCII lose their case as ASCII ones do (a capital sigma ending a
// word becomes the final form), and those blanks are trimmed; a sharp s is no "ss".
TEST_F(WorkerTest, QuickTrackResolvesTheProjectByNameOrId) {
    host.add_project("w1", "Website");
    host.add_project("w2", "Website Relaunch");
    host.add_project("abc", "Intern");
    host.add_project("m1", "Müller");
    host.add_project("s1", "Straße");
    host.add_project("o1", "ΟΔΟΣ");
    struct Case {
        const char* params;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"projectName":"website"})",
         R"({"dialog":"Timer für Website gestartet.","entryId":"new-entry","project":"Website"})"},
        {R"({"projectName":"launch"})",
         R"({"dialog":"Timer für Website Relaunch gestartet.","entryId":"new-entry","project":"Website Relaunch"})"},
        {R"({"projectName":"web"})",
         "error: ambiguous project 'web' — matches Website, Website Relaunch. Use a more specific name, or pass the "
         "project's id (list_projects) as projectId to rure.quickTrack."},
        {R"({"projectName":"  nope "})",
         "error: unknown project '  nope '. Available projects: Website, Website Relaunch, Intern, Müller, Straße, ΟΔΟΣ."},
        {R"({"projectName":""})",
         "error: unknown project ''. Available projects: Website, Website Relaunch, Intern, Müller, Straße, ΟΔΟΣ."},
        {R"({"projectName":"website","projectId":"  ABC "})",
         R"({"dialog":"Timer für Intern gestartet.","entryId":"new-entry","project":"Intern"})"},
        {R"({"projectName":"website","projectId":"nope"})", "error: Projekt nicht gefunden."},
        {R"({"projectName":"MÜLLER"})",
         R"({"dialog":"Timer für Müller gestartet.","entryId":"new-entry","project":"Müller"})"},
        {R"({"projectName":"\u00A0straße\u3000"})",
         R"({"dialog":"Timer für Straße gestartet.","entryId":"new-entry","project":"Straße"})"},
        {R"({"projectName":"οδος"})",
         R"({"dialog":"Timer für ΟΔΟΣ gestartet.","entryId":"new-entry","project":"ΟΔΟΣ"})"},
        {R"({"projectName":"STRASSE"})",
         "error: unknown project 'STRASSE'. Available projects: Website, Website Relaunch, Intern, Müller, Straße, ΟΔΟΣ."},
    };
    for (const Case& c : cases) EXPECT_EQ(run("rure.quickTrack", c.params), c.answer) << c.params;
}

TEST_F(WorkerTest, QuickTrackWithARunningTimerAsksOrStartsAsTheModeSays) {
    host.add_project("w1", "Website");
    host.running = {{"r", "Intern"}};
    EXPECT_EQ(run("rure.quickTrack", R"({"projectName":"Website"})"),
              "error: Es läuft bereits ein Timer (Intern). Nochmal aufrufen mit mode=\"replace\" (laufenden ersetzen) "
              "oder mode=\"parallel\" (zusätzlich starten).");
    EXPECT_EQ(run("rure.quickTrack", R"({"projectName":"Website","mode":" ASK "})"),
              R"({"asking":true,"dialog":"Es läuft schon ein Timer (Intern). Entscheide in Rure, ob du wechselst oder parallel startest.","project":"Website","reason":"timerRunning","running":"Intern"})");
    EXPECT_EQ(run("rure.quickTrack", R"({"projectName":"Website","mode":"PARALLEL","description":"x"})"),
              R"({"dialog":"Zusätzlicher Timer für Website gestartet.","entryId":"new-entry","project":"Website"})");
    EXPECT_EQ(host.recorded(), (std::vector<std::string>{"panel", "start alongside w1 x"}));

    host.running = {{"r", std::nullopt}};
    EXPECT_EQ(run("rure.quickTrack", R"({"projectName":"Website","mode":"ask"})"),
              R"({"asking":true,"dialog":"Es läuft schon ein Timer (ein anderer Timer). Entscheide in Rure, ob du wechselst oder parallel startest.","project":"Website","reason":"timerRunning","running":null})");
    host.running.clear();
    host.calls.clear();
    EXPECT_EQ(run("rure.quickTrack", R"({"projectName":"Website","mode":"ask"})"),
              R"({"dialog":"Timer für Website gestartet.","entryId":"new-entry","project":"Website"})");
    EXPECT_EQ(host.recorded(), (std::vector<std::string>{"start replacing w1 "}));
}

TEST_F(WorkerTest, DatesTakeExactlyTwoShapesAndAreCheckedBeforeTheStoreIsTouched) {
    struct Case {
        const char* start;
        const char* end;
        const char* answer;
    };
    const Case cases[] = {
        {"2025-03-01T09:00:00Z", "2025-03-01T10:00:00+01:00", R"({"dialog":"Eintrag angelegt.","entryId":"added-entry"})"},
        {"2025-03-01T09:00:00-02:30", "2025-03-01T12:00:00Z", R"({"dialog":"Eintrag angelegt.","entryId":"added-entry"})"},
        {"2025-03-01T09:00:00.000Z", "2025-03-01T10:00:00Z", "error: invalid ISO-8601 date for 'start'"},
        {"2025-03-01 09:00:00Z", "2025-03-01T10:00:00Z", "error: invalid ISO-8601 date for 'start'"},
        {"2025-03-01T09:00:00", "2025-03-01T10:00:00Z", "error: invalid ISO-8601 date for 'start'"},
        {"2025-02-30T09:00:00Z", "2025-03-01T10:00:00Z", "error: invalid ISO-8601 date for 'start'"},
        {"2025-03-01T09:00:00z", "2025-03-01T10:00:00Z", "error: invalid ISO-8601 date for 'start'"},
        {"2025-03-01T09:00:00Z", "2025-03-01T10:00:00+24:00", "error: invalid ISO-8601 date for 'end'"},
        {"2025-03-01T09:00:00Z", "2025-03-01T25:00:00Z", "error: invalid ISO-8601 date for 'end'"},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        const std::string params = std::string(R"({"projectId":"p","description":"d","start":")") + c.start +
                                   R"(","end":")" + c.end + R"(","billable":1})";
        EXPECT_EQ(run("rure.addTimeEntry", params), c.answer) << c.start << " " << c.end;
        if (std::string(c.answer).rfind("error", 0) == 0) {
            EXPECT_TRUE(host.recorded().empty());
        }
    }
    host.calls.clear();
    ASSERT_EQ(run("rure.addTimeEntry",
                  R"({"projectId":"p","description":"d","start":"2025-03-01T10:00:00+01:00","end":"2025-03-01T09:30:00Z","notes":"n"})"),
              R"({"dialog":"Eintrag angelegt.","entryId":"added-entry"})");
    EXPECT_EQ(host.recorded(),
              (std::vector<std::string>{"add p d 2025-03-01 09:00:00.000 2025-03-01 09:30:00.000 notes=n billable=-"}));
    EXPECT_EQ(run("rure.addTimeEntry", "not json"), "error: invalid ISO-8601 date for 'start'");
}

// An edit hands every field it was given to the host, and only those; billable reads true and
// false or the numbers 1 and 0, anything else as not given, for a new entry and an edit alike.
TEST_F(WorkerTest, EditsPassEachGivenFieldAndBillableReadsBooleansOrZeroAndOne) {
    ASSERT_EQ(run("rure.editTimeEntry",
                  R"({"entryId":"e1","description":"New","start":"2025-03-01T09:00:00Z","end":"2025-03-01T11:00:00+01:00",)"
                  R"("projectId":"p2","notes":"n","billable":true})"),
              R"({"dialog":"Eintrag aktualisiert.","entryId":"e1"})");
    EXPECT_EQ(host.recorded(), std::vector<std::string>{"edit e1 start=2025-03-01 09:00:00.000 end=2025-03-01 10:00:00.000 "
                                                        "project=p2 description=New notes=n billable=1"});
    struct Case {
        const char* billable;
        const char* read;
    };
    const Case cases[] = {
        {"true", "1"}, {"false", "0"}, {"1", "1"},   {"0", "0"},      {"1.0", "1"},
        {"0.0", "0"},  {"2", "-"},     {"-1", "-"},  {"\"true\"", "-"}, {"null", "-"},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        run("rure.addTimeEntry", std::string(R"({"projectId":"p","description":"d","start":"2025-03-01T09:00:00Z",)") +
                                     R"("end":"2025-03-01T10:00:00Z","billable":)" + c.billable + "}");
        run("rure.editTimeEntry", std::string(R"({"entryId":"e1","billable":)") + c.billable + "}");
        const std::string read = std::string("billable=") + c.read;
        EXPECT_EQ(host.recorded(),
                  (std::vector<std::string>{"add p d 2025-03-01 09:00:00.000 2025-03-01 10:00:00.000 notes=- " + read,
                                            "edit e1 start=- end=- project=- description=- notes=- " + read}))
            << c.billable;
    }
}

// A client is taken by its whole name, in any letter case, beyond ASCII too, and without the
// blanks around it.
TEST_F(WorkerTest, EditCreateStartAndUnknownActions) {
    host.add_client("acme-id", "ACME");
    host.add_client("g1", "Gärtnerei Ost");
    EXPECT_EQ(run("rure.editTimeEntry", R"({"entryId":"e1","start":42,"projectId":"p2"})"),
              R"({"dialog":"Eintrag aktualisiert.","entryId":"e1"})");
    EXPECT_EQ(run("rure.editTimeEntry", R"({"entryId":"e1","end":"yesterday"})"), "error: invalid ISO-8601 date for 'end'");
    EXPECT_EQ(run("rure.createProject", R"({"clientName":"  acme ","name":"Shop","hourlyRate":80})"),
              R"({"dialog":"Projekt angelegt.","projectId":"new-project"})");
    EXPECT_EQ(run("rure.createProject", R"({"clientName":"\u2003GÄRTNEREI OST\u00A0","name":"Beet"})"),
              R"({"dialog":"Projekt angelegt.","projectId":"new-project"})");
    EXPECT_EQ(run("rure.createProject", R"({"clientName":"gärtnerei","name":"Beet"})"),
              "error: unknown client 'gärtnerei'. Available clients: ACME, Gärtnerei Ost.");
    EXPECT_EQ(run("rure.createProject", R"({"clientName":"Other","name":"Shop"})"),
              "error: unknown client 'Other'. Available clients: ACME, Gärtnerei Ost.");
    host.clients.clear();
    EXPECT_EQ(run("rure.createProject", R"({"clientName":"Other"})"), "error: unknown client 'Other'. Available clients: (none).");
    EXPECT_EQ(run("rure.startTimer", R"({"projectId":"p/1","description":"x"})"),
              R"({"dialog":"Timer gestartet.","entryId":"new-entry"})");
    host.fail_with = worker::HostError::project_not_found();
    EXPECT_EQ(run("rure.startTimer", "{}"), "error: Projekt nicht gefunden.");
    EXPECT_EQ(run("rure.StopTimer", "{}"), "error: unknown action: rure.StopTimer");
    EXPECT_EQ(host.recorded(), (std::vector<std::string>{"edit e1 start=- end=- project=p2 description=- notes=- billable=-", "project acme-id Shop rate=80.000000", "project g1 Beet rate=-",
                                                          "start replacing p/1 x"}));
}

// A rate is held to the bound the project form keeps (what it earns must stay a number),
// however the action came: typed as a sentence in the palette or sent by an AI client.
TEST_F(WorkerTest, CreateProjectRefusesARateTooLargeForItsEarnings) {
    host.add_client("acme-id", "ACME");
    const std::string refused =
        "error: 'hourlyRate' must be an amount up to 1,000,000,000,000 (either sign); nothing was created.";
    struct Case {
        const char* rate;
        std::string answer;
        std::vector<std::string> recorded;
    };
    const std::string made = R"({"dialog":"Projekt angelegt.","projectId":"new-project"})";
    const Case cases[] = {
        {"1e12", made, {"project acme-id Shop rate=1000000000000.000000"}},
        {"-1e12", made, {"project acme-id Shop rate=-1000000000000.000000"}},
        {"1000000000001", refused, {}},
        {"-2e12", refused, {}},
        {"1e308", refused, {}},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        EXPECT_EQ(run("rure.createProject", std::string(R"({"clientName":"acme","name":"Shop","hourlyRate":)") + c.rate + "}"),
                  c.answer)
            << c.rate;
        EXPECT_EQ(host.recorded(), c.recorded) << c.rate;
    }
}

TEST_F(WorkerTest, NameListsStopAfterThirtyNames) {
    for (int i = 0; i < 31; ++i) host.add_project("p" + std::to_string(i), "P" + std::to_string(i));
    const std::string answer = run("rure.quickTrack", R"({"projectName":"zzz"})");
    EXPECT_NE(answer.find("P28, P29, … (+1 more)."), std::string::npos) << answer;
    EXPECT_EQ(answer.find("P30"), std::string::npos);
}

// Another suite app queues actions for the app in the core store's queue, with the sqlite3 shell
// under the core writer lock, and posts graph.changed; the app's worker runs them.
class QueuedActionTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        auto core = graph::CoreStore::open(container);
        ASSERT_TRUE(core);
        sync->register_actions(*core);
        actions = std::make_shared<StoreActionHost>(*store);
        handle = sync::subscribe_changes(container, actions);
    }
    void TearDown() override {
        handle->worker->stop();
        SyncTest::TearDown();
    }
    // The queued row's state and outcome once it is done or failed.
    std::string queue_and_wait(const std::string& id, const std::string& action, const std::string& params) {
        foreign_app("INSERT INTO action_queue(id,actionId,paramsJSON,state,createdAt,updatedAt) VALUES ('" + id +
                    "','" + action + "','" + params + "','pending',strftime('%Y-%m-%d %H:%M:%f','now'),"
                    "strftime('%Y-%m-%d %H:%M:%f','now'));");
        const std::string query = "SELECT state || '|' || coalesce(resultJSON, errorText) FROM action_queue WHERE id='" + id + "'";
        EXPECT_TRUE(eventually([&] {
            const std::string row = core_sql(query);
            return row.rfind("done", 0) == 0 || row.rfind("failed", 0) == 0;
        }));
        return core_sql(query);
    }

    // Running timers, by id.
    std::vector<std::string> running() {
        std::vector<std::string> ids;
        auto entries = store->running_entries();
        EXPECT_TRUE(entries);
        if (!entries) return ids;
        for (const auto& e : *entries) ids.push_back(e.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::shared_ptr<StoreActionHost> actions;
    std::shared_ptr<sync::ActionWorkerHandle> handle;
};

TEST_F(QueuedActionTest, QueuedStopTimerActionsRunThroughTheWorker) {
    const Client acme = add_client("Acme");
    const Project website = add_project(acme, "Website");
    const Project relaunch = add_project(acme, "Website Relaunch");
    const Project intern = add_project(acme, "Intern");
    std::vector<std::string> started;
    for (const Project* p : {&website, &relaunch, &intern}) {
        auto made = store->start_timer(p->id, "Work", UtcDateTime::now(), true, UtcDateTime::now());
        ASSERT_TRUE(made) << made.error().text();
        started.push_back(made->entry.id);
    }
    std::sort(started.begin(), started.end());
    handle->worker->start();

    EXPECT_EQ(queue_and_wait("q1", "rure.stopTimer", R"({"entryId":")" + started[0] + R"("})"),
              R"(done|{"dialog":"Timer gestoppt."})");
    EXPECT_EQ(running(), (std::vector<std::string>{started[1], started[2]}));
    EXPECT_FALSE(entry(started[0])->is_running);
    EXPECT_EQ(queue_and_wait("q2", "rure.stopTimer", "{}"),
              "failed|rure.stopTimer needs an entryId, or \"all\": true to stop every running timer; nothing was stopped.");
    EXPECT_EQ(running().size(), 2u);
    EXPECT_EQ(queue_and_wait("q3", "rure.stopTimer", R"({"all":true})"), R"(done|{"dialog":"Timer gestoppt."})");
    EXPECT_TRUE(running().empty());

    EXPECT_EQ(queue_and_wait("q4", "rure.quickTrack", R"({"projectName":"web"})"),
              "failed|ambiguous project 'web' — matches Website, Website Relaunch. Use a more specific name, or pass "
              "the project's id (list_projects) as projectId to rure.quickTrack.");
    EXPECT_TRUE(running().empty());
}

// A request queued while the app was not running runs when its worker starts, once: neither a
// later pass nor the worker of the next start takes it up again.
TEST_F(QueuedActionTest, ARequestQueuedBeforeTheStartRunsOnceWhenTheAppStarts) {
    const Client acme = add_client("Acme");
    add_project(acme, "Website");
    foreign_app("INSERT INTO action_queue(id,actionId,paramsJSON,state,createdAt,updatedAt) VALUES ('early',"
                "'rure.quickTrack','{\"projectName\":\"Website\"}','pending',strftime('%Y-%m-%d %H:%M:%f','now'),"
                "strftime('%Y-%m-%d %H:%M:%f','now'));");
    EXPECT_TRUE(running().empty());

    handle->worker->start();
    const std::string query = "SELECT state || '|' || updatedAt FROM action_queue WHERE id='early'";
    const std::string done = core_sql(query);
    EXPECT_EQ(done.rfind("done|", 0), 0u) << done;
    ASSERT_EQ(running().size(), 1u);
    const std::vector<std::string> first = running();

    EXPECT_EQ(handle->worker->run_pass(), 0u);
    handle->worker->stop();
    auto next_start = sync::subscribe_changes(container, actions);
    EXPECT_EQ(next_start->worker->start(), 0u);
    next_start->worker->stop();
    EXPECT_EQ(running(), first);
    EXPECT_EQ(core_sql(query), done);
}

}  // namespace
}  // namespace rure::rerud::testing
