// The repair's read of the entries' `for` edges: read in two halves on two connections, it
// answers for every entry what one pass over the table answers, also for an entry whose edges
// lie in both halves.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rerud/base/parallel.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/sqlite/sqlite.hpp>

#include "../src/sync/entry_writes.hpp"
#include "temp_dir.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;
using sync::time_entries::EntryForEdges;

struct EdgeWritten {
    graph::Urn from;
    graph::Urn to;
    graph::EdgeType type = graph::EdgeType::For;
};

graph::Urn entry_node(const std::string& id) { return graph::Urn(graph::SuiteApp::rure, "timeentry", id); }
graph::Urn engagement(const std::string& id) { return graph::Urn(graph::SuiteApp::core, "engagement", id); }

TEST(EntryEdgesTest, TwoHalvesAnswerAsOnePass) {
    if (::rerud::base::parallel::usable_cores() < 2) {
        GTEST_SKIP() << "one usable core: the edges are read in one pass only";
    }
    ::rerud::support::testing::TempDir dir("rure-entry-edges");
    const auto container = dir.path() / "rerud";
    // Written in order, so that their rowids follow it: the first and the last edge (both of
    // "split") fall into different halves.
    const std::vector<EdgeWritten> edges{
        {entry_node("split"), engagement("g1")},
        {entry_node("one"), engagement("g1")},
        {entry_node("org-only"), graph::Urn(graph::SuiteApp::core, "organization", "o1")},
        {graph::Urn(graph::SuiteApp::rure, "project", "p1"), engagement("g2")},
        {entry_node("belongs"), engagement("g3"), graph::EdgeType::BelongsTo},
        {entry_node("two"), engagement("g1")},
        {entry_node("two"), engagement("g2")},
        {entry_node("late"), engagement("g4")},
        {entry_node("split"), engagement("g2")},
    };
    {
        auto core = graph::CoreStore::open(container);
        ASSERT_TRUE(core);
        const auto when = *graph::db::time_from_unix_seconds(std::int64_t{1'700'000'000});
        for (const EdgeWritten& e : edges) {
            ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(e.from, e.to, e.type, graph::SuiteApp::rure, when)));
        }
    }
    struct Asked {
        const char* entry;
        std::optional<std::string> engagement;
        bool aligned;
    };
    const std::vector<Asked> asked{
        {"one", "g1", true},
        {"one", "g2", false},
        {"one", std::nullopt, false},
        {"split", "g1", false},  // two edges to engagements, one in each half
        {"split", "g2", false},
        {"split", std::nullopt, false},
        {"two", "g1", false},
        {"two", "g2", false},
        {"org-only", std::nullopt, true},
        {"org-only", "g1", false},
        {"belongs", std::nullopt, true},
        {"belongs", "g3", false},
        {"late", "g4", true},
        {"late", "", false},  // an empty id names no engagement
        {"none", std::nullopt, true},
        {"none", "g1", false},
        {"p1", std::nullopt, true},  // a project's edge is no entry's
    };
    graph::GraphReader reader = graph::GraphReader::open(container);
    ASSERT_NE(reader.core(), nullptr);
    const std::filesystem::path path = graph::RerudContainer::core_path(container);
    auto one_pass = EntryForEdges::read(*reader.core());
    auto halves = EntryForEdges::read(*reader.core(), &path);
    ASSERT_TRUE(one_pass && halves);
    for (const Asked& a : asked) {
        SCOPED_TRACE(std::string(a.entry) + " / " + a.engagement.value_or("(none)"));
        std::size_t one_hint = 0;
        std::size_t halves_hint = 0;
        EXPECT_EQ(one_pass->aligned(a.entry, a.engagement, one_hint), a.aligned);
        EXPECT_EQ(halves->aligned(a.entry, a.engagement, halves_hint), a.aligned);
    }
}

