#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_queue.hpp>
#include <rerud/graph/action_worker.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

using namespace std::chrono;
namespace q = action_queue;

TEST(ParamsLines, Table) {
    struct Case {
        std::string params;
        std::string lines;
    };
    const std::string long_value(200, 'x');
    const Case cases[] = {
        {R"({"b":2,"a":"x\ny"})", "a: xy\nb: 2"},
        {R"([1,2])", ""},
        {"not json", ""},
        {R"({"a":[1,"/"],"c":null,"b":{"z":1}})", "a: [1,\"/\"]\nb: {\"z\":1}\nc: null"},
        {R"({"p":")" + long_value + R"("})", "p: " + std::string(120, 'x') + "\xE2\x80\xA6"},
        // A value whose characters past the 120th are all dropped anyway is shown whole, unmarked.
        {"{\"p\":\"" + std::string(120, 'x') + "\u200B\\n\"}", "p: " + std::string(120, 'x')},
        // Bidi overrides and zero-width characters would make the approved text differ from what runs.
        {"{\"path\":\"a\u202Etxt.exe\u200B\",\"k\u2066ey\":\"\u0085v\"}", "key: v\npath: atxt.exe"},
        {R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8})", "1: 1\n2: 2\n3: 3\n4: 4\n5: 5\n6: 6\n7: 7\n8: 8"},
        // Members past the eighth still reach the action: the question says that more follow.
        {R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9})",
         "1: 1\n2: 2\n3: 3\n4: 4\n5: 5\n6: 6\n7: 7\n8: 8\n\xE2\x80\xA6 (+1)"},
        {R"({"a1":0,"a2":0,"a3":0,"a4":0,"a5":0,"a6":0,"a7":0,"a8":0,"entryId":"e","start":"s"})",
         "a1: 0\na2: 0\na3: 0\na4: 0\na5: 0\na6: 0\na7: 0\na8: 0\n\xE2\x80\xA6 (+2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(action_worker::params_lines(c.params), c.lines) << c.params;
}

class Worker : public testing::TempContainer {
protected:
    void SetUp() override {
        TempContainer::SetUp();
        store_.emplace(open_core());
        for (const char* id : {"rure.startTimer", "rure.stopTimer"}) {
            sql_out(core_path(), std::string("INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, "
                                             "dispatchJSON, updatedAt) VALUES ('") +
                                     id + "','rure','t','{}','{}','2025-01-01 00:00:00.000');");
        }
    }
    void TearDown() override {
        store_.reset();
        TempContainer::TearDown();
    }

    void queue_row(const std::string& id, const std::string& state, GraphTime created,
                   std::optional<GraphTime> updated = std::nullopt, const std::string& action = "rure.startTimer") {
        sql_out(core_path(), "INSERT INTO action_queue (id, actionId, paramsJSON, state, createdAt, updatedAt) VALUES ('" +
                                 id + "','" + action + "','{\"p\":\"" + id + "\"}','" + state + "','" +
                                 format_graph_time(created) + "','" + format_graph_time(updated.value_or(created)) + "');");
    }
    std::string row(const std::string& id) {
        return sql_out(core_path(), "SELECT state || '|' || coalesce(errorText,'') || '|' || coalesce(resultJSON,'') "
                                    "FROM action_queue WHERE id='" + id + "';");
    }

    // Records every call; "fail" in the parameters makes the action fail.
    ActionHandler recording_handler() {
        return [this](std::string_view action, std::string_view params) -> ActionOutcome {
            std::lock_guard<std::mutex> g(mutex_);
            calls_.push_back(std::string(action) + " " + std::string(params));
            if (std::string_view(params).find("fail") != std::string_view::npos) {
                return rerud::base::unexpected(std::string("Projekt nicht gefunden"));
            }
            return std::string(R"({"ok":true})");
        };
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(mutex_);
        return calls_;
    }

