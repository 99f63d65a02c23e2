// The suite container when the system refuses a write: the event log and the event cursors keep
// what they held, say why, and take the next write once the disk has room again.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/event_consumer.hpp>

#include "test_support.hpp"
#include "write_faults.hpp"

namespace rerud::graph {
namespace {

namespace fs = std::filesystem;
using ::rerud::support::testing::FailingCall;
using ::rerud::support::testing::FailingCalls;
using ::rerud::support::testing::hidden_files_in;
using ::rerud::support::testing::SmallDisk;

TEST(EventLogOnAFullDisk, AnAppendFailsKeepsTheLogAndTheNextOneGoesInOnceSpaceIsBack) {
    auto disk = SmallDisk::mount(2 << 20);
    if (!disk) GTEST_SKIP() << "no right to mount a small file system here";
    std::optional<CoreStore> store;
    {
        auto opened = CoreStore::open(disk->path() / "rerud");
        ASSERT_TRUE(opened) << opened.error().to_string();
        store.emplace(std::move(opened).value());
    }
    const Urn urn(SuiteApp::rure, "timeentry", "e1");
    auto first = store->append_event("timeentry.updated", urn, "{}", SuiteApp::rure);
    ASSERT_TRUE(first) << first.error().to_string();
    const std::string large = "{\"note\":\"" + std::string(512 * 1024, 'n') + "\"}";

    disk->fill(0);
    auto refused = store->append_event("timeentry.updated", urn, large, SuiteApp::rure);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("full"), std::string::npos) << refused.error().to_string();
    auto kept = store->events_since(0, 10);
    ASSERT_TRUE(kept) << kept.error().to_string();
    ASSERT_EQ(kept.value().size(), 1u);
    EXPECT_EQ(kept.value()[0].seq, first.value());

    disk->release();
    auto next = store->append_event("timeentry.updated", urn, large, SuiteApp::rure);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_GT(next.value(), first.value());
    EXPECT_EQ(store->events_since(first.value(), 10).value().size(), 1u);
}

// The cursor's step the system refuses, and the number a reader finds afterwards.
struct RefusedCursorStep {
    const char* name;
    FailingCall call;
    int error;
    bool stored;        // the call succeeds
    std::int64_t read;  // what load() finds afterwards
};

void PrintTo(const RefusedCursorStep& step, std::ostream* os) { *os << step.name; }

const RefusedCursorStep kRefusedCursorSteps[] = {
    // A full disk stops the temporary file: the cursor keeps its number.
    {"WriteOnAFullDisk", FailingCall::write, ENOSPC, false, 41},
    // A refused rename falls back to writing the cursor file in place.
    {"RenameRefused", FailingCall::rename, EBUSY, true, 42},
};

class RefusedCursor : public ::testing::TestWithParam<RefusedCursorStep> {};

TEST_P(RefusedCursor, KeepsOrReplacesTheNumberWholeAndLeavesNoTemporaryFile) {
    const RefusedCursorStep& step = GetParam();
    testing::TempDir dir;
    const EventCursor cursor("rure", dir.path());
    ASSERT_TRUE(cursor.store(41));
    {
        FailingCalls refuse(step.call, dir.path(), step.error);
        auto stored = cursor.store(42);
        EXPECT_EQ(static_cast<bool>(stored), step.stored);
        EXPECT_GE(refuse.refused(), 1);
    }
    EXPECT_EQ(cursor.load(), step.read);
    EXPECT_EQ(hidden_files_in(dir.path()), 0u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "only the cursor file";

    ASSERT_TRUE(cursor.store(43));
    EXPECT_EQ(cursor.load(), 43);
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusedCursor, ::testing::ValuesIn(kRefusedCursorSteps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rerud::graph
