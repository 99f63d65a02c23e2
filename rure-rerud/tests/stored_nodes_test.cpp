// The repair's read of the stored time-entry nodes: read in two halves on two connections, it
// gives the same nodes in the same order and the same digest as the halves read in turn, and
// nodes of other types stay out of both. The digest changes with a node of either half.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <rerud/base/parallel.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/projection_store.hpp>

#include "../src/sync/stored_nodes.hpp"
#include "temp_dir.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;
using sync::time_entries::NodeTexts;
using sync::time_entries::StoredNodes;

struct StoredWritten {
    std::string type;
    std::string id;
    bool subtitle;
};

// Writes the nodes in order (so that their rowids follow it) into a fresh projection.
void write_stored_nodes(const std::filesystem::path& container, const std::vector<StoredWritten>& nodes) {
    auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::rure);
    ASSERT_TRUE(projection);
    const auto when = *graph::db::time_from_unix_seconds(std::int64_t{1'700'000'000});
    for (const StoredWritten& w : nodes) {
        graph::GraphNode node(graph::Urn(graph::SuiteApp::rure, w.type, w.id), "Title " + w.id, when);
        if (w.subtitle) node.subtitle = "Sub " + w.id;
        node.propsJSON = R"({"id":")" + w.id + R"("})";
        node.searchText = "search " + w.id;
        ASSERT_TRUE(projection->upsert_node_unguarded(node));
    }
}

// The URNs in reading order, and whether each node has the texts write_nodes gave it.
std::vector<std::string> read_stored_back(const std::filesystem::path& container, bool split,
                                          std::vector<bool>& as_written) {
    graph::GraphReader reader = graph::GraphReader::open(container);
    auto nodes = StoredNodes::read(reader, StoredNodes::Keep::Texts, split);
    EXPECT_TRUE(nodes);
    std::vector<std::string> urns;
    as_written.clear();
    if (!nodes) return urns;
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        const std::string urn(nodes->urn(i));
        const std::string id = urn.substr(urn.rfind('/') + 1);
        urns.push_back(urn);
        as_written.push_back(nodes->same_as(i, NodeTexts{"Title " + id, "Sub " + id, R"({"id":")" + id + R"("})",
                                                         "search " + id}));
        EXPECT_EQ(nodes->find(urn), i) << urn;
    }
    return urns;
}

// The digest of the nodes as a read keeping `keep` gives it.
sync::time_entries::Digest read_digest(const std::filesystem::path& container, StoredNodes::Keep keep, bool split) {
    graph::GraphReader reader = graph::GraphReader::open(container);
    auto nodes = StoredNodes::read(reader, keep, split);
    EXPECT_TRUE(nodes);
    return nodes ? nodes->digest() : sync::time_entries::Digest{};
}

