// The suite search's answers held against recorded ones: a generated suite graph (every kind of
// node, thousands of invoices and expenses, names in several scripts, broken rows) and a table
// of typed queries and recent lists, each answered by a fresh reader and by the palette's
// searcher (first and repeated call). The hits of each case (order, facts, deep links, actions)
// must equal the recorded ones in data/suite_search/: each hit's URN and a digest of its whole
// encoded form.
//
// The recorded answers change only with a deliberate change of what the search finds: then run
// the tests once with RERUD_GRAPH_RECORD_SEARCH_HITS=1, which writes the files anew, and review
// the difference.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/suite_search.hpp>

#include "test_support.hpp"

namespace rerud::graph {
namespace {
namespace search_golden {

namespace fs = std::filesystem;
namespace ss = suite_search;

using testing::Dice;

const std::vector<std::string> kWords = {
    "budget",  "planning", "review",  "offer",   "website", "design",  "sprint",  "report",  "travel",
    "hotel",   "support",  "contract", "release", "roadmap", "hiring",  "audit",   "tax",     "payment",
    "Café",    "résumé",   "Müller",  "Straße",  "Öl",      "naïve",   "Встреча", "бюджет",  "отчёт",
    "会議",    "予算",     "報告書",  "Αθήνα",   "λογαριασμός", "e-mail", "R&D",   "weekly"};
const std::vector<std::string> kPeople = {"Anna", "Ben", "Zoë", "Jürgen", "Наталья", "李雷", "O'Brien", "Ana-María"};
const std::vector<std::string> kStates = {"draft", "open", "paid", "overdue", "cancelled"};

std::string date_text(Dice& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2025-%02zu-%02zuT%02zu:%02zu:00Z", 1 + d.below(12), 1 + d.below(28), d.below(24),
                  d.below(60));
    return buf;
}

std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }

// This thread narrowed to one of its cores while it lives, as `taskset -c N` starts a program.
class OnOneCore {
public:
    OnOneCore() {
        if (sched_getaffinity(0, sizeof was_, &was_) != 0) return;
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &was_)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        narrowed_ = sched_setaffinity(0, sizeof one, &one) == 0;
        EXPECT_TRUE(narrowed_) << "sched_setaffinity";
    }
    ~OnOneCore() {
        if (narrowed_) (void)sched_setaffinity(0, sizeof was_, &was_);
    }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

private:
    cpu_set_t was_{};
    bool narrowed_ = false;
};

struct Writer {
    sqlite::Statement insert;
    SuiteApp app;

    // `timestamp` is bound as text, as an integer (Unix seconds) or as NULL.
    void node(const std::string& type, const std::string& id, const std::string& title, const std::string& props,
              const std::string& search, const sqlite::Value& timestamp,
              const std::optional<std::string>& subtitle = std::nullopt) {
        const std::string urn = "rerud:" + std::string(suite_app_name(app)) + "/" + type + "/" + id;
        const bool ok = insert.bind_all(urn, type, std::string(suite_app_name(app)), title, sqlite::Value(subtitle),
                                        timestamp, props, search) &&
                        insert.run();
        insert.reset();
        ASSERT_TRUE(ok) << urn;
    }
};

template <class Fill>
void write_projection(const fs::path& dir, SuiteApp app, Fill fill) {
    auto store = ProjectionStore::open(dir, app);
    ASSERT_TRUE(store) << store.error().to_string();
    auto lock = store->lock_conn();
    ASSERT_TRUE(lock);
    sqlite::Connection& c = lock->get();
    ASSERT_TRUE(c.execute_batch("BEGIN"));
    auto insert = c.prepare(
        "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '2025-06-01 00:00:00.000')");
    ASSERT_TRUE(insert);
    Writer w{std::move(*insert), app};
    fill(w);
    ASSERT_TRUE(c.execute_batch("COMMIT"));
}

std::string words(Dice& d, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += d.pick(kWords);
    }
    return out;
}

