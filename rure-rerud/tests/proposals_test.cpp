// Project proposals for meeting entries from what the graph knows about their meetings and
// from the app's own history, and the cache of node titles.
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/rerud/proposals.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

class ProposalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = graph::CoreStore::open(container);
        ASSERT_TRUE(opened);
        core.emplace(std::move(opened).value());
        auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::riri);
        ASSERT_TRUE(projection);
        meetings.emplace(std::move(projection).value());
        client("ca", "A");
        client("cb", "B");
    }

    void client(const std::string& id, const std::string& name, bool active = true) {
        Client c;
        c.id = id;
        c.name = name;
        c.is_active = active;
        clients.push_back(c);
    }
    void project(const std::string& id, const std::string& client_id, std::optional<std::string> engagement = std::nullopt,
                 bool active = true) {
        Project p;
        p.id = id;
        p.name = id;
        p.client_id = client_id;
        p.kg_engagement_id = std::move(engagement);
        p.is_active = active;
        projects.push_back(p);
    }
    TimeEntry entry(const std::string& id, std::optional<std::string> project_id = std::nullopt,
                    std::optional<std::string> description = std::nullopt, UtcDateTime start = at(2025, 3, 1, 9)) {
        TimeEntry e;
        e.id = id;
        e.project_id = std::move(project_id);
        e.entry_description = std::move(description);
        e.start_time = start;
        entries.push_back(e);
        return e;
    }
    void meeting(const std::string& id, const std::string& props) {
        graph::GraphNode node(graph::Urn(graph::SuiteApp::riri, "meeting", id), "Meeting " + id, graph::graph_now());
        node.propsJSON = props;
        node.timestamp = graph::graph_now();
        ASSERT_TRUE(meetings->upsert_node_unguarded(node));
    }
    void edge(const std::string& meeting_id, graph::EdgeType type, const graph::Urn& other) {
        ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(graph::Urn(graph::SuiteApp::riri, "meeting", meeting_id), other,
                                                          type, graph::SuiteApp::riri, graph::graph_now())));
    }
    void contact(const std::string& id, const std::string& email, std::optional<std::string> org) {
        const std::string sql = "INSERT INTO contacts(id,displayName,emails,orgId,createdAt,updatedAt) VALUES ('" + id +
                                "','" + id + "','[\"" + email + "\"]'," + (org ? "'" + *org + "'" : std::string("NULL")) +
                                ",'2025-01-01 00:00:00.000','2025-01-01 00:00:00.000')";
        ASSERT_EQ(sqlite3(container / "core.sqlite", sql), "");
    }
    void organization(const std::string& id, const std::string& domain) {
        graph::Organization o;
        o.id = id;
        o.name = id;
        o.domain = domain;
        ASSERT_TRUE(core->upsert_organization(o));
    }
    // "project (source)" of the one proposal for the entry, or "none".
    std::string propose(const TimeEntry& target, bool with_graph = true) {
        auto out = meeting_proposals(with_graph ? std::optional(container) : std::nullopt, clients, projects, entries,
                                     {target});
        if (out.empty()) return "none";
        return out.front().project_id + " (" + std::string(storage::proposal_source_name(out.front().source)) + ")";
    }

    TempDir dir;
    fs::path container = dir.path() / "rerud";
    std::optional<graph::CoreStore> core;
    std::optional<graph::ProjectionStore> meetings;
    std::vector<Client> clients;
    std::vector<Project> projects;
    std::vector<TimeEntry> entries;
};

TEST_F(ProposalsTest, TheMeetingsEngagementDecidesFirst) {
    project("pa", "ca", "ENG-1");
    project("pb", "cb", "eng-2");
    meeting("m1", R"({"engagementId":"eng-1"})");
    TimeEntry tracked = entry("riri-M1");
    tracked.client_id = "cb";
    EXPECT_EQ(propose(tracked), "pa (ririProject)");

    meeting("m2", R"({"engagementId":"eng-1"})");
    edge("m2", graph::EdgeType::TrackedAs, graph::Urn(graph::SuiteApp::core, "engagement", "Eng-2"));
    TimeEntry two = entry("riri-m2");
    two.client_id = "ca";
    EXPECT_EQ(propose(two), "none");
}

