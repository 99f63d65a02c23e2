// The invoiced-entries watch on the container's change bus, against a real core.sqlite that a
// foreign suite app changes with the sqlite3 shell under the core writer lock.
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/app/services/suite_sync_watch.hpp>

#include "store_fixture.hpp"

namespace {

using namespace rure::app::services::testing;
namespace watch_ns = rure::app::services::suite_sync;
using Timings = rerud::graph::change_bus_timings::Timings;

class InvoicedWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rure-services-watch-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        container_ = dir_ / "rerud";
        fs::create_directories(container_);
        ASSERT_TRUE(rerud::graph::CoreStore::open(container_));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The statements run by the sqlite3 shell under flock(1) on core.oslock; `post` then
    // rewrites graph.changed as a suite app's post does.
    void foreign_app(const std::string& statements, bool post = true) const {
        const fs::path changed = container_ / "graph.changed";
        std::string command = "flock -x " + shell_quote((container_ / "core.oslock").string()) +
                              " sqlite3 -batch -cmd '.timeout 10000' " + shell_quote((container_ / "core.sqlite").string()) +
                              " " + shell_quote(statements);
        if (post) {
            command += " && v=$(cat " + shell_quote(changed.string()) + " 2>/dev/null || echo 0) && echo $((v+1)) > " +
                       shell_quote(changed.string());
        }
        ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
    }
    // A draft of the invoicing app covering the entry.
    static std::string covers(const std::string& invoice, const std::string& entry) {
        return "INSERT INTO edges(id,fromUrn,toUrn,type,createdBy,createdAt) VALUES ('" + invoice + entry +
               "','rerud:zuruz/invoice/" + invoice + "','rerud:rure/timeentry/" + entry +
               "','draft_covers','zuruz','2025-03-01 10:00:00.000');";
    }

    fs::path dir_;
    fs::path container_;
};

TEST_F(InvoicedWatchTest, ReportsAChangeOnlyWhenTheInvoicedEntriesDiffer) {
    foreign_app(covers("i1", "e1"));
    watch_ns::InvoicedWatch watch(container_);
    EXPECT_EQ(watch.invoiced(),
              (rure::app::services::data::DraftInvoiceMap{{"rerud:rure/timeentry/e1", "rerud:zuruz/invoice/i1"}}));

    struct Step {
        const char* what;
        std::string statements;
        bool changed;
    };
    const Step steps[] = {
        {"nothing new", "SELECT 1;", false},
        {"an unrelated event", "INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES ('meeting.updated',"
                               "'rerud:riri/meeting/m1','{}','riri','2025-03-01 10:00:00.000');", false},
        {"an edge another app made", "INSERT INTO edges(id,fromUrn,toUrn,type,createdBy,createdAt) VALUES ('x',"
                                     "'rerud:zuruz/invoice/i9','rerud:rure/timeentry/e9','draft_covers','riri',"
                                     "'2025-03-01 10:00:00.000');", false},
        {"a second entry covered", covers("i1", "e2"), true},
        {"the same again", "SELECT 1;", false},
        {"the draft dropped", "DELETE FROM edges WHERE type='draft_covers' AND createdBy='zuruz';", true},
    };
    for (const Step& s : steps) {
        foreign_app(s.statements);
        EXPECT_EQ(watch.on_graph_change(), s.changed) << s.what;
    }
    EXPECT_TRUE(watch.invoiced().empty());

    // A graph that cannot be read has none: a change from some to none.
    foreign_app(covers("i2", "e3"));
    ASSERT_TRUE(watch.on_graph_change());
    fs::remove_all(container_);
    EXPECT_TRUE(watch.on_graph_change());
    EXPECT_FALSE(watch.on_graph_change());
}