// The graph every case searches.
void build_graph(const fs::path& dir) {
    Dice d;
    {
        auto core = CoreStore::open(dir);
        ASSERT_TRUE(core) << core.error().to_string();
        auto lock = core->lock_conn();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->get().execute_batch(
            "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES "
            "('o1','Acme GmbH','2025-01-01','2025-01-01'),('o2','Müller & Söhne','2025-01-01','2025-01-01'),"
            "('o3','東京商事','2025-01-01','2025-01-01'),('o4','Ωμέγα ΑΕ','2025-01-01','2025-01-01');"
            "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
            "('e1','Website relaunch','rerud:core/org/o1','active','2025-01-01','2025-01-01'),"
            "('e2','Ölwechsel Service','o2','active','2025-01-01','2025-01-01'),"
            "('e3','Дизайн сайта','o3','active','2025-01-01','2025-01-01'),"
            "('e4','Orphan work','gone','active','2025-01-01','2025-01-01');"
            "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) VALUES "
            "('zar.openContactChat','zar','Open chat','{}','{\"safe\":true,\"title\":{\"de\":\"Chat öffnen\",\"en\":\"Open chat\"}}','2025-01-01'),"
            "('zar.knockContact','zar','Knock','{}','{\"safe\":false}','2025-01-01');"));
    }
    write_projection(dir, SuiteApp::riri, [&](Writer& w) {
        for (int i = 0; i < 420; ++i) {
            // Most meetings are weekly ones, more than the first pass keeps of a kind.
            const std::string title = (i % 5 < 3 ? "Weekly " : "") + words(d, 2) + " " + std::to_string(i % 37);
            std::string attendees;
            for (std::size_t k = 0, n = d.below(4); k < n; ++k) attendees += (k ? "," : "") + quoted(d.pick(kPeople));
            std::string props = R"({"attendees":[)" + attendees + R"(],"start":")" + date_text(d) +
                                R"(","durationSeconds":)" + std::to_string(900 * (1 + d.below(8))) + "}";
            if (i % 41 == 0) props = "not json";
            if (i % 43 == 0) props = R"({"attendees":"Anna","start":"2025-03-14T09:30:00Z"})";
            if (i % 29 == 0) props = R"({"attendees":["Anna"],"start":"2025-03-14T09:30:00Z"})";
            // Words only in the search text are found by the first pass and dropped by the second.
            const std::string search = title + (i % 3 == 0 ? " " + words(d, 2) : "");
            w.node("meeting", "m" + std::to_string(i), title, props, search,
                   "2025-" + std::to_string(10 + i % 3) + "-01 09:00:00.000");
        }
        for (int i = 0; i < 320; ++i) {
            const std::string type = i % 3 == 0 ? "decision" : "task";
            const std::string text = words(d, 1);
            std::string props = R"({"text":)" + quoted(text) + R"(,"done":)" + (i % 4 == 0 ? "true" : "false") +
                                R"(,"archived":)" + (i % 9 == 0 ? "true" : "false");
            if (i % 2 == 0) props += R"(,"assignee":)" + quoted(d.pick(kPeople));
            if (i % 5 == 0) props += R"(,"meetingURN":"rerud:riri/meeting/m)" + std::to_string(d.below(420)) + "\"";
            if (i % 11 == 0) props += R"(,"meetingURN":"rerud:riri/meeting/gone-)" + std::to_string(i) + "\"";
            if (i % 13 == 0) props += R"(,"meetingURN":"rerud:zar/call/c1")";
            props += "}";
            if (i % 17 == 0) props = R"({"done":true})";
            const std::string title = (i % 2 ? "Send " : "Prepare ") + words(d, 2);
            w.node(type, "k" + std::to_string(i), title, props, title + " " + text,
                   "2025-09-" + std::to_string(10 + i % 20) + " 12:00:00.000");
        }
        w.node("meeting", "bad/id", "Weekly budget with a slash", "{}", "Weekly budget with a slash", "2025-12-01");
        w.node("meeting", std::string(161, 'a'), "Weekly budget long id", "{}", "Weekly budget long id", "2025-12-01");
        w.node("transcript", "t1", "Weekly budget transcript", "{}", "Weekly budget transcript", "2025-12-01");
    });
    write_projection(dir, SuiteApp::rure, [&](Writer& w) {
        for (int i = 0; i < 300; ++i) {
            const std::string engagement = std::vector<std::string>{"e1", "e2", "e3", "e4", "none"}[i % 5];
            std::string props = R"({"startTime":")" + date_text(d) + R"(","durationSeconds":)" +
                                std::to_string(60 * d.below(300));
            if (engagement != "none") props += R"(,"engagementId":")" + engagement + "\"";
            if (i % 7 == 0) props += R"(,"durationMinutes":)" + std::to_string(d.below(90));
            props += "}";
            const std::string title = words(d, 2);
            const std::optional<std::string> subtitle =
                i % 3 == 0 ? std::optional<std::string>("Acme \u00B7 " + d.pick(kWords)) : std::nullopt;
            // The time-tracking app writes project and client names into most search texts.
            const std::map<std::string, std::string> named = {{"e1", "Website relaunch Acme GmbH"},
                                                              {"e2", "Ölwechsel Service Müller & Söhne"},
                                                              {"e3", "Дизайн сайта 東京商事"}};
            const auto it = named.find(engagement);
            const std::string search = title + " " + (it != named.end() && i % 4 != 1 ? it->second : words(d, 1));
            w.node("timeentry", "t" + std::to_string(i), title, props, search,
                   "2025-08-" + std::to_string(10 + i % 20) + " 08:00:00.000", subtitle);
        }
    });
    write_projection(dir, SuiteApp::zuruz, [&](Writer& w) {
        // More invoices and expenses than the search reads of the newest; equal, integer and
        // missing timestamps among them.
        for (int i = 0; i < 2300; ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "R-2025-%04d", i);
            const std::int64_t gross = i % 10 == 0 ? 123456 : static_cast<std::int64_t>(d.below(2'000'000)) - 1000;
            const std::string org = std::vector<std::string>{"rerud:core/org/o1", "o2", "o3", "o4", "gone"}[i % 5];
            std::string props = R"({"number":")" + std::string(number) + R"(","grossCents":)" + std::to_string(gross) +
                                R"(,"netCents":)" + std::to_string(gross * 100 / 119) + R"(,"currencyCode":"EUR","issueDate":")" +
                                date_text(d).substr(0, 10) + R"(","state":")" + d.pick(kStates) + R"(","orgId":")" + org + "\"}";
            if (i % 97 == 0) props = R"({"number":5})";
            const std::string title = "Invoice " + std::string(number);
            sqlite::Value ts("2025-" + std::to_string(1 + i % 12) + "-01 10:00:00.000");
            if (i % 50 == 0) ts = sqlite::Value();
            if (i % 70 == 0) ts = sqlite::Value(std::int64_t{1741946400} + i);
            w.node("invoice", "i" + std::to_string(i), title, props, i % 4 == 0 ? title + " " + words(d, 1) : title, ts);
        }
        for (int i = 0; i < 2300; ++i) {
            std::string props = R"({"vendorName":)" + quoted(d.pick(kWords) + " AG") + R"(,"category":)" +
                                quoted(d.pick(kWords)) + R"(,"grossCents":)" + std::to_string(d.below(500'000)) +
                                R"(,"currencyCode":"EUR",)" +
                                (i % 6 == 0 ? R"("paymentDate":")" : R"("expenseDate":")") + date_text(d).substr(0, 10) +
                                "\"}";
            if (i % 89 == 0) props = R"({"grossCents":1.5,"expenseDate":"2025-03-14"})";
            const std::string title = "Expense " + words(d, 1);
            w.node("expense", "x" + std::to_string(i), title, props, title, "2025-" + std::to_string(1 + i % 12) + "-15");
        }
    });
    write_projection(dir, SuiteApp::zar, [&](Writer& w) {
        for (int i = 0; i < 300; ++i) {
            const std::string title = d.pick(kPeople) + " " + words(d, 1);
            w.node("contact", "c" + std::to_string(i), title, "{}", title, "2025-07-01 00:00:00.000");
        }
        for (int i = 0; i < 200; ++i) {
            std::string participants;
            for (std::size_t k = 0, n = 1 + d.below(3); k < n; ++k) participants += (k ? "," : "") + quoted(d.pick(kPeople));
            const std::string props = R"({"participants":[)" + participants + R"(],"start":")" + date_text(d) +
                                      R"(","durationSeconds":)" + std::to_string(60 * d.below(90)) + "}";
            const std::string title = "Call " + words(d, 2);
            w.node("call", "c" + std::to_string(i), title, props, title, "2025-07-02 00:00:00.000");
        }
        w.node("contact", "weird", "Weekly \"quoted\" AND (b*) budget", "{}", "Weekly \"quoted\" AND (b*) budget",
               "2025-07-03");
    });
}

