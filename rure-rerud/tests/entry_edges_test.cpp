// The repair's read of the entries' `for` edges: read in two halves on two connections, it
// answers for every entry what one pass over the table answers, also for an entry whose edges
// lie in both halves.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/parallel.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>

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

}  // namespace
}  // namespace rure::rerud::testing
