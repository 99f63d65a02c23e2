#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rure/app/orchestrator/change_listener.hpp"
#include "rure/storage/store.hpp"
#include "support.hpp"

namespace {
namespace change_listener_tests {

using namespace std::chrono_literals;
using rure::app::orchestrator::store_change_listener;
using rure::app::orchestrator::testing::TempDir;
using rure::storage::ChangedRow;
using rure::storage::StoreChange;
using rure::storage::StoreTable;
namespace sync = rure::rerud::sync;

// The shared state as the listener sees it: the snapshot requests it got.
struct FakeState {
    std::vector<bool> requests;
    std::shared_ptr<sync::SuiteSync> suite;
    void request_snapshot(bool data_changed) { requests.push_back(data_changed); }
};

class StoreChangeListener : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = rure::storage::Store::open_in_memory(nullptr);
        ASSERT_TRUE(opened);
        store = std::make_unique<rure::storage::Store>(std::move(*opened));
        // No uplift pass is due within a test: what the listener queued stays pending.
        sync::SyncOptions options;
        options.uplift_delay = std::chrono::hours(1);
        suite = sync::SuiteSync::create(container.path(), nullptr, nullptr, options);
        state = std::make_shared<FakeState>();
        state->suite = suite;
        store->subscribe(store_change_listener(std::weak_ptr<FakeState>(state),
                                               [](const FakeState& s) { return s.suite; }));
    }
    void TearDown() override {
        suite->shutdown();
        EXPECT_TRUE(suite->wait_uplift_idle(5s));
    }

    TempDir container;
    std::unique_ptr<rure::storage::Store> store;
    std::shared_ptr<sync::SuiteSync> suite;
    std::shared_ptr<FakeState> state;
};

struct ChangeCase {
    const char* name;
    StoreChange change;
    bool data_changed;
    std::vector<std::string> queued_clients, queued_projects, queued_entries;
    bool full_repair;
};

class StoreChangeCases : public StoreChangeListener, public ::testing::WithParamInterface<ChangeCase> {};