    std::optional<CoreStore> store_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(Worker, PassRunsQueuedActionsAndStoresOutcomes) {
    const GraphTime now = graph_now();
    queue_row("ok1", "pending", now - seconds(2));
    queue_row("fail1", "pending", now - seconds(1));
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    EXPECT_EQ(worker->run_pass(), 2u);
    EXPECT_EQ(calls(), (std::vector<std::string>{R"(rure.startTimer {"p":"ok1"})", R"(rure.startTimer {"p":"fail1"})"}));
    EXPECT_EQ(row("ok1"), R"(done||{"ok":true})");
    EXPECT_EQ(row("fail1"), "failed|Projekt nicht gefunden|");
    EXPECT_EQ(worker->run_pass(), 0u);
}

// A handler that throws fails its own action with what it threw; the pass goes on with the next.
TEST_F(Worker, AHandlerThatThrowsFailsItsActionWithTheReason) {
    const GraphTime now = graph_now();
    queue_row("throws", "pending", now - seconds(3));
    queue_row("throws-other", "pending", now - seconds(2));
    queue_row("after", "pending", now - seconds(1));
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, [](std::string_view, std::string_view params) -> ActionOutcome {
        if (params.find("throws-other") != std::string_view::npos) throw 42;
        if (params.find("throws") != std::string_view::npos) throw std::runtime_error("store is read-only");
        return std::string("{}");
    });
    EXPECT_EQ(worker->run_pass(), 3u);
    EXPECT_EQ(row("throws"), "failed|store is read-only|");
    EXPECT_EQ(row("throws-other"), "failed|unknown failure|");
    EXPECT_EQ(row("after"), "done||{}");
}

TEST_F(Worker, PassFailsStaleRunsAndExpiresUnclaimedRequests) {
    const GraphTime now = graph_now();
    queue_row("stale", "running", now - minutes(20));
    // A run of fourteen minutes is still in time.
    queue_row("long-run", "running", now - minutes(20), now - minutes(14));
    queue_row("expired", "pending-confirm", now - minutes(3));
    // Expired before the claims: a request nobody took up in time is never run late.
    queue_row("expired-pending", "pending", now - minutes(3));
    queue_row("old-done", "done", now - hours(24 * 31));
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    EXPECT_EQ(worker->run_pass(), 0u);
    EXPECT_EQ(row("stale"), std::string("failed|") + q::kStaleRunText + "|");
    EXPECT_EQ(row("long-run"), "running||");
    EXPECT_EQ(row("expired"), std::string("failed|") + q::kExpiredText + "|");
    EXPECT_EQ(row("expired-pending"), std::string("failed|") + q::kExpiredText + "|");
    EXPECT_EQ(row("old-done"), "");
    EXPECT_TRUE(calls().empty());
}

// A queued row this version cannot read (a value of the wrong type or a time in no known form,
// written by a damaged peer or file) fails with the reason, and the requests queued after it
// still run: it does not hold up the queue until every request behind it has expired.
TEST_F(Worker, AnUnreadableRowFailsAndTheQueueGoesOn) {
    struct Case {
        const char* damage;
        const char* reason;
    };
    const Case cases[] = {
        {"paramsJSON = x'7b7d'", "paramsJSON"},
        {"updatedAt = 'soon'", "updatedAt"},
        {"id = x'6964'", "id"},
    };
    for (const Case& c : cases) {
        sql_out(core_path(), "DELETE FROM action_queue;");
        const GraphTime now = graph_now();
        queue_row("damaged", "pending", now - seconds(2));
        queue_row("after", "pending", now - seconds(1));
        sql_out(core_path(), std::string("UPDATE action_queue SET ") + c.damage + " WHERE id = 'damaged';");
        calls_.clear();
        auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
        EXPECT_EQ(worker->run_pass(), 1u) << c.damage;
        EXPECT_EQ(calls(), (std::vector<std::string>{R"(rure.startTimer {"p":"after"})"})) << c.damage;
        EXPECT_EQ(row("after"), R"(done||{"ok":true})") << c.damage;
        const std::string damaged =
            sql_out(core_path(), "SELECT state || '|' || coalesce(errorText,'') FROM action_queue WHERE id <> 'after';");
        EXPECT_EQ(damaged.rfind("failed|", 0), 0u) << c.damage << ": " << damaged;
        EXPECT_NE(damaged.find(c.reason), std::string::npos) << c.damage << ": " << damaged;
    }
}