TEST(StoredNodesTest, TwoHalvesReadTheNodesOfOnePass) {
    if (::rerud::base::parallel::usable_cores() < 2) {
        GTEST_SKIP() << "one usable core: the nodes are read in one pass only";
    }
    struct Case {
        const char* name;
        std::vector<StoredWritten> nodes;
    };
    const std::vector<Case> cases{
        {"no node", {}},
        {"one node", {{"timeentry", "e1", true}}},
        {"other types only", {{"client", "c1", true}, {"project", "p1", true}}},
        {"entries among other types, one without a subtitle",
         {{"client", "c1", true},
          {"timeentry", "e1", true},
          {"timeentry", "e2", false},
          {"project", "p1", true},
          {"timeentry", "e3", true},
          {"timeentry", "e4", true},
          {"timeentry", "e5", true},
          {"invoice", "i1", true},
          {"timeentry", "e6", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::rerud::support::testing::TempDir dir("rure-stored-nodes");
        const auto container = dir.path() / "rerud";
        write_stored_nodes(container, c.nodes);
        std::vector<std::string> expected;
        std::vector<bool> expected_texts;
        for (const StoredWritten& w : c.nodes) {
            if (w.type != "timeentry") continue;
            expected.push_back(graph::Urn(graph::SuiteApp::rure, "timeentry", w.id).to_string());
            // same_as holds only for a node with a subtitle.
            expected_texts.push_back(w.subtitle);
        }
        const auto digest = read_digest(container, StoredNodes::Keep::Digest, false);
        for (const bool split : {false, true}) {
            SCOPED_TRACE(split ? "two halves" : "one pass");
            std::vector<bool> as_written;
            EXPECT_EQ(read_stored_back(container, split, as_written), expected);
            EXPECT_EQ(as_written, expected_texts);
            EXPECT_EQ(read_digest(container, StoredNodes::Keep::Digest, split), digest);
            EXPECT_EQ(read_digest(container, StoredNodes::Keep::TextsAndDigest, split), digest);
        }
    }
}

TEST(StoredNodesTest, TheDigestChangesWithANodeOfEitherHalf) {
    // Eight rows: the lower half holds the rows up to the fourth, the upper half the others.
    const std::vector<StoredWritten> nodes{
        {"timeentry", "e1", true}, {"timeentry", "e2", true}, {"client", "c1", true},  {"timeentry", "e3", true},
        {"timeentry", "e4", true}, {"project", "p1", true},   {"timeentry", "e5", true}, {"timeentry", "e6", true}};
    const auto digest_of = [](const std::vector<StoredWritten>& written) {
        ::rerud::support::testing::TempDir dir("rure-stored-digest");
        const auto container = dir.path() / "rerud";
        write_stored_nodes(container, written);
        const auto digest = read_digest(container, StoredNodes::Keep::Digest, false);
        if (::rerud::base::parallel::usable_cores() > 1) {
            EXPECT_EQ(read_digest(container, StoredNodes::Keep::Digest, true), digest);
        }
        return digest;
    };
    const auto unchanged = digest_of(nodes);
    EXPECT_EQ(digest_of(nodes), unchanged);
    struct Case {
        const char* name;
        std::size_t row;
    };
    for (const Case& c : {Case{"a node of the lower half", 1}, Case{"a node of the upper half", 6}}) {
        SCOPED_TRACE(c.name);
        auto changed = nodes;
        changed[c.row].subtitle = false;
        EXPECT_NE(digest_of(changed), unchanged);
    }
}


// A node whose search text another writer left empty reads back with its title as search
// text. The repair finds it the same as the entry's node exactly when the graph's reader does:
// when the entry's search text is its title.
TEST(StoredNodesTest, AnEmptySearchTextIsTheTitleAsTheGraphReadsIt) {
    struct Case {
        const char* name;
        const char* stored_search;
        const char* entry_search;
        bool same;
    };
    const Case cases[] = {
        {"blank, the entry searched by its title", "", "Call", true},
        {"blank, the entry searched by more", "", "Call Website Acme", false},
        {"the title itself", "Call", "Call", true},
        {"another text", "Website", "Call", false},
    };
    ::rerud::support::testing::TempDir dir("rure-stored-search");
    const auto container = dir.path() / "rerud";
    {
        auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::rure);
        ASSERT_TRUE(projection);
        const auto when = *graph::db::time_from_unix_seconds(std::int64_t{1'700'000'000});
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            graph::GraphNode node(graph::Urn(graph::SuiteApp::rure, "timeentry", "e" + std::to_string(i)), "Call", when);
            node.subtitle = "30 min";
            node.searchText = cases[i].stored_search;
            ASSERT_TRUE(projection->upsert_node_unguarded(node));
        }
    }
    graph::GraphReader reader = graph::GraphReader::open(container);
    const auto nodes = StoredNodes::read(reader, StoredNodes::Keep::Texts, false);
    ASSERT_TRUE(nodes);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const graph::Urn urn(graph::SuiteApp::rure, "timeentry", "e" + std::to_string(i));
        auto read = reader.node(urn);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->searchText == c.entry_search, c.same);
        const std::size_t at = nodes->find(urn.to_string());
        ASSERT_NE(at, StoredNodes::npos);
        EXPECT_EQ(nodes->same_as(at, NodeTexts{"Call", "30 min", "{}", c.entry_search}), c.same);
    }
}

}  // namespace
}  // namespace rure::rerud::testing