std::vector<std::string> sorted(const std::unordered_set<std::string>& ids) {
    std::vector<std::string> out(ids.begin(), ids.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(StoreChangeCases, RequestsASnapshotAndQueuesTheCatalogRowsForTheUplift) {
    const ChangeCase& c = GetParam();
    rure::app::orchestrator::on_store_change(
        c.change, [&](bool d) { state->request_snapshot(d); }, suite);
    EXPECT_EQ(state->requests, std::vector<bool>{c.data_changed});
    const auto pending = suite->pending();
    EXPECT_EQ(sorted(pending.client_ids), c.queued_clients);
    EXPECT_EQ(sorted(pending.project_ids), c.queued_projects);
    EXPECT_EQ(sorted(pending.entry_ids), c.queued_entries);
    EXPECT_EQ(pending.full_repair, c.full_repair);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreChangeCases,
    ::testing::Values(
        // Activity samples are not a data change and nothing for the suite.
        ChangeCase{"ActivityOnly", StoreChange{{}, {StoreTable::ActivitySample}}, false, {}, {}, {}, false},
        // Webhooks change data but nothing the suite holds.
        ChangeCase{"WebhookDeliveries",
                   StoreChange{{}, {StoreTable::WebhookConfig, StoreTable::WebhookDelivery}}, true, {}, {}, {}, false},
        ChangeCase{"NothingTouched", StoreChange{}, false, {}, {}, {}, false},
        // Captured rows are sorted by table; rows of the same id collapse; a deleted entry
        // loses its node instead of being queued.
        ChangeCase{"CatalogRows",
                   StoreChange{{ChangedRow{StoreTable::Client, "c1", false}, ChangedRow{StoreTable::Project, "p1", false},
                                ChangedRow{StoreTable::TimeEntry, "e2", false},
                                ChangedRow{StoreTable::TimeEntry, "e3", true},
                                ChangedRow{StoreTable::TimeEntry, "e1", false}},
                               {StoreTable::Client, StoreTable::Project, StoreTable::TimeEntry}},
                   true,
                   {"c1"},
                   {"p1"},
                   {"e1", "e2"},
                   false},
        // A write of projects alone still reaches the uplift.
        ChangeCase{"ProjectRowsAlone", StoreChange{{ChangedRow{StoreTable::Project, "p2", false}}, {StoreTable::Project}},
                   true, {}, {"p2"}, {}, false},
        // Entries written without captured rows: the next pass repairs everything.
        ChangeCase{"EntriesWithoutRows", StoreChange{{}, {StoreTable::TimeEntry}}, true, {}, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreChangeListener, ARealWriteReachesTheSnapshotAndTheUplift) {
    rure::storage::ClientInput input;
    input.name = "Acme";
    auto written = store->create_client(input, *rure::core::time::UtcDateTime::from_unix(1772438400));
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(state->requests, std::vector<bool>{true});
    EXPECT_THAT(sorted(suite->pending().client_ids), ::testing::Contains(written->client.id));
}

TEST_F(StoreChangeListener, WithoutSuiteSyncEveryWriteStillRequestsASnapshot) {
    state->suite = nullptr;
    store->notify_change(StoreChange{{ChangedRow{StoreTable::Client, "c1", false}}, {StoreTable::Client}});
    EXPECT_EQ(state->requests, std::vector<bool>{true});
    EXPECT_TRUE(suite->pending().empty());
}

TEST_F(StoreChangeListener, OnceTheStateIsGoneTheListenerDoesNothing) {
    std::weak_ptr<FakeState> weak = state;
    auto suite_of_calls = std::make_shared<int>(0);
    rure::storage::Store other = std::move(*rure::storage::Store::open_in_memory(nullptr));
    other.subscribe(store_change_listener(weak, [suite_of_calls](const FakeState& s) {
        ++*suite_of_calls;
        return s.suite;
    }));
    state.reset();
    other.notify_change(StoreChange{{ChangedRow{StoreTable::Client, "c1", false}}, {StoreTable::Client}});
    EXPECT_EQ(*suite_of_calls, 0);
    EXPECT_TRUE(suite->pending().empty());
}

// A thread that answers right after its write holds the notices of its writes until the
// answer is out: nothing reaches the state while held, everything after, in write order.
TEST_F(StoreChangeListener, HeldNoticesRunInWriteOrderOnceReleased) {
    state->suite = nullptr;
    const auto write = [&](const char* id, StoreTable table) {
        store->notify_change(StoreChange{{ChangedRow{table, id, false}}, {table}});
    };
    rure::app::orchestrator::HeldChangeNotices held;
    write("c1", StoreTable::Client);
    {
        rure::app::orchestrator::HeldChangeNotices inner;  // an inner hold keeps the outer one's
        write("s1", StoreTable::ActivitySample);
        inner.release();
    }
    EXPECT_TRUE(state->requests.empty());

    // Another thread's writes are not held by this thread's hold.
    std::thread([&] { write("c2", StoreTable::Client); }).join();
    EXPECT_EQ(state->requests, std::vector<bool>{true});

    held.release();
    EXPECT_EQ(state->requests, (std::vector<bool>{true, true, false}));
    write("c3", StoreTable::Client);
    EXPECT_EQ(state->requests, (std::vector<bool>{true, true, false, true})) << "after the release, at once";
}

TEST_F(StoreChangeListener, AHoldLeftWithoutReleaseStillDeliversItsNotices) {
    {
        rure::app::orchestrator::HeldChangeNotices held;
        store->notify_change(StoreChange{{ChangedRow{StoreTable::Client, "c1", false}}, {StoreTable::Client}});
        EXPECT_TRUE(state->requests.empty());
    }
    EXPECT_EQ(state->requests, std::vector<bool>{true});
    EXPECT_THAT(sorted(suite->pending().client_ids), ::testing::ElementsAre("c1"));
}

}  // namespace change_listener_tests
}  // namespace