// Requesters learn of every change through the change bus: one post per stored outcome, per
// maintenance step that changed rows, per confirmation claimed and per answer; none for a pass
// that changed nothing.
TEST_F(Worker, EachChangeIsPostedOnTheChangeBus) {
    const ChangeBus bus(dir());
    const auto posts = [&] { return bus.read_value().value_or(0); };
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    std::optional<ConfirmationRequest> held;
    worker->set_confirmation_hook([&](ConfirmationRequest r) { held.emplace(std::move(r)); });

    std::uint64_t before = posts();
    worker->run_pass();
    EXPECT_EQ(posts(), before) << "nothing changed";

    const GraphTime now = graph_now();
    queue_row("run1", "pending", now - seconds(2));
    queue_row("run2", "pending", now - seconds(1));
    before = posts();
    EXPECT_EQ(worker->run_pass(), 2u);
    EXPECT_EQ(posts(), before + 2) << "one per outcome";

    queue_row("stale", "running", now - minutes(20));
    queue_row("late", "pending", now - minutes(3));
    before = posts();
    EXPECT_EQ(worker->run_pass(), 0u);
    EXPECT_EQ(posts(), before + 2) << "the stale run and the expiry";

    queue_row("ask", "pending-confirm", graph_now());
    before = posts();
    worker->run_pass();
    ASSERT_TRUE(held);
    EXPECT_EQ(posts(), before + 1) << "the confirmation claimed";
    action_worker::answer_confirmation(*held, false);
    EXPECT_EQ(posts(), before + 2) << "the answer";
}

// Whether a file was opened, from an inotify watch on it: every write transaction on the core
// database opens core.oslock anew. (The kernel folds repeated opens into one event, so it tells
// whether, not how often.)
class FileOpens {
public:
    explicit FileOpens(const std::filesystem::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;
    ~FileOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return watch_ >= 0; }
    // Whether it was opened since the last call; the kernel queues the event as the file is opened.
    bool opened() {
        bool opens = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t len = ::read(fd_, buf, sizeof buf);
            if (len <= 0) return opens;
            for (std::size_t at = 0; at < static_cast<std::size_t>(len);) {
                inotify_event event{};
                std::memcpy(&event, buf + at, sizeof event);
                if ((event.mask & IN_OPEN) != 0) opens = true;
                at += sizeof event + event.len;
            }
        }
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// The worker's pass runs every minute all day: over a queue that holds nothing due for the app
// it takes neither core.oslock nor a write transaction, and each kind of due row still gets its
// step under the lock.
TEST_F(Worker, APassWithNothingDueLeavesTheWriterLockAlone) {
    sql_out(core_path(), "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) "
                         "VALUES ('riri.sync','riri','t','{}','{}','2025-01-01 00:00:00.000');");
    const GraphTime now = graph_now();
    queue_row("in-time", "running", now - minutes(20), now - minutes(14));
    queue_row("kept-done", "done", now - hours(24 * 29));
    queue_row("kept-failed", "failed", now - hours(24));
    queue_row("open-confirm", "confirming", now - seconds(30));
    queue_row("other-app", "pending", now - minutes(3), std::nullopt, "riri.sync");
    queue_row("other-app-old", "done", now - hours(24 * 31), std::nullopt, "riri.sync");
    const std::filesystem::path lock = dir() / "core.oslock";
    if (!std::filesystem::exists(lock)) ::close(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));

    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    std::optional<ConfirmationRequest> held;
    worker->set_confirmation_hook([&](ConfirmationRequest r) { held.emplace(std::move(r)); });
    FileOpens opens(lock);
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(worker->run_pass(), 0u);
    EXPECT_FALSE(opens.opened());
    const std::pair<const char*, const char*> kept[] = {
        {"in-time", "running||"},  {"kept-done", "done||"},   {"kept-failed", "failed||"},
        {"open-confirm", "confirming||"}, {"other-app", "pending||"}, {"other-app-old", "done||"},
    };
    for (const auto& [id, state] : kept) EXPECT_EQ(row(id), state) << id;
    EXPECT_FALSE(held);

