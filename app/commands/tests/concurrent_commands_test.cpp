// Commands from several windows at once, while a deep link, an agent hook, the heartbeat and
// the phone companion work on threads of their own, all on the same few entries, projects and
// clients: every call is answered in bounded time, and afterwards the store still keeps its
// rules (at most one running timer, ends after starts, the invoiced entry untouched, no
// dangling rows) and the state's revisions never went back.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/state/publisher.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/storage/remote_entries.hpp>

#include "malformed_args_support.hpp"
#include "suite_sync_support.hpp"

namespace rure::app::commands::testing {
namespace {

// The schedule is drawn from this seed; a failure names it with the round's calls. For a
// longer search, RURE_CONCURRENT_SEED and RURE_CONCURRENT_ROUNDS replace seed and rounds.
constexpr std::uint32_t kConcurrentSeed = 20261215;
constexpr int kConcurrentRounds = 16;

std::uint32_t concurrent_env(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}
constexpr int kConcurrentCallsPerRound = 12;
constexpr int kConcurrentAnswerSeconds = 30;

using ConcurrentRows = std::vector<std::vector<std::string>>;

// The rows of one query on a read-only connection of its own (NULL reads as "NULL").
ConcurrentRows concurrent_rows(const std::filesystem::path& db, const std::string& sql) {
    ConcurrentRows rows;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(conn);
        ADD_FAILURE() << "cannot open " << db;
        return rows;
    }
    sqlite3_busy_timeout(conn, 10'000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return rows;
}

std::string concurrent_rows_text(const ConcurrentRows& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (const auto& cell : row) out += cell + "|";
        out += "\n";
    }
    return out;
}

// An instant `seconds` from now (negative: in the past), as the web UI sends it.
std::string concurrent_instant(std::int64_t seconds) {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// What a round may draw on: the rows as they stand before it.
struct ConcurrentFacts {
    std::string client;
    std::string spare_client;
    std::vector<std::string> projects;  // active-project candidates: "Site", "Ops", "Spare"
    std::vector<std::string> entries;   // every entry but the invoiced one, and one id that never existed
    std::vector<std::string> running;
    std::string invoiced;
};

struct ConcurrentCall {
    std::string command;
    Json args;
};

using ConcurrentPlanner = ConcurrentCall (*)(std::mt19937&, const ConcurrentFacts&);

template <class T>
const T& concurrent_pick(std::mt19937& rng, const std::vector<T>& from) {
    return from[rng() % from.size()];
}

// A running entry when there is one, else any entry.
const std::string& concurrent_timer_target(std::mt19937& rng, const ConcurrentFacts& facts) {
    return facts.running.empty() ? concurrent_pick(rng, facts.entries) : concurrent_pick(rng, facts.running);
}

std::int64_t concurrent_between(std::mt19937& rng, std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(high - low + 1));
}

Json concurrent_entry_update(std::mt19937& rng, const ConcurrentFacts& facts, bool unlock) {
    const std::int64_t start = -concurrent_between(rng, 3600, 6 * 3600);
    return Json{{"clientId", facts.client},
                {"projectId", concurrent_pick(rng, facts.projects)},
                {"description", "edited " + std::to_string(rng() % 100)},
                {"billable", rng() % 2 == 0},
                {"startTime", concurrent_instant(start)},
                {"endTime", concurrent_instant(start + concurrent_between(rng, -600, 3000))},
                {"unlockInvoiced", unlock}};
}

// The conflicting calls a round draws from: timers, entry edits and deletes, and the
// catalog's archive, restore and delete of the projects and clients those entries use.
const std::vector<ConcurrentPlanner>& concurrent_planners() {
    static const std::vector<ConcurrentPlanner> planners = {
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            return ConcurrentCall{"start_timer", Json{{"request", Json{{"projectId", concurrent_pick(rng, f.projects)},
                                                                    {"description", "work"},
                                                                    {"mode", "replace"},
                                                                    {"backdateToUntracked", rng() % 2 == 0},
                                                                    {"source", rng() % 2 ? "tray" : "panel"}}}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            return ConcurrentCall{"stop_timer", Json{{"entryId", concurrent_timer_target(rng, f)}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            return ConcurrentCall{"stop_timer_at", Json{{"entryId", concurrent_timer_target(rng, f)},
                                                     {"endTime", concurrent_instant(-concurrent_between(rng, -60, 900))}}};
        },
        [](std::mt19937&, const ConcurrentFacts&) { return ConcurrentCall{"stop_all_timers", Json::object()}; },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            Json input{{"description", "renamed " + std::to_string(rng() % 100)}};
            if (rng() % 2) input["projectId"] = concurrent_pick(rng, f.projects);
            if (rng() % 2) input["startTime"] = concurrent_instant(-concurrent_between(rng, 0, 1200));
            return ConcurrentCall{"update_running_entry", Json{{"entryId", concurrent_timer_target(rng, f)}, {"input", input}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            return ConcurrentCall{"update_entry", Json{{"entryId", concurrent_timer_target(rng, f)},
                                                    {"input", concurrent_entry_update(rng, f, true)}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            return ConcurrentCall{"update_entry", Json{{"entryId", f.invoiced}, {"input", concurrent_entry_update(rng, f, false)}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            return ConcurrentCall{"assign_entry", Json{{"entryId", concurrent_pick(rng, f.entries)},
                                                    {"projectId", concurrent_pick(rng, f.projects)}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            const bool invoiced = rng() % 3 == 0;
            return ConcurrentCall{"delete_entry", Json{{"entryId", invoiced ? f.invoiced : concurrent_timer_target(rng, f)},
                                                    {"unlockInvoiced", false}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            const std::int64_t day = concurrent_between(rng, 2, 60);
            const std::int64_t start = -day * 86400 - concurrent_between(rng, 0, 8) * 3600;
            return ConcurrentCall{"add_manual_entry",
                               Json{{"input", Json{{"clientId", f.client},
                                                   {"projectId", f.projects[rng() % 2]},
                                                   {"description", "by hand"},
                                                   {"startTime", concurrent_instant(start)},
                                                   {"endTime", concurrent_instant(start + 1800)}}}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            static const char* const kinds[] = {"delete_project", "restore_project", "delete_project_and_entries"};
            return ConcurrentCall{kinds[rng() % 3], Json{{"projectId", f.projects[1 + rng() % 2]}}};
        },
        [](std::mt19937& rng, const ConcurrentFacts& f) {
            static const char* const kinds[] = {"delete_client", "restore_client", "permanently_delete_project"};
            const std::size_t kind = rng() % 3;
            if (kind == 2) return ConcurrentCall{kinds[kind], Json{{"projectId", f.projects[2]}}};
            return ConcurrentCall{kinds[kind], Json{{"clientId", f.spare_client}}};
        },
    };
    return planners;
}

class ConcurrentCommands : public MalformedArgsApp {
protected:
    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state();
        ASSERT_TRUE(state);
        // A suite container and a running suite sync, as in the program: every write takes the
        // writer lock and wakes the uplift thread, and the catalog commands can archive.
        container = dir.path() / "rerud";
        sync = attach_test_suite_sync(state, container);
        ASSERT_TRUE(sync);
        seed();
        if (HasFatalFailure()) return;
        seed_more();
        state::start_publisher(state);
    }

    void TearDown() override {
        detach_test_suite_sync(sync);
        CommandApp::TearDown();
    }

    std::filesystem::path db() const { return dir.path() / "data" / "rure.sqlite"; }

    std::string created(const std::string& command, Json args) {
        const Answer answer = bounded_call(command, std::move(args), "while seeding");
        EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
        return answer.ok && answer.value.is_string() ? answer.value.get<std::string>() : std::string();
    }

    std::string make_project(const std::string& client, const std::string& name, bool billable) {
        return created("create_project", Json{{"input", Json{{"clientId", client},
                                                            {"name", name},
                                                            {"hourlyRate", 60},
                                                            {"billableDefault", billable},
                                                            {"roundingIncrementMinutes", 1},
                                                            {"budgetAmount", 0}}}});
    }
    std::string make_spare_client() {
        return created("create_client",
                       Json{{"input", Json{{"name", "Spare"}, {"hourlyRate", 50}, {"roundingIncrementMinutes", 1}}}});
    }
    bool row_exists(const char* table, const std::string& id) const {
        return !concurrent_rows(db(), std::string("SELECT 1 FROM ") + table + " WHERE id = '" + id + "'").empty();
    }

    // Besides the first client, project and entry: a second project, a spare client with a
    // project of its own, two finished entries, and an invoiced one.
    void seed_more() {
        facts.client = concurrent_rows(db(), "SELECT id FROM client")[0][0];
        facts.projects.push_back(concurrent_rows(db(), "SELECT id FROM project")[0][0]);
        facts.projects.push_back(make_project(facts.client, "Ops", false));
        facts.spare_client = make_spare_client();
        facts.projects.push_back(make_project(facts.spare_client, "Spare work", true));
        for (int i = 0; i < 3; ++i) {
            const std::string day = "2024-06-0" + std::to_string(i + 1);
            const std::string id = created(
                "add_manual_entry",
                Json{{"input", Json{{"clientId", i == 2 ? facts.spare_client : facts.client},
                                    {"projectId", facts.projects[static_cast<std::size_t>(i)]},
                                    {"description", "seeded"},
                                    {"startTime", day + "T08:00:00Z"},
                                    {"endTime", day + "T09:00:00Z"}}}});
            if (i == 0) facts.invoiced = id;
        }
        ASSERT_FALSE(HasFailure());
        auto held = state->services().store.lock();
        auto done = held->execute_batch("UPDATE time_entry SET kg_invoice_ref = 'INV-7' WHERE id = '" +
                                        facts.invoiced + "'");
        ASSERT_TRUE(done) << done.error().message;
    }

    // A project or client that a round deleted for good is made anew, so that later rounds
    // still have something to conflict on.
    void replace_deleted() {
        if (!row_exists("project", facts.projects[1])) facts.projects[1] = make_project(facts.client, "Ops", false);
        if (!row_exists("client", facts.spare_client)) facts.spare_client = make_spare_client();
        if (!row_exists("project", facts.projects[2])) facts.projects[2] = make_project(facts.spare_client, "Spare work", true);
    }

    ConcurrentFacts round_facts() const {
        ConcurrentFacts now = facts;
        for (const auto& row : concurrent_rows(db(), "SELECT id, is_running FROM time_entry ORDER BY id")) {
            if (row[0] == facts.invoiced) continue;
            now.entries.push_back(row[0]);
            if (row[1] == "1") now.running.push_back(row[0]);
        }
        now.entries.push_back("entry-that-never-was");
        return now;
    }

    std::string invoiced_row() const {
        return concurrent_rows_text(concurrent_rows(db(), "SELECT * FROM time_entry WHERE id = '" + facts.invoiced + "'"));
    }

    // The rules every interleaving must leave intact; `whole` adds SQLite's own checks of the
    // file, which take longer.
    void expect_store_rules(const std::string& invoiced_before, bool whole) const {
        const auto expect_none = [this](const char* rule, const std::string& sql) {
            const ConcurrentRows rows = concurrent_rows(db(), sql);
            EXPECT_TRUE(rows.empty()) << rule << ":\n" << concurrent_rows_text(rows);
        };
        expect_none("more than one timer runs", "SELECT id FROM time_entry WHERE is_running = 1 LIMIT -1 OFFSET 1");
        expect_none("running flag and missing end disagree",
                    "SELECT id, is_running, end_time FROM time_entry WHERE (is_running = 1) != (end_time IS NULL)");
        expect_none("an end lies before its start",
                    "SELECT id, start_time, end_time FROM time_entry WHERE start_time IS NULL OR "
                    "(end_time IS NOT NULL AND julianday(end_time) < julianday(start_time))");
        expect_none("a negative duration", "SELECT id, duration FROM time_entry WHERE duration < 0");
        expect_none("an entry names a project that is gone",
                    "SELECT id, project_id FROM time_entry WHERE project_id IS NOT NULL AND "
                    "lower(project_id) NOT IN (SELECT lower(id) FROM project)");
        expect_none("a project names a client that is gone",
                    "SELECT id, client_id FROM project WHERE client_id IS NOT NULL AND "
                    "lower(client_id) NOT IN (SELECT lower(id) FROM client)");
        if (whole) {
            expect_none("dangling rows", "PRAGMA foreign_key_check");
            EXPECT_EQ(concurrent_rows_text(concurrent_rows(db(), "PRAGMA integrity_check")), "ok|\n");
        }
        EXPECT_EQ(invoiced_row(), invoiced_before) << "the invoiced entry changed";
    }

    std::filesystem::path container;
    std::shared_ptr<rure::rerud::sync::SuiteSync> sync;
    ConcurrentFacts facts;
};

// The paths that do not come through a window: a deep link and an agent hook starting and
// stopping timers, the heartbeat, and the phone companion booking entries, each on a thread
// of its own. They work only while
// a round's calls are under way, so that the rules are checked on a store at rest.
class ConcurrentSideThreads {
public:
    ConcurrentSideThreads(std::shared_ptr<state::AppState> state, std::vector<std::string> projects)
        : state_(std::move(state)), projects_(std::move(projects)) {
        for (const auto source : {orchestrator::timers::StartSource::deepLink, orchestrator::timers::StartSource::mcp}) {
            threads_.emplace_back([this, source] {
                std::mt19937 rng(concurrent_env("RURE_CONCURRENT_SEED", kConcurrentSeed) + static_cast<std::uint32_t>(source));
                while (step([&] { start_and_stop(rng, source); })) {}
            });
        }
        threads_.emplace_back([this] {
            while (step([&] { orchestrator::timers::heartbeat(state_); })) {}
        });
        threads_.emplace_back([this] {
            std::mt19937 rng(concurrent_env("RURE_CONCURRENT_SEED", kConcurrentSeed) + 100);
            while (step([&] { phone_sends(rng); })) {}
        });
    }
    ~ConcurrentSideThreads() { join(); }

    void resume(std::vector<std::string> projects) {
        {
            std::lock_guard lock(projects_mutex_);
            projects_ = std::move(projects);
        }
        paused_ = false;
    }
    // Returns once no thread is inside a step; a step that does not end in time is a hang,
    // reported here (before the join that would then wait for it).
    void pause() {
        paused_ = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kConcurrentAnswerSeconds);
        while (busy_ > 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a deep link, agent hook, heartbeat or phone step hangs";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void join() {
        stop_ = true;
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    // Runs one step unless paused; false once told to stop.
    template <class Step>
    bool step(Step&& work) {
        ++busy_;
        if (!paused_ && !stop_) work();
        --busy_;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return !stop_;
    }

    void start_and_stop(std::mt19937& rng, orchestrator::timers::StartSource source) {
        orchestrator::timers::TimerStartRequest request;
        {
            std::lock_guard lock(projects_mutex_);
            request.project_id = projects_[rng() % projects_.size()];
        }
        request.description = "agent session";
        request.source = source;
        const auto started = orchestrator::timers::start_timer(state_, request);
        if (started && rng() % 2) (void)orchestrator::timers::stop_timer_with_facts(state_, *started, std::nullopt);
    }

    // The phone companion sends a finished entry (one of a few, so that some arrive twice) and
    // reads the catalog it shows.
    void phone_sends(std::mt19937& rng) {
        storage::RemoteTimeEntry received;
        received.uuid.fill(0x42);
        received.uuid[15] = static_cast<std::uint8_t>(rng() % 8);
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        received.start = now - concurrent_between(rng, 600, 7200);
        received.end = received.start + concurrent_between(rng, 60, 540);
        received.note = "from the phone";
        {
            std::lock_guard lock(projects_mutex_);
            received.project_id = projects_[rng() % projects_.size()];
        }
        const storage::Store& store = state_->services().store;
        (void)storage::remote::book_received_entry(store, received, core::time::UtcDateTime::now());
        (void)storage::remote::catalog_items(store, core::time::UtcDateTime::now());
    }

    std::shared_ptr<state::AppState> state_;
    std::mutex projects_mutex_;
    std::vector<std::string> projects_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{true};
    std::atomic<int> busy_{0};
    std::vector<std::thread> threads_;
};

TEST_F(ConcurrentCommands, ConflictingCallsFromEveryWindowAreAllAnsweredAndKeepTheStoreSound) {
    const std::string invoiced_before = invoiced_row();
    ASSERT_NE(invoiced_before.find("INV-7"), std::string::npos);
    const std::vector<ConcurrentPlanner>& planners = concurrent_planners();
    const std::uint32_t seed = concurrent_env("RURE_CONCURRENT_SEED", kConcurrentSeed);
    const int rounds = static_cast<int>(concurrent_env("RURE_CONCURRENT_ROUNDS", kConcurrentRounds));
    std::mt19937 rng(seed);
    std::uint64_t revision = state->revision();
    std::uint64_t data_revision = state->data_revision();
    const std::uint64_t data_revision_at_start = data_revision;

    ConcurrentSideThreads side(state, facts.projects);
    for (int round = 0; round < rounds; ++round) {
        replace_deleted();
        ASSERT_FALSE(HasFailure());
        const ConcurrentFacts now = round_facts();
        struct Pending {
            ConcurrentCall call;
            std::string window;
            std::optional<Answer> answer;
        };
        auto pending = std::make_shared<std::vector<Pending>>();
        std::ostringstream schedule;
        schedule << "seed " << seed << ", round " << round << ":\n";
        for (int i = 0; i < kConcurrentCallsPerRound; ++i) {
            ConcurrentCall call = planners[rng() % planners.size()](rng, now);
            std::vector<std::string> windows;
            for (const char* label : {"main", "panel", "mini", "nudge"}) {
                if (access.is_allowed(call.command, label, webview::ExecutionContext::Local)) windows.emplace_back(label);
            }
            const std::string window = windows.empty() ? "main" : concurrent_pick(rng, windows);
            schedule << "  " << window << " " << call.command << " " << call.args.dump() << "\n";
            pending->push_back(Pending{std::move(call), window, std::nullopt});
        }
        SCOPED_TRACE(schedule.str());
        // Every call leaves before any answer is awaited: the main-thread bodies run between
        // the pool's timer work and the side threads' writes.
        for (std::size_t i = 0; i < pending->size(); ++i) {
            Pending& p = (*pending)[i];
            app->invoke(p.window, p.call.command, p.call.args, [pending, i](bool ok, Json value) {
                (*pending)[i].answer = Answer{ok, std::move(value)};
            });
        }
        const auto all_answered = [&pending] {
            for (const Pending& p : *pending) {
                if (!p.answer) return false;
            }
            return true;
        };
        side.resume(now.projects);
        const bool answered_all = run_loop_for(kConcurrentAnswerSeconds, all_answered);
        side.pause();
        if (!answered_all) {
            for (const Pending& p : *pending) {
                if (!p.answer) ADD_FAILURE() << p.window << " " << p.call.command << ": no answer in time";
            }
            break;
        }
        for (const Pending& p : *pending) {
            // A refusal is a text for the user; a success on the invoiced entry would be a fault.
            if (!p.answer->ok) {
                EXPECT_TRUE(p.answer->value.is_string()) << p.call.command << ": " << p.answer->value.dump();
            }
            if (p.call.args.value("entryId", "") == facts.invoiced &&
                (p.call.command == "update_entry" || p.call.command == "delete_entry")) {
                EXPECT_FALSE(p.answer->ok) << p.call.command << " changed the invoiced entry";
            }
        }
        expect_store_rules(invoiced_before, false);
        EXPECT_GE(state->revision(), revision);
        EXPECT_GE(state->data_revision(), data_revision);
        revision = state->revision();
        data_revision = state->data_revision();
        if (HasFailure()) break;
    }
    side.join();
    expect_store_rules(invoiced_before, true);
    // Suite sync, once idle, shows exactly the finished entries the store holds (a running one
    // joins the graph when it stops): none lost, none left behind by a delete that raced an edit.
    ASSERT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
    EXPECT_EQ(concurrent_rows_text(concurrent_rows(container / "rure.projection.sqlite",
                                                   "SELECT lower(substr(urn, length('rerud:rure/timeentry/') + 1)) "
                                                   "FROM nodes WHERE type = 'timeentry' ORDER BY 1")),
              concurrent_rows_text(concurrent_rows(db(), "SELECT lower(id) FROM time_entry WHERE is_running = 0 AND "
                                                   "end_time IS NOT NULL ORDER BY 1")));
    EXPECT_GT(state->data_revision(), data_revision_at_start);
}

}  // namespace
}  // namespace rure::app::commands::testing