// The halves split the edges' rowids wherever they lie: from the smallest to the largest one
// SQLite can hold, or all at 0 and below, as rows copied in with their rowids may have them.
TEST(EntryEdgesTest, TwoHalvesAnswerAsOnePassForAnyRowids) {
    if (::rerud::base::parallel::usable_cores() < 2) {
        GTEST_SKIP() << "one usable core: the edges are read in one pass only";
    }
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
    // The rowids of the edges below, in their order.
    struct Case {
        const char* name;
        std::vector<std::int64_t> rowids;
    };
    const std::vector<Case> cases{
        {"one edge", {7}},
        {"gaps, the middle rowid an edge's", {1, 5, 6, 9}},
        {"at 0 and below", {-3, -2, -1, 0}},
        {"the smallest and the largest rowid", {kLowest, -1, 1, kHighest}},
    };
    const std::vector<EdgeWritten> edges{
        {entry_node("stray"), engagement("g1")},
        {entry_node("two"), engagement("g1")},
        {entry_node("two"), engagement("g2")},
        {entry_node("late"), engagement("g4")},
    };
    const std::vector<std::pair<const char*, std::optional<std::string>>> asked{
        {"stray", std::nullopt}, {"stray", "g1"}, {"two", "g1"}, {"two", std::nullopt},
        {"late", "g4"},          {"late", "g1"},  {"none", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::rerud::support::testing::TempDir dir("rure-entry-edges");
        const auto container = dir.path() / "rerud";
        {
            auto core = graph::CoreStore::open(container);
            ASSERT_TRUE(core);
            const auto when = *graph::db::time_from_unix_seconds(std::int64_t{1'700'000'000});
            for (std::size_t i = 0; i < c.rowids.size(); ++i) {
                const EdgeWritten& e = edges[i];
                ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(e.from, e.to, e.type, graph::SuiteApp::rure, when)));
            }
        }
        const std::filesystem::path path = graph::RerudContainer::core_path(container);
        {
            auto conn = ::rerud::sqlite::Connection::open(path, ::rerud::sqlite::Connection::kReadWrite);
            ASSERT_TRUE(conn);
            // Out of the way first, then each edge (rowids 1, 2, ... as written) to its own.
            constexpr std::int64_t kAside = 1'000'000'000;
            ASSERT_TRUE(conn->execute("UPDATE edges SET rowid = rowid + ?1", {::rerud::sqlite::Value(kAside)}));
            for (std::size_t i = 0; i < c.rowids.size(); ++i) {
                ASSERT_TRUE(conn->execute("UPDATE edges SET rowid = ?1 WHERE rowid = ?2",
                                          {::rerud::sqlite::Value(c.rowids[i]),
                                           ::rerud::sqlite::Value(kAside + static_cast<std::int64_t>(i) + 1)}));
            }
        }
        graph::GraphReader reader = graph::GraphReader::open(container);
        ASSERT_NE(reader.core(), nullptr);
        auto one_pass = EntryForEdges::read(*reader.core());
        auto halves = EntryForEdges::read(*reader.core(), &path);
        ASSERT_TRUE(one_pass && halves);
        for (const auto& [entry, engaged] : asked) {
            SCOPED_TRACE(std::string(entry) + " / " + engaged.value_or("(none)"));
            std::size_t one_hint = 0;
            std::size_t halves_hint = 0;
            EXPECT_EQ(halves->aligned(entry, engaged, halves_hint), one_pass->aligned(entry, engaged, one_hint));
        }
    }
}

// A row that does not read as an edge is what the write's own read of the entry's edges makes
// of it: a row that read fails on fails the whole read (every entry is then left to the
// writes), one it leaves out is no edge of the entry, and one it reads counts as one. The
// ends, the type and the author are looked at before the other columns.
TEST(EntryEdgesTest, RowsInOtherFormsAreReadAsTheWritesOwnReadReadsThem) {
    enum class Read { Fails, Kept, LeftOut };
    struct Case {
        const char* set;  // what the entry's edge is changed to
        Read read;
    };
    const std::vector<Case> cases{
        {"id = NULL", Read::Fails},
        {"id = CAST('e-1' AS BLOB)", Read::Fails},
        {"propsJSON = NULL", Read::Kept},
        {"propsJSON = '{\"weight\":1}'", Read::Kept},
        {"propsJSON = CAST('{}' AS BLOB)", Read::Fails},
        {"createdAt = 'no time'", Read::Fails},
        {"createdAt = CAST('2024-01-01T10:00:00Z' AS BLOB)", Read::Fails},
        {"createdAt = 1700000000", Read::Kept},
        {"createdAt = 1700000000.5", Read::Kept},
        {"createdAt = '2024-01-01 10:00'", Read::Kept},
        {"createdAt = '2024-01-01T10:00:00+02:00'", Read::Kept},
        {"createdBy = 'nobody'", Read::LeftOut},
        {"createdBy = CAST('rure' AS BLOB)", Read::Fails},
        {"toUrn = 'engagement g1'", Read::LeftOut},
        {"toUrn = 'rerud:core/engagement/'", Read::LeftOut},
        {"toUrn = CAST('rerud:core/engagement/g1' AS BLOB)", Read::Fails},
        {"type = CAST('for' AS BLOB)", Read::LeftOut},
        {"fromUrn = 'rerud:rure/timeentry/'", Read::LeftOut},
        {"id = NULL, createdBy = 'nobody'", Read::LeftOut},
        {"createdAt = 'no time', toUrn = 'engagement g1'", Read::LeftOut},
        {"propsJSON = CAST('{}' AS BLOB), createdBy = 'nobody'", Read::LeftOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ::rerud::support::testing::TempDir dir("rure-entry-edges");
        const auto container = dir.path() / "rerud";
        {
            auto core = graph::CoreStore::open(container);
            ASSERT_TRUE(core);
            const auto when = *graph::db::time_from_unix_seconds(std::int64_t{1'700'000'000});
            for (const char* id : {"before", "odd", "after"}) {
                ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(entry_node(id), engagement("g1"), graph::EdgeType::For,
                                                                  graph::SuiteApp::rure, when)));
            }
        }
        const std::filesystem::path path = graph::RerudContainer::core_path(container);
        {
            auto conn = ::rerud::sqlite::Connection::open(path, ::rerud::sqlite::Connection::kReadWrite);
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn->execute(std::string("UPDATE edges SET ") + c.set + " WHERE fromUrn = '" +
                                      entry_node("odd").to_string() + "'"));
        }
        graph::GraphReader reader = graph::GraphReader::open(container);
        ASSERT_NE(reader.core(), nullptr);
        // The write's own read, for the entry.
        const std::vector<std::string> odd{entry_node("odd").to_string()};
        auto written = graph::core_store::edges_from_each(*reader.core(), odd, graph::EdgeType::For);
        ASSERT_EQ(!written, c.read == Read::Fails);
        if (written) {
            EXPECT_EQ((*written)[0].size(), c.read == Read::Kept ? 1U : 0U);
        }
        for (const bool in_halves : {false, true}) {
            SCOPED_TRACE(in_halves ? "in halves" : "in one pass");
            auto edges = EntryForEdges::read(*reader.core(), in_halves ? &path : nullptr);
            ASSERT_EQ(!edges, c.read == Read::Fails);
            if (!edges) continue;
            std::size_t hint = 0;
            EXPECT_EQ(edges->aligned("odd", "g1", hint), c.read == Read::Kept);
            hint = 0;
            EXPECT_EQ(edges->aligned("odd", std::nullopt, hint), c.read == Read::LeftOut);
            for (const char* id : {"before", "after"}) {
                hint = 0;
                EXPECT_TRUE(edges->aligned(id, "g1", hint)) << id;
            }
        }
    }
}

}  // namespace
}  // namespace rure::rerud::testing