TEST_F(InvoicedWatchTest, AnInvoiceRenamedOrRemovedByItsAppChangesTheTitleTheRowsShow) {
    namespace graph = rerud::graph;
    {
        auto invoices = graph::ProjectionStore::open(container_, graph::SuiteApp::zuruz);
        ASSERT_TRUE(invoices) << invoices.error().to_string();
        for (const char* id : {"i1", "i2"}) {
            ASSERT_TRUE(invoices->upsert_node_unguarded(
                graph::GraphNode(graph::Urn(graph::SuiteApp::zuruz, "invoice", id), std::string("Draft ") + id,
                                 graph::GraphTime{})));
        }
    }
    rure::rerud::NodeTitleCache titles;
    watch_ns::InvoicedWatch watch(container_, &titles);
    const std::string i1 = "rerud:zuruz/invoice/i1";
    const std::string i2 = "rerud:zuruz/invoice/i2";
    EXPECT_EQ(rure::rerud::cached_node_lookup(titles, container_, i1), "Draft i1");
    EXPECT_EQ(rure::rerud::cached_node_lookup(titles, container_, i2), "Draft i2");

    const auto invoicing_app = [&](const std::string& statement) {
        const std::string command = "sqlite3 -batch -cmd '.timeout 10000' " +
                                    shell_quote((container_ / "zuruz.projection.sqlite").string()) + " " +
                                    shell_quote(statement);
        ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
    };
    struct Step {
        const char* what;
        std::string statement;
        bool changed;
        std::optional<std::string> title1;
        std::optional<std::string> title2;
    };
    const Step steps[] = {
        {"nothing new", "SELECT 1;", false, "Draft i1", "Draft i2"},
        {"i1 numbered", "UPDATE nodes SET title='RE-2026-001' WHERE urn='" + i1 + "';", true, "RE-2026-001", "Draft i2"},
        {"the same again", "SELECT 1;", false, "RE-2026-001", "Draft i2"},
        {"i2 removed", "DELETE FROM nodes WHERE urn='" + i2 + "';", true, "RE-2026-001", std::nullopt},
    };
    for (const Step& s : steps) {
        invoicing_app(s.statement);
        EXPECT_EQ(watch.on_graph_change(), s.changed) << s.what;
        EXPECT_EQ(rure::rerud::cached_node_lookup(titles, container_, i1), s.title1) << s.what;
        EXPECT_EQ(rure::rerud::cached_node_lookup(titles, container_, i2), s.title2) << s.what;
    }
}

TEST_F(InvoicedWatchTest, TheSubscriptionAsksForDataOnlyAfterAPostThatChangedThem) {
    auto watch = std::make_shared<watch_ns::InvoicedWatch>(container_);
    std::atomic<int> handled{0};
    std::atomic<int> data_changed{0};
    auto subscription = watch_ns::subscribe_graph_changes(
        container_,
        [&] {
            ++handled;
            return watch->on_graph_change();
        },
        [&] { ++data_changed; });
    ASSERT_TRUE(subscription.active());

    const auto wait_for = [](const std::atomic<int>& counter, int value) {
        for (int i = 0; i < 250 && counter.load() < value; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return counter.load();
    };
    // A post whose change leaves the invoiced entries alone: the handler runs, no data change.
    foreign_app("SELECT 1;");
    EXPECT_EQ(wait_for(handled, 1), 1);
    EXPECT_EQ(data_changed.load(), 0);

    // A post covering three entries: one handler call, one data change.
    foreign_app(covers("i1", "e1") + covers("i1", "e2") + covers("i1", "e3"));
    EXPECT_EQ(wait_for(data_changed, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(handled.load(), 2);
    EXPECT_EQ(data_changed.load(), 1);
    EXPECT_EQ(watch->invoiced().size(), 3u);

    subscription.stop();
    foreign_app(covers("i1", "e4"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(handled.load(), 2);
}

TEST_F(InvoicedWatchTest, ThePeriodicCallFindsAChangeWhosePostWasMissed) {
    auto watch = std::make_shared<watch_ns::InvoicedWatch>(container_);
    std::atomic<int> data_changed{0};
    const Timings quick{std::chrono::milliseconds(20), std::chrono::milliseconds(20), std::chrono::milliseconds(300)};
    auto subscription = watch_ns::subscribe_graph_changes(
        container_, [&] { return watch->on_graph_change(); }, [&] { ++data_changed; }, quick);
    foreign_app(covers("i1", "e1"), /*post=*/false);
    for (int i = 0; i < 150 && data_changed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(data_changed.load(), 1);
}

}  // namespace