    struct Case {
        const char* id;
        const char* state;
        GraphTime created;
        GraphTime updated;
        std::string after;
    };
    const Case due[] = {
        {"claim", "pending", now - seconds(5), now - seconds(5), R"(done||{"ok":true})"},
        {"claim-app", "pending-app", now - seconds(5), now - seconds(5), R"(done||{"ok":true})"},
        {"stale", "running", now - minutes(20), now - minutes(16), std::string("failed|") + q::kStaleRunText + "|"},
        {"expire", "pending-confirm", now - minutes(3), now - minutes(3), std::string("failed|") + q::kExpiredText + "|"},
        {"expire-pending", "pending", now - minutes(3), now - minutes(3), std::string("failed|") + q::kExpiredText + "|"},
        {"expire-app", "pending-app", now - minutes(3), now - minutes(3), std::string("failed|") + q::kExpiredText + "|"},
        {"expire-asked", "confirming", now - minutes(3), now - minutes(3), std::string("failed|") + q::kExpiredText + "|"},
        {"prune", "failed", now - hours(24 * 31), now - hours(24 * 31), ""},
        {"prune-done", "done", now - hours(24 * 31), now - hours(24 * 31), ""},
        // Last: the request it hands to the hook stays open.
        {"confirm", "pending-confirm", now - seconds(5), now - seconds(5), "confirming||"},
    };
    for (const Case& c : due) {
        queue_row(c.id, c.state, c.created, c.updated);
        worker->run_pass();
        EXPECT_TRUE(opens.opened()) << c.id;
        EXPECT_EQ(row(c.id), c.after) << c.id;
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(held->queue_id(), "confirm");
    for (const auto& [id, state] : kept) EXPECT_EQ(row(id), state) << id;
}

TEST_F(Worker, WithoutHookConfirmationsAreNeverClaimed) {
    queue_row("c1", "pending-confirm", graph_now());
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    worker->run_pass();
    EXPECT_EQ(row("c1"), "pending-confirm||");
}

TEST_F(Worker, ConfirmationsOneAtATime) {
    const GraphTime now = graph_now();
    queue_row("c1", "pending-confirm", now - seconds(2));
    queue_row("c2", "pending-confirm", now - seconds(1));
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    std::vector<ConfirmationRequest> held;
    worker->set_confirmation_hook([&](ConfirmationRequest r) { held.push_back(std::move(r)); });

    worker->run_pass();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].queue_id(), "c1");
    EXPECT_EQ(held[0].params_json(), R"({"p":"c1"})");
    EXPECT_EQ(row("c1"), "confirming||");
    EXPECT_TRUE(worker->confirmation_open());
    worker->run_pass();
    EXPECT_EQ(held.size(), 1u);  // c2 waits while c1 is open
    EXPECT_EQ(row("c2"), "pending-confirm||");

    action_worker::answer_confirmation(held[0], true);
    EXPECT_EQ(row("c1"), R"(done||{"ok":true})");
    action_worker::answer_confirmation(held[0], false);  // a second answer changes nothing
    EXPECT_EQ(row("c1"), R"(done||{"ok":true})");

    worker->run_pass();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].queue_id(), "c2");
    held.clear();  // dropped unanswered: declined
    EXPECT_EQ(row("c2"), std::string("failed|") + q::kDeclinedText + "|");
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Worker, AllowedAfterExpiryRunsNothing) {
    queue_row("c1", "pending-confirm", graph_now() - seconds(110));
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    std::optional<ConfirmationRequest> held;
    worker->set_confirmation_hook([&](ConfirmationRequest r) { held.emplace(std::move(r)); });
    worker->run_pass();
    ASSERT_TRUE(held);
    // The request was queued long enough ago that the next pass expires it.
    sql_out(core_path(), "UPDATE action_queue SET createdAt='" + format_graph_time(graph_now() - minutes(3)) + "';");
    worker->run_pass();
    EXPECT_EQ(row("c1"), std::string("failed|") + q::kExpiredText + "|");

    rerud::base::log::Capture capture;
    action_worker::answer_confirmation(*held, true);
    EXPECT_EQ(row("c1"), std::string("failed|") + q::kExpiredText + "|");
    EXPECT_TRUE(calls().empty());
    bool logged = false;
    for (const auto& l : capture.lines()) logged = logged || l.find("rure.startTimer allowed after it expired; not run") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(Worker, HookThatThrowsDeclines) {
    queue_row("c1", "pending-confirm", graph_now());
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    worker->set_confirmation_hook([](ConfirmationRequest) { throw std::runtime_error("dialog failed"); });
    rerud::base::log::Capture capture;
    worker->run_pass();
    EXPECT_EQ(row("c1"), std::string("failed|") + q::kDeclinedText + "|");
    EXPECT_FALSE(worker->confirmation_open());
    bool logged = false;
    for (const auto& l : capture.lines()) logged = logged || l.find("action worker: confirmation hook panicked") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(Worker, TwoWorkersNeverRunOneActionTwice) {
    const GraphTime now = graph_now();
    for (int i = 0; i < 20; ++i) queue_row("r" + std::to_string(i), "pending", now - milliseconds(100 - i));
    std::mutex m;
    std::multiset<std::string> ran;
    auto handler = [&](std::string_view, std::string_view params) -> ActionOutcome {
        std::lock_guard<std::mutex> g(m);
        ran.insert(std::string(params));
        return std::string("{}");
    };
    auto a = ActionWorker::create(dir(), SuiteApp::rure, handler);
    auto b = ActionWorker::create(dir(), SuiteApp::rure, handler);
    std::thread ta([&] { a->run_pass(); });
    std::thread tb([&] { b->run_pass(); });
    ta.join();
    tb.join();
    EXPECT_EQ(ran.size(), 20u);
    for (const auto& p : ran) EXPECT_EQ(ran.count(p), 1u) << p;
    EXPECT_EQ(sql_out(core_path(), "SELECT count(*) FROM action_queue WHERE state='done';"), "20");
}

TEST_F(Worker, StartedWorkerTakesUpRowsQueuedByAnotherProcess) {
    auto worker = ActionWorker::create(dir(), SuiteApp::rure, recording_handler());
    EXPECT_EQ(worker->start(), 0u);
    // Another process queues a row and posts the change bus.
    queue_row("late", "pending", graph_now());
    ASSERT_EQ(testing::run_shell("echo 4711 > " + testing::shell_quote((dir() / "graph.changed").string())).status, 0);
    std::string state;
    for (int i = 0; i < 200; ++i) {
        state = row("late");
        if (state.rfind("done", 0) == 0) break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_EQ(state, R"(done||{"ok":true})");
    worker->stop();
    queue_row("after-stop", "pending", graph_now());
    ASSERT_EQ(testing::run_shell("echo 4712 > " + testing::shell_quote((dir() / "graph.changed").string())).status, 0);
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_EQ(row("after-stop"), "pending||");
}

}  // namespace
}  // namespace rerud::graph