// Typed queries of words: prefixes, case, diacritics, other scripts.
const std::vector<std::string> kWordQueries = {
    "",
    "   ",
    "*:()\"",
    "b",
    "w",
    "weekly",
    "weekly planning",
    "WEEKLY Planning",
    "plan",
    "cafe",
    "CAFÉ",
    "Müller",
    "muller",
    "strasse",
    "Straße",
    "naive",
    "встреча",
    "Встреча бюджет",
    "ОТЧЁТ",
    "会議",
    "予",
    "αθηνα",
    "Acme",
    "Website relaunch",
    "Ölwechsel",
    "東京",
    "Anna",
    "zoe",
    "Наталья",
    "paid",
    "EUR",
};

// Typed queries of numbers, dates, FTS5 operators and punctuation, which must stay plain text.
const std::vector<std::string> kOtherQueries = {
    "14.03.2025",
    "2025-03-14",
    "1.234",
    "1234,56",
    "R-2025-0042",
    "\"budget\" AND (b*)",
    "budget OR",
    "NOT budget",
    "budget NEAR/2 review",
    "title:budget",
    "budget*",
    "^budget",
    "a\"b",
    "e-mail",
    "R&D",
    "O'Brien",
    "budget review offer website design sprint report travel hotel support",
    std::string(250, 'x') + " budget",
    "\xF0\x9F\x99\x82 budget",
    "bud\xFFget",
};