TEST_F(ProposalsTest, ClientsAreVotedForByTheEntryOrTheAttendees) {
    project("pa", "ca");
    project("pa-done", "ca", std::nullopt, false);  // archived: never proposed
    project("pb", "cb");
    project("pb2", "cb");
    project("off", "cc");
    client("cc", "C", false);
    TimeEntry with_client = entry("riri-x");
    with_client.client_id = "CA";
    EXPECT_EQ(propose(with_client), "pa (ririClient)");

    // Two attendees' contacts in A, one in B: A wins.
    meeting("m3", R"({"attendees":[" Ann@a.example","bob@a.example","carl@b.example","nobody"]})");
    contact("k1", "ann@a.example", "CA");
    contact("k2", "bob@a.example", "ca");
    contact("k3", "carl@b.example", "cb");
    EXPECT_EQ(propose(entry("riri-m3")), "pa (attendeeClient)");
    // The entry's own client is archived: the attendees decide.
    TimeEntry archived_client = entry("riri-m3");
    archived_client.client_id = "cc";
    EXPECT_EQ(propose(archived_client), "pa (attendeeClient)");
    // A meeting id in capitals is the same meeting.
    meeting("M6", R"({"attendees":["ann@a.example","bob@a.example"]})");
    EXPECT_EQ(propose(entry("riri-m6")), "pa (attendeeClient)");

    // An attendee without contact counts by the domain of their address.
    organization("cb", "B.example ");
    meeting("m4", R"({"attendees":["dora@b.EXAMPLE","eve@b.example"]})");
    entry("riri-old", "pb2", "Other", at(2025, 2, 1));
    entry("riri-older", "pb", "Other", at(2025, 1, 1));
    EXPECT_EQ(propose(entry("riri-m4")), "pb2 (attendeeClient)");
    // Both projects last used at the same start: no proposal.
    entry("riri-same", "pb", "Other", at(2025, 2, 1));
    EXPECT_EQ(propose(entry("riri-m4")), "none");
    // Two projects of the client, neither used yet: no proposal either.
    client("cd", "D");
    project("pd1", "cd");
    project("pd2", "cd");
    TimeEntry unused = entry("riri-y");
    unused.client_id = "cd";
    EXPECT_EQ(propose(unused), "none");

    // One in A, one in B: no winner, no proposal.
    meeting("m5", R"({"attendees":["ann@a.example","carl@b.example"]})");
    EXPECT_EQ(propose(entry("riri-m5")), "none");
    // A contact attached to the meeting who also attends it votes once: still no winner.
    meeting("m7", R"({"attendees":["ann@a.example","carl@b.example"]})");
    edge("m7", graph::EdgeType::About, graph::Urn(graph::SuiteApp::core, "contact", "k1"));
    EXPECT_EQ(propose(entry("riri-m7")), "none");
}

TEST_F(ProposalsTest, EarlierMeetingsWithTheSameTitleOrAttendeesDecideLast) {
    project("pa", "ca");
    project("pb", "cb");
    entry("riri-h1", "pa", "Standup");
    entry("riri-h2", "pa", " standup ");
    entry("riri-h3", "pb", "Standup");
    entry("plain", "pb", "Standup");  // not a meeting entry: not history
    EXPECT_EQ(propose(entry("riri-t1", std::nullopt, "STANDUP"), false), "pa (earlierTitle)");

    meeting("h4", R"({"attendees":["x@y.example"]})");
    meeting("t2", R"({"attendees":["X@y.example "]})");
    entry("riri-h4", "pb", "Meeting");
    EXPECT_EQ(propose(entry("riri-t2", std::nullopt, "Meeting")), "pb (earlierAttendees)");
    EXPECT_EQ(propose(entry("riri-t2", std::nullopt, "Meeting"), false), "none");
    EXPECT_EQ(propose(entry("riri-", std::nullopt, "Meeting")), "none");

    TimeEntry assigned = entry("riri-t3", "pa", "Standup");
    EXPECT_EQ(propose(assigned), "none");
}