enum class Graph { full, empty, zuruz_missing, core_missing, riri_broken };

// A query of none asks for the recent list.
struct Case {
    Graph graph;
    std::optional<std::string> query;
    SuiteApp exclude;
    std::uint64_t limit;
};

std::string graph_name(Graph g) {
    switch (g) {
        case Graph::full: return "full";
        case Graph::empty: return "empty";
        case Graph::zuruz_missing: return "zuruz-missing";
        case Graph::core_missing: return "core-missing";
        case Graph::riri_broken: return "riri-broken";
    }
    return "";
}

// The cases of each test, one recorded file per test.
std::vector<Case> typed(const std::vector<std::string>& queries) {
    std::vector<Case> out;
    for (const auto& q : queries) out.push_back({Graph::full, q, SuiteApp::rure, 3});
    return out;
}

std::vector<Case> excludes_and_limits() {
    std::vector<Case> out;
    for (const char* q : {"weekly", "budget", "Acme", "w", "paid"}) {
        for (SuiteApp exclude : {SuiteApp::riri, SuiteApp::zar, SuiteApp::zuruz, SuiteApp::core}) {
            out.push_back({Graph::full, q, exclude, 3});
        }
    }
    // Project and client names come from the core database's engagements and organisations.
    for (const char* q : {"Website relaunch", "Ölwechsel", "Дизайн", "Acme GmbH", "Müller Söhne", "東京商事"}) {
        out.push_back({Graph::full, q, SuiteApp::riri, 3});
        out.push_back({Graph::core_missing, q, SuiteApp::riri, 3});
    }
    for (std::uint64_t limit : {0, 1, 2, 50, 80}) out.push_back({Graph::full, "weekly planning", SuiteApp::rure, limit});
    out.push_back({Graph::full, "Anna", SuiteApp::rure, 50});
    out.push_back({Graph::full, "1.234", SuiteApp::rure, 1});
    out.push_back({Graph::full, "Acme", SuiteApp::core, 1});
    return out;
}

std::vector<Case> missing_and_broken() {
    std::vector<Case> out;
    for (Graph g : {Graph::empty, Graph::zuruz_missing, Graph::core_missing, Graph::riri_broken}) {
        for (const char* q : {"weekly", "Acme", "1234,56", "b", "Anna"}) out.push_back({g, q, SuiteApp::rure, 3});
        out.push_back({g, std::nullopt, SuiteApp::rure, 3});
    }
    out.push_back({Graph::full, std::nullopt, SuiteApp::rure, 8});
    out.push_back({Graph::full, std::nullopt, SuiteApp::riri, 2});
    out.push_back({Graph::full, std::nullopt, SuiteApp::core, 0});
    return out;
}

std::string case_name(const Case& c) {
    const std::string what =
        c.query ? "search " + nlohmann::json(*c.query).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                : "recent";
    return graph_name(c.graph) + " " + what + " exclude " + std::string(suite_app_name(c.exclude)) + " limit " +
           std::to_string(c.limit);
}

// A hit as recorded: its URN and a digest (64-bit FNV-1a) of its whole encoded form.
std::string recorded_form(const SuiteSearchHit& hit) {
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : to_json(hit).dump()) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(h));
    return hit.urn + " " + digest;
}

std::vector<std::string> recorded_forms(const std::vector<SuiteSearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(recorded_form(h));
    return out;
}

class SearchGolden : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testing::TempDir();
        const fs::path full = root_->path() / "full";
        fs::create_directories(full);
        build_graph(full);
        auto copy_without = [&](Graph g, const std::string& name) {
            const fs::path to = root_->path() / graph_name(g);
            fs::copy(full, to, fs::copy_options::recursive);
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(to / (name + suffix));
            return to;
        };
        fs::create_directories(root_->path() / graph_name(Graph::empty));
        copy_without(Graph::zuruz_missing, "zuruz.projection.sqlite");
        copy_without(Graph::core_missing, "core.sqlite");
        const fs::path broken = copy_without(Graph::riri_broken, "riri.projection.sqlite");
        std::ofstream(broken / "riri.projection.sqlite", std::ios::binary) << std::string(4096, 'Z') << "no database";
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static fs::path graph_dir(Graph g) { return root_->path() / graph_name(g); }

    // Runs every case with a fresh reader and twice with the palette's searcher (kept per
    // graph), then holds the answers to the recorded file `name`.jsonl.
    void expect_recorded(const std::string& name, const std::vector<Case>& all) {
        std::map<Graph, ss::SuiteSearcher> searchers;
        std::set<std::string> names;
        for (const Case& c : all) ASSERT_TRUE(names.insert(case_name(c)).second) << "twice: " << case_name(c);
        std::vector<std::pair<std::string, std::vector<std::string>>> answers;
        std::vector<std::vector<SuiteSearchHit>> hits_of_case;
        for (const Case& c : all) {
            auto reader = GraphReader::open(graph_dir(c.graph));
            auto fresh = c.query ? ss::search(reader, *c.query, c.exclude, c.limit) : ss::recent(reader, c.exclude, c.limit);
            ASSERT_TRUE(fresh) << case_name(c) << ": " << fresh.error().to_string();
            answers.emplace_back(case_name(c), recorded_forms(*fresh));
            hits_of_case.push_back(*fresh);
            if (c.query) {
                // On one core the projections are read one after the other, on their own
                // connections: the same answer as read side by side.
                OnOneCore pinned;
                auto alone = ss::search(reader, *c.query, c.exclude, c.limit);
                ASSERT_TRUE(alone) << case_name(c) << ": " << alone.error().to_string();
                EXPECT_EQ(recorded_forms(*alone), answers.back().second) << case_name(c) << " on one core";
            }
            auto& searcher = searchers.try_emplace(c.graph, graph_dir(c.graph)).first->second;
            for (int round = 0; round < 2; ++round) {
                auto kept = c.query ? searcher.search(*c.query, c.exclude, c.limit) : searcher.recent(c.exclude, c.limit);
                ASSERT_TRUE(kept) << case_name(c) << ": " << kept.error().to_string();
                EXPECT_EQ(recorded_forms(*kept), answers.back().second) << case_name(c) << " round " << round;
            }
        }

        const fs::path path = fs::path(RURE_TEST_SOURCE_DIR) / "tests" / "data" / "suite_search" / (name + ".jsonl");
        if (std::getenv("RERUD_GRAPH_RECORD_SEARCH_HITS") != nullptr) {
            fs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (const auto& [c, hits] : answers) out << nlohmann::json{{"case", c}, {"hits", hits}}.dump() << '\n';
            GTEST_SKIP() << "recorded " << answers.size() << " cases in " << path;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::map<std::string, std::vector<std::string>> recorded;
        for (std::string line; std::getline(in, line);) {
            const auto l = nlohmann::json::parse(line);
            recorded[l.at("case").get<std::string>()] = l.at("hits").get<std::vector<std::string>>();
        }
        EXPECT_EQ(recorded.size(), answers.size()) << "cases recorded but no longer run";
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const auto& [c, hits] = answers[i];
            auto it = recorded.find(c);
            if (it == recorded.end()) {
                ADD_FAILURE() << "no recorded hits for " << c;
                continue;
            }
            if (hits == it->second) continue;
            std::string now;
            for (const auto& h : hits_of_case[i]) now += "\n  " + to_json(h).dump();
            ADD_FAILURE() << c << ": the hits differ from the recorded ones; now:" << now;
        }
    }

    static testing::TempDir* root_;
};
testing::TempDir* SearchGolden::root_ = nullptr;

TEST_F(SearchGolden, TypedWords) { expect_recorded("typed_words", typed(kWordQueries)); }

TEST_F(SearchGolden, TypedNumbersOperatorsAndPunctuation) { expect_recorded("typed_other", typed(kOtherQueries)); }

TEST_F(SearchGolden, ExcludedAppsAndLimits) { expect_recorded("excludes_and_limits", excludes_and_limits()); }

TEST_F(SearchGolden, MissingAndBrokenDatabasesAndRecentLists) {
    expect_recorded("missing_and_broken", missing_and_broken());
}

}  // namespace search_golden
}  // namespace
}  // namespace rerud::graph