// The proposals for many entries in one call are those each entry gets alone, in the order of
// the entries: the projects and the history looked up for one entry are not another's.
TEST_F(ProposalsTest, ManyEntriesInOneCallGetWhatEachGetsAlone) {
    project("pa", "ca", "eng-a");
    project("pb", "cb");
    project("pb2", "cb", "ENG-B");
    entry("riri-h1", "pa", "Standup");
    entry("riri-h2", "pb", " review ");
    entry("riri-h3", "pb2", "Review");
    entry("riri-h4", "pb2", "Review", at(2025, 3, 2, 9));
    meeting("h1", R"({"attendees":["ann@a.example"]})");
    meeting("h2", R"({"attendees":["bob@b.example"]})");
    meeting("t3", R"({"attendees":["Bob@b.example"]})");
    meeting("t4", R"({"engagementId":"eng-b"})");
    meeting("t5", R"({"attendees":["ann@a.example","bob@b.example"]})");
    std::vector<TimeEntry> targets = {entry("riri-t1", std::nullopt, "standup"), entry("riri-t2", std::nullopt, "REVIEW"),
                                      entry("riri-t3", std::nullopt, "Meeting"), entry("riri-t4"),
                                      entry("riri-t5", std::nullopt, "Meeting"), entry("riri-t6", std::nullopt, "Other")};
    TimeEntry by_client = entry("riri-t7");
    by_client.client_id = "CB";
    targets.push_back(by_client);
    std::vector<std::string> alone;
    for (const TimeEntry& target : targets) alone.push_back(target.id + " " + propose(target));
    std::vector<std::string> together;
    for (const auto& p : meeting_proposals(container, clients, projects, entries, targets)) {
        together.push_back(p.entry_id + " " + p.project_id + " (" + std::string(storage::proposal_source_name(p.source)) +
                           ")");
    }
    EXPECT_EQ(alone, (std::vector<std::string>{"riri-t1 pa (earlierTitle)", "riri-t2 pb2 (earlierTitle)",
                                               "riri-t3 pb (earlierAttendees)", "riri-t4 pb2 (ririProject)",
                                               "riri-t5 none", "riri-t6 none", "riri-t7 pb2 (ririClient)"}));
    std::erase_if(alone, [](const std::string& line) { return line.ends_with(" none"); });
    EXPECT_EQ(together, alone);
}

TEST_F(ProposalsTest, TheTitleCacheReadsTheGraphOnlyForTitlesItDoesNotHave) {
    meeting("c1", "{}");
    NodeTitleCache cache;
    EXPECT_EQ(cached_node_lookup(cache, container, "rerud:riri/meeting/c1"), "Meeting c1");
    // A node without a title has none to show, and is read again until it has one.
    graph::GraphNode untitled(graph::Urn(graph::SuiteApp::riri, "meeting", "c3"), "", graph::graph_now());
    ASSERT_TRUE(meetings->upsert_node_unguarded(untitled));
    EXPECT_FALSE(cached_node_lookup(cache, container, "rerud:riri/meeting/c3"));
    untitled.title = "Titled later";
    ASSERT_TRUE(meetings->upsert_node_unguarded(untitled));
    EXPECT_EQ(cached_node_lookup(cache, container, "rerud:riri/meeting/c3"), "Titled later");

    fs::remove(container / "riri.projection.sqlite");
    EXPECT_EQ(cached_node_lookup(cache, container, "rerud:riri/meeting/c1"), "Meeting c1");
    EXPECT_FALSE(cached_node_lookup(cache, container, "rerud:riri/meeting/c2"));
    EXPECT_FALSE(cached_node_lookup(cache, container, "not a urn"));
    EXPECT_EQ(cache.titles.size(), 2u);
}

TEST_F(ProposalsTest, ARefreshAfterAGraphChangeReplacesRenamedTitlesAndDropsTheGoneOnes) {
    NodeTitleCache cache;
    EXPECT_FALSE(refresh_node_titles(cache, container));
    for (const char* id : {"renamed", "deleted", "untitled", "kept"}) {
        meeting(id, "{}");
        ASSERT_TRUE(cached_node_lookup(cache, container, std::string("rerud:riri/meeting/") + id));
    }
    EXPECT_FALSE(refresh_node_titles(cache, container));

    graph::GraphNode renamed(graph::Urn(graph::SuiteApp::riri, "meeting", "renamed"), "Renamed", graph::graph_now());
    ASSERT_TRUE(meetings->upsert_node_unguarded(renamed));
    ASSERT_TRUE(meetings->delete_node(graph::Urn(graph::SuiteApp::riri, "meeting", "deleted")));
    graph::GraphNode untitled(graph::Urn(graph::SuiteApp::riri, "meeting", "untitled"), "", graph::graph_now());
    ASSERT_TRUE(meetings->upsert_node_unguarded(untitled));
    EXPECT_TRUE(refresh_node_titles(cache, container));

    struct Case {
        const char* id;
        std::optional<std::string> title;
    };
    const Case cases[] = {
        {"renamed", "Renamed"},
        {"deleted", std::nullopt},
        {"untitled", std::nullopt},
        {"kept", "Meeting kept"},
    };
    for (const Case& c : cases) {
        const auto held = cache.titles.find(std::string("rerud:riri/meeting/") + c.id);
        const std::optional<std::string> title =
            held == cache.titles.end() ? std::nullopt : std::optional<std::string>(held->second);
        EXPECT_EQ(title, c.title) << c.id;
    }
    EXPECT_FALSE(refresh_node_titles(cache, container));
}

}  // namespace
}  // namespace rure::rerud::testing
