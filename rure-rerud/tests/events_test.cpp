// Graph events of the sibling apps reaching the app store: meetings, invoices and catalog
// changes, checked senders and payloads, failing events, the cursor and gaps in the log.
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <system_error>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/rerud/sync/meetings.hpp>
#include <rure/rerud/sync/reconcile.hpp>

#include "../src/sync/failures.hpp"
#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

class EventsTest : public SyncTest {
protected:
    fs::path cursor_file() const { return container / "cursors" / "rerud.lastSeenSeq.rure"; }
    std::int64_t cursor() const {
        const std::string text = read_file(cursor_file());
        return text.empty() ? 0 : std::stoll(text);
    }
    bool logged(const ::rerud::base::log::Capture& log, const std::string& text) const {
        for (const auto& line : log.lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string invoice_state(const std::string& id) {
        auto e = entry(id);
        if (!e) return "missing";
        return e->kg_invoice_ref.value_or("-") + "|" +
               (e->frozen_earnings ? std::to_string(static_cast<int>(*e->frozen_earnings)) : std::string("-"));
    }
};

constexpr const char* kMeetingPayload = R"({"title":"Weekly","start":"2025-03-01T09:00:00+01:00","durationSeconds":5400})";

TEST_F(EventsTest, AFinishedMeetingBecomesOneEntryWithItsEdgeAndEvent) {
    sync->start();
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/m1", kMeetingPayload, "riri");
    ASSERT_TRUE(eventually([&] { return cursor() >= seq; }));
    const auto e = entry("riri-m1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->start_time, at(2025, 3, 1, 8, 0));
    EXPECT_EQ(e->end_time, at(2025, 3, 1, 9, 30));
    EXPECT_EQ(e->entry_description, "Weekly");
    EXPECT_EQ(core_sql("SELECT toUrn FROM edges WHERE type='for' AND fromUrn='rerud:rure/timeentry/riri-m1'"),
              "rerud:riri/meeting/m1");
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-m1");
    EXPECT_EQ(projection_sql("SELECT title || '|' || subtitle FROM nodes WHERE urn='rerud:rure/timeentry/riri-m1'"),
              "Weekly|90 min");

    // The same meeting again adds nothing; from the invoicing app it changes nothing.
    const auto again = foreign_event("meeting.completed", "rerud:riri/meeting/m1", kMeetingPayload, "riri");
    const auto foreign = foreign_event("meeting.completed", "rerud:riri/meeting/m2", kMeetingPayload, "zuruz");
    ASSERT_TRUE(eventually([&] { return cursor() >= foreign; }));
    EXPECT_GT(foreign, again);
    settle();
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-m1");
    EXPECT_FALSE(entry("riri-m2"));
    EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE type='for'"), "1");
}

// The booking tells the other apps of its new node at once, also when the meeting was booked
// before and only its edge and node are written again; the uplift it queues has not run yet.
TEST_F(EventsTest, ABookedMeetingPostsTheChangeBusEachTime) {
    use_waiting_sync();
    auto changes = [&] {
        const std::string text = read_file(container / "graph.changed");
        return text.empty() ? 0 : std::stoll(text);
    };
    for (int booking = 0; booking < 2; ++booking) {
        SCOPED_TRACE(booking);
        foreign_event("meeting.completed", "rerud:riri/meeting/b1", kMeetingPayload, "riri");
        const auto before = changes();
        ASSERT_TRUE(sync->retry());
        EXPECT_GT(changes(), before);
    }
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-b1");
}

// A meeting whose length the meetings app does not give (no end, or seconds with a fraction) is
// booked at its start for 0 minutes, for the user to correct, and the log goes on past it.
TEST_F(EventsTest, AMeetingOfUnknownLengthIsBookedAtItsStartForNoMinutes) {
    sync->start();
    const struct {
        const char* id;
        const char* payload;
    } cases[] = {
        {"z1", R"({"title":"Call","start":"2025-03-01T08:00:00Z"})"},
        {"z2", R"({"title":"Call","start":"2025-03-01T08:00:00Z","durationSeconds":600.5})"},
        {"z3", R"({"title":"Call","start":"2025-03-01T08:00:00Z","end":"2025-03-01T07:00:00Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::string urn = std::string("rerud:riri/meeting/") + c.id;
        const auto seq = foreign_event("meeting.completed", urn, c.payload, "riri");
        ASSERT_TRUE(eventually([&] { return cursor() >= seq; }));
        const std::string id = std::string("riri-") + c.id;
        const auto e = entry(id);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->start_time, at(2025, 3, 1, 8, 0));
        EXPECT_EQ(e->end_time, at(2025, 3, 1, 8, 0));
        EXPECT_EQ(e->duration, 0);
        EXPECT_EQ(core_sql("SELECT toUrn FROM edges WHERE type='for' AND fromUrn='rerud:rure/timeentry/" + id + "'"), urn);
    }
    // The next meeting is booked as ever.
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/m1", kMeetingPayload, "riri");
    ASSERT_TRUE(eventually([&] { return cursor() >= seq; }));
    EXPECT_TRUE(entry("riri-m1"));
}

TEST_F(EventsTest, AMeetingWhoseCreatedEventFailedAnnouncesItOnTheRetry) {
    // The entry, its edge and its node are written; only the event log refuses the new entry's event.
    core_sql("CREATE TRIGGER refuse_created BEFORE INSERT ON event_log WHEN NEW.type = 'timeentry.created' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/r1", kMeetingPayload, "riri");
    EXPECT_FALSE(sync->retry());
    EXPECT_EQ(cursor(), seq - 1);
    ASSERT_TRUE(entry("riri-r1"));
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/riri-r1'"), "1");
    EXPECT_EQ(events_of("timeentry.created"), "");

    core_sql("DROP TRIGGER refuse_created;");
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), seq);
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-r1");

    // Announced once: the same meeting again adds no second event.
    foreign_event("meeting.completed", "rerud:riri/meeting/r1", kMeetingPayload, "riri");
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-r1");
}

// The booking fails before the entry's node is written; the uplift pass it queued for the new
// entry writes the node and announces the entry before the retry, which then owes no event.
TEST_F(EventsTest, AMeetingTheUpliftAnnouncedBeforeItsRetryIsAnnouncedOnce) {
    reconcile();
    core_sql("CREATE TRIGGER refuse_edge BEFORE INSERT ON edges WHEN NEW.toUrn = 'rerud:riri/meeting/u1' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/u1", kMeetingPayload, "riri");
    EXPECT_FALSE(sync->retry());
    settle();
    ASSERT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-u1");

    core_sql("DROP TRIGGER refuse_edge;");
    EXPECT_TRUE(sync->retry());
    // Past the meeting and the uplift's own event after it.
    EXPECT_GT(cursor(), seq);
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-u1");
    EXPECT_EQ(core_sql("SELECT count(*) FROM edges WHERE type='for' AND fromUrn='rerud:rure/timeentry/riri-u1' "
                       "AND toUrn='rerud:riri/meeting/u1'"),
              "1");
}

// The user deletes a meeting's entry while the finished meeting is being booked. The removal
// of the entry's node comes first: the booking then writes no node and announces no entry that
// is gone, and the passes after it find nothing to bring back.
TEST_F(EventsTest, AMeetingEntryDeletedWhileItIsBookedGetsNoNodeBack) {
    reconcile();
    connect_store_listener();
    host->after_import = [&] { ASSERT_TRUE(store->delete_entry("riri-d1", false)); };
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/d1", kMeetingPayload, "riri");
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), seq);
    settle();
    EXPECT_FALSE(entry("riri-d1"));
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/riri-d1'"), "0");
    EXPECT_EQ(events_of("timeentry.created"), "");

    // Booked again, the meeting is a new entry with its node and its event.
    foreign_event("meeting.completed", "rerud:riri/meeting/d1", kMeetingPayload, "riri");
    EXPECT_TRUE(sync->retry());
    settle();
    ASSERT_TRUE(entry("riri-d1"));
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/riri-d1'"), "1");
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-d1");
}

// The finished meeting comes again for an entry that is booked, and the user deletes that
// entry right after the booking found it. The deletion is the user's last word: the entry stays
// gone and its node with it.
TEST_F(EventsTest, AMeetingEntryDeletedAfterTheBookingFoundItStaysDeleted) {
    reconcile();
    connect_store_listener();
    foreign_event("meeting.completed", "rerud:riri/meeting/k1", kMeetingPayload, "riri");
    EXPECT_TRUE(sync->retry());
    settle();
    ASSERT_TRUE(entry("riri-k1"));

    host->after_entry = [&] { ASSERT_TRUE(store->delete_entry("riri-k1", false)); };
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/k1", kMeetingPayload, "riri");
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), seq);
    settle();
    EXPECT_FALSE(entry("riri-k1"));
    EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/riri-k1'"), "0");
    EXPECT_EQ(events_of("timeentry.deleted"), "rerud:rure/timeentry/riri-k1");
}

TEST_F(EventsTest, MeetingEntriesTakeTheirTimesFromThePayload) {
    const UtcDateTime now = at(2025, 5, 5, 12);
    struct Case {
        const char* payload;
        UtcDateTime start;
        UtcDateTime end;
        const char* title;
    };
    const Case cases[] = {
        {kMeetingPayload, at(2025, 3, 1, 8), at(2025, 3, 1, 9, 30), "Weekly"},
        {R"({"start":1740816000,"durationSeconds":200000})", at(2025, 3, 1, 8), at(2025, 3, 2, 8), "Meeting"},
        {R"({"title":"","start":" 2025-03-01T08:00:00Z ","end":"2025-03-01T07:00:00Z"})", at(2025, 3, 1, 8),
         at(2025, 3, 1, 8), "Meeting"},
        {R"({"start":"2025-03-01T08:00:00Z","end":1740818700.5,"durationSeconds":60})", at(2025, 3, 1, 8),
         *at(2025, 3, 1, 8, 45).plus(0, 500'000'000), "Meeting"},
        {R"({"start":"2025-03-01T08:00:00Z","durationSeconds":600.0})", at(2025, 3, 1, 8), at(2025, 3, 1, 8, 10), "Meeting"},
        {R"({"start":"2025-03-01T08:00:00Z","durationSeconds":600.5})", at(2025, 3, 1, 8), at(2025, 3, 1, 8), "Meeting"},
        {"not json", now, now, "Meeting"},
    };
    for (const Case& c : cases) {
        const auto m = sync::meetings::meeting_entry(c.payload, now);
        EXPECT_EQ(m.start, c.start) << c.payload;
        EXPECT_EQ(m.end, c.end) << c.payload;
        EXPECT_EQ(m.title, c.title) << c.payload;
    }
}

TEST_F(EventsTest, SenderAndShapeAreCheckedBeforeAnEventIsApplied) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website", 100.0);
    TimeEntry e = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    const std::string entry_urn = "rerud:rure/timeentry/" + e.id;
    struct Case {
        const char* type;
        std::string urn;
        std::string payload;
        const char* app;
        const char* warning;
    };
    const Case cases[] = {
        {"meeting.completed", "rerud:riri/meeting/x1", kMeetingPayload, "zuruz", "sent by zuruz, not by riri"},
        {"meeting.completed", "rerud:riri/meeting/x2", "[1,2]", "riri", "the payload is not a JSON object"},
        {"meeting.assigned", "rerud:riri/meeting/x4", R"({"engagementId":null})", "rure", "sent by rure, not by riri"},
        {"invoice.issued", "rerud:zuruz/invoice/i1", R"({"invoiceURN":"rerud:zuruz/invoice/i1","entryURNs":[")" + entry_urn + R"("]})",
         "riri", "sent by riri, not by zuruz"},
        {"invoice.issued", "rerud:zuruz/invoice/i1", R"({"invoiceURN":"rerud:zuruz/invoice/other","entryURNs":[")" + entry_urn + R"("]})",
         "zuruz", "invoiceURN is not the event's URN"},
        {"invoice.canceled", "rerud:zuruz/invoice/i1", R"({"invoiceURN":"rerud:zuruz/invoice/i1","entryURNs":[1]})",
         "zuruz", "entryURNs is not a list of texts"},
        {"invoice.issued", "rerud:zuruz/invoice/i1", "{", "zuruz", "the payload is not a JSON object"},
    };
    for (const Case& c : cases) {
        ::rerud::base::log::Capture log;
        const auto seq = foreign_event(c.type, c.urn, c.payload, c.app);
        EXPECT_TRUE(sync->retry()) << c.warning;
        EXPECT_EQ(cursor(), seq) << c.warning;
        EXPECT_TRUE(logged(log, std::string("rerud sync: event skipped: ") + c.warning + " seq=" + std::to_string(seq) +
                                    " kind=" + c.type))
            << c.warning;
    }
    EXPECT_EQ(invoice_state(e.id), "-|-");
    EXPECT_FALSE(entry("riri-x1"));

    // The right sender about a subject that is not its meeting or invoice: nothing is done.
    foreign_event("meeting.completed", "rerud:zuruz/invoice/x5", kMeetingPayload, "riri");
    foreign_event("invoice.issued", "rerud:riri/meeting/x6",
                  R"({"invoiceURN":"rerud:riri/meeting/x6","entryURNs":[")" + entry_urn + R"("]})", "zuruz");
    // Nor are entries named by URNs that are not this app's time entries.
    foreign_event("invoice.issued", "rerud:zuruz/invoice/x7",
                  R"({"invoiceURN":"rerud:zuruz/invoice/x7","entryURNs":["rerud:zuruz/timeentry/)" + e.id +
                      R"(","rerud:rure/project/)" + e.id + R"("]})",
                  "zuruz");
    EXPECT_TRUE(sync->retry());
    EXPECT_FALSE(entry("riri-x5"));
    EXPECT_EQ(invoice_state(e.id), "-|-");
}

TEST_F(EventsTest, InvoicesStampAndClearOnlyTheirOwnReference) {
    const Client acme = add_client("Acme");
    const Project web = add_project(acme, "Website", 100.0);
    const TimeEntry open = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Open");
    TimeEntry billed = add_entry(web, at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Billed elsewhere");
    billed.kg_invoice_ref = "rerud:zuruz/invoice/A";
    billed.frozen_earnings = 42.0;
    put_entry(billed);
    auto invoice = [&](const char* type, const char* id, std::vector<std::string> entries) {
        std::string list;
        for (const auto& e : entries) list += (list.empty() ? "\"" : ",\"") + std::string("rerud:rure/timeentry/") + e + "\"";
        const std::string urn = std::string("rerud:zuruz/invoice/") + id;
        foreign_event(type, urn, R"({"invoiceURN":")" + urn + R"(","entryURNs":[)" + list + "]}", "zuruz");
        ASSERT_TRUE(sync->retry());
    };

    // An hour not billable is invoiced at no earnings, whatever the project's rate.
    const TimeEntry unbilled = hour_entry("unbilled", web);
    put_entry(unbilled);
    // The entries' nodes are in the graph: what the invoices stamp reaches them by the uplift.
    reconcile();
    auto node_invoice = [&](const std::string& id) {
        settle();
        return projection_sql("SELECT ifnull(json_extract(propsJSON,'$.invoiceRef'),'-') FROM nodes WHERE urn='"
                              "rerud:rure/timeentry/" + id + "'");
    };

    invoice("invoice.issued", "B", {open.id, open.id, billed.id, "unknown", unbilled.id});
    EXPECT_EQ(invoice_state(open.id), "rerud:zuruz/invoice/B|100");
    EXPECT_EQ(invoice_state(billed.id), "rerud:zuruz/invoice/A|42");
    EXPECT_EQ(invoice_state(unbilled.id), "rerud:zuruz/invoice/B|0");
    EXPECT_EQ(node_invoice(open.id), "rerud:zuruz/invoice/B");

    invoice("invoice.canceled", "B", {billed.id});
    EXPECT_EQ(invoice_state(billed.id), "rerud:zuruz/invoice/A|42");
    invoice("invoice.canceled", "A", {billed.id, open.id});
    EXPECT_EQ(invoice_state(billed.id), "-|-");
    EXPECT_EQ(invoice_state(open.id), "rerud:zuruz/invoice/B|100");
    EXPECT_EQ(node_invoice(billed.id), "-");
}

// The meetings app may assign a meeting after its entry was billed. The billed entry stays with
// the project, client and billable flag it was invoiced under, whether the assignment arrives
// as an event or is replayed from the graph; an entry not yet billed follows the assignment.
TEST_F(EventsTest, AnInvoicedMeetingEntryStaysWhereItWasBilled) {
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site", 100.0);
    const Client beta = add_client("Beta");
    const Project rollout = add_project(beta, "Rollout", 80.0);
    reconcile();
    ASSERT_TRUE(sync->retry());
    const auto linked = project(rollout.id);
    ASSERT_TRUE(linked && linked->kg_engagement_id);
    const std::string engagement = *linked->kg_engagement_id;

    auto put_meeting_entry = [&](const std::string& id, bool invoiced) {
        TimeEntry e = hour_entry(id, site);
        if (invoiced) {
            e.kg_invoice_ref = "rerud:zuruz/invoice/A";
            e.frozen_earnings = 42.0;
        }
        put_entry(e);
    };
    auto placed = [&](const std::string& id) {
        const auto e = entry(id);
        if (!e) return std::string("missing");
        return e->project_id.value_or("-") + "|" + e->client_id.value_or("-") + "|" +
               (e->billable ? "billable" : "not billable") + "|" + invoice_state(id);
    };
    const std::string billed_there = site.id + "|" + acme.id + "|not billable|rerud:zuruz/invoice/A|42";

    struct Case {
        const char* meeting;
        std::string payload;
        std::string open_after;
    };
    const Case cases[] = {
        {"to-rollout", R"({"engagementId":")" + engagement + R"("})", rollout.id + "|" + beta.id + "|billable|-|-"},
        {"unassigned", R"({"engagementId":null})", "-|-|not billable|-|-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meeting);
        const std::string open = std::string(c.meeting) + "-open";
        const std::string billed = std::string(c.meeting) + "-billed";
        put_meeting_entry("riri-" + open, false);
        put_meeting_entry("riri-" + billed, true);
        foreign_event("meeting.assigned", "rerud:riri/meeting/" + open, c.payload, "riri");
        foreign_event("meeting.assigned", "rerud:riri/meeting/" + billed, c.payload, "riri");
        ASSERT_TRUE(sync->retry());
        EXPECT_EQ(placed("riri-" + open), c.open_after);
        EXPECT_EQ(placed("riri-" + billed), billed_there);
    }

    // The replay from the graph reads the meetings' engagements from their nodes.
    auto meetings = graph::ProjectionStore::open(container, graph::SuiteApp::riri);
    ASSERT_TRUE(meetings);
    for (const char* id : {"replayed-open", "replayed-billed"}) {
        graph::GraphNode node(graph::Urn(graph::SuiteApp::riri, "meeting", id), id, graph::graph_now());
        node.propsJSON = R"({"engagementId":")" + engagement + R"("})";
        ASSERT_TRUE(meetings->upsert_node_unguarded(node));
    }
    put_meeting_entry("riri-replayed-open", false);
    put_meeting_entry("riri-replayed-billed", true);
    sync::reconcile::reconcile_from_graph(*sync);
    EXPECT_EQ(placed("riri-replayed-open"), rollout.id + "|" + beta.id + "|billable|-|-");
    EXPECT_EQ(placed("riri-replayed-billed"), billed_there);
}

// An assigned meeting's entry gets its `for` edge to the engagement with the event itself, and
// loses it when the meeting loses its engagement; the uplift the move queues has not run yet.
// An engagement the store does not know yet is brought in as a project for the entry.
TEST_F(EventsTest, AnAssignedMeetingMovesItsEntrysEngagementEdgeAtOnce) {
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site");
    reconcile();
    const auto linked = project(site.id);
    ASSERT_TRUE(linked && linked->kg_engagement_id);
    const std::string engagement = *linked->kg_engagement_id;
    TimeEntry e = hour_entry("riri-a1", site);
    e.project_id.reset();
    e.client_id.reset();
    put_entry(e);
    use_waiting_sync();
    auto engagement_edges = [&] {
        return core_sql("SELECT toUrn FROM edges WHERE type='for' AND fromUrn='rerud:rure/timeentry/riri-a1' "
                        "AND toUrn GLOB 'rerud:core/engagement/*'");
    };

    foreign_event("meeting.assigned", "rerud:riri/meeting/a1", R"({"engagementId":")" + engagement + R"("})", "riri");
    ASSERT_TRUE(sync->retry());
    EXPECT_EQ(entry("riri-a1")->project_id, site.id);
    EXPECT_EQ(engagement_edges(), "rerud:core/engagement/" + engagement);

    foreign_event("meeting.assigned", "rerud:riri/meeting/a1", R"({"engagementId":null})", "riri");
    ASSERT_TRUE(sync->retry());
    EXPECT_FALSE(entry("riri-a1")->project_id);
    EXPECT_EQ(engagement_edges(), "");

    // An engagement without a project here becomes one first, and the entry moves onto it.
    foreign_app("INSERT INTO engagements(id,title,status,createdAt,updatedAt) VALUES "
                "('eng-new','Made elsewhere','active','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');");
    foreign_event("meeting.assigned", "rerud:riri/meeting/a1", R"({"engagementId":"eng-new"})", "riri");
    ASSERT_TRUE(sync->retry());
    ASSERT_TRUE(project("eng-new"));
    EXPECT_EQ(entry("riri-a1")->project_id, "eng-new");
    EXPECT_TRUE(entry("riri-a1")->billable);
    EXPECT_EQ(engagement_edges(), "rerud:core/engagement/eng-new");
}

TEST_F(EventsTest, AnEventThatKeepsFailingIsSkippedAfterThreeDrainsATransientOneNever) {
    ::rerud::base::log::Capture log;
    // A refusal of the store that comes back the same on every try.
    host->failing_writes = sync::HostFailure{"CHECK constraint failed: entries", false};
    const auto poisoned = foreign_event("meeting.completed", "rerud:riri/meeting/p1", kMeetingPayload, "riri");
    const auto after = foreign_event("meeting.completed", "rerud:riri/meeting/p2", kMeetingPayload, "riri");
    EXPECT_FALSE(sync->retry());
    EXPECT_FALSE(sync->retry());
    EXPECT_EQ(cursor(), poisoned - 1);
    EXPECT_TRUE(sync->unavailable_since());
    host->failing_writes.reset();
    // The third drain in a row that sees it fail: the import now works, so it is handled.
    EXPECT_TRUE(sync->retry());
    EXPECT_TRUE(entry("riri-p1"));

    host->failing_writes = sync::HostFailure{"CHECK constraint failed: entries", false};
    const auto bad = foreign_event("meeting.completed", "rerud:riri/meeting/p3", kMeetingPayload, "riri");
    const auto good = foreign_event("catalog.changed", "rerud:core/org/none", "{}", "core");
    for (int drain = 0; drain < 2; ++drain) EXPECT_FALSE(sync->retry());
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), good);
    EXPECT_TRUE(logged(log, "rerud sync: event skipped after 3 failed drains: store unavailable: Rure store: CHECK "
                            "constraint failed: entries seq=" + std::to_string(bad) + " kind=meeting.completed"));
    EXPECT_FALSE(entry("riri-p3"));
    EXPECT_GT(bad, after);

    host->failing_writes = sync::HostFailure{"lock timeout: catalog.oslock", true};
    const auto busy = foreign_event("meeting.completed", "rerud:riri/meeting/p4", kMeetingPayload, "riri");
    for (int drain = 0; drain < 5; ++drain) EXPECT_FALSE(sync->retry());
    EXPECT_EQ(cursor(), busy - 1);
    host->failing_writes.reset();
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), busy);
    EXPECT_TRUE(entry("riri-p4"));
}

// Drains come on every change of the suite and every few minutes: a disk that stays full for
// a while fails the same meeting in many drains in a row, and it is booked once the disk is
// mended.
TEST_F(EventsTest, AnEventFailingOnAFullDiskOrAnotherFaultOfTheMachineWaitsForItToBeMended) {
    struct Case {
        const char* what;
        storage::StoreError error;
    };
    const Case cases[] = {
        {"full disk", storage::StoreError::sqlite(SQLITE_FULL, "database or disk is full")},
        {"I/O error", storage::StoreError::sqlite(SQLITE_IOERR_WRITE, "disk I/O error")},
        {"read-only file", storage::StoreError::sqlite(SQLITE_READONLY, "attempt to write a readonly database")},
        {"file not opened", storage::StoreError::sqlite(SQLITE_CANTOPEN, "unable to open database file")},
        {"no memory", storage::StoreError::sqlite(SQLITE_NOMEM, "out of memory")},
        {"file error", storage::StoreError::io(std::make_error_code(std::errc::no_space_on_device))},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "full" + std::to_string(++n);
        host->failing_writes = StoreHost::failure(c.error);
        const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/" + id, kMeetingPayload, "riri");
        for (int drain = 0; drain < 4; ++drain) EXPECT_FALSE(sync->retry());
        EXPECT_EQ(cursor(), seq - 1);
        host->failing_writes.reset();
        EXPECT_TRUE(sync->retry());
        EXPECT_EQ(cursor(), seq);
        EXPECT_TRUE(entry("riri-" + id));
    }
}

// Whether a failure of the graph is worth another drain: a busy store or a fault of the
// machine is; a refusal that comes back the same on every try is not.
TEST(GraphFailures, BusyStoresLockTimeoutsAndMachineFailuresAreWorthAnotherTry) {
    struct Case {
        graph::GraphError error;
        bool transient;
    };
    const Case cases[] = {
        {graph::GraphError::lock_timeout("core.oslock"), true},
        {graph::GraphError::sqlite(SQLITE_BUSY, "database is locked"), true},
        {graph::GraphError::sqlite(SQLITE_FULL, "database or disk is full"), true},
        {graph::GraphError::sqlite(SQLITE_IOERR_FSYNC, "disk I/O error"), true},
        {graph::GraphError::sqlite(SQLITE_READONLY, "attempt to write a readonly database"), true},
        {graph::GraphError::sqlite(SQLITE_CANTOPEN, "unable to open database file"), true},
        {graph::GraphError::sqlite(SQLITE_NOMEM, "out of memory"), true},
        {graph::GraphError::io_errno(ENOSPC), true},
        // Raised inside a write transaction: the error it carries decides.
        {graph::GraphError::sqlite(graph::GraphError::lock_timeout("catalog.oslock").into_sqlite_error()), true},
        {graph::GraphError::sqlite(graph::GraphError::organization_in_use("o1").into_sqlite_error()), false},
        {graph::GraphError::sqlite(SQLITE_CONSTRAINT_TRIGGER, "refused"), false},
        {graph::GraphError::organization_in_use("o1"), false},
        {graph::GraphError::json("unexpected end of input"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(sync::is_transient(c.error), c.transient) << c.error.to_string();
}

TEST_F(EventsTest, TheCursorHoldsTheLastHandledEventAndAGapReplaysTheGraph) {
    const auto first = foreign_event("timeentry.created", "rerud:rure/timeentry/x", "{}", "rure");
    EXPECT_FALSE(fs::exists(cursor_file()));
    ASSERT_TRUE(sync->retry());
    EXPECT_EQ(read_file(cursor_file()), std::to_string(first));

    // Older events were pruned: the replay brings an engagement made elsewhere into the store.
    foreign_app("INSERT INTO engagements(id,title,status,createdAt,updatedAt) VALUES "
                "('eng-x','Made elsewhere','archived','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');"
                "UPDATE meta SET value='" + std::to_string(first + 10) + "' WHERE key='minSeq';");
    ASSERT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), first + 10);
    const auto made = project("eng-x");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Made elsewhere");
    EXPECT_FALSE(made->is_active);
}

// One drain reads page after page until the log is done: more events than a page, and then
// exactly a page of them.
TEST_F(EventsTest, ADrainReadsEveryPageOfTheLog) {
    sync::SyncOptions options = fast_options();
    options.page_size = 2;
    replace_sync(options);
    for (int count : {5, 2}) {
        SCOPED_TRACE(count);
        std::int64_t last = 0;
        for (int i = 0; i < count; ++i) last = foreign_event("timeentry.created", "rerud:rure/timeentry/x", "{}", "rure");
        ASSERT_TRUE(sync->retry());
        EXPECT_EQ(cursor(), last);
    }
}

// Counts the cursor file's replacements in its folder while it lives.
class CursorWrites {
public:
    explicit CursorWrites(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~CursorWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    CursorWrites(const CursorWrites&) = delete;
    CursorWrites& operator=(const CursorWrites&) = delete;
    bool ok() const { return fd_ >= 0; }
    // The replacements of the cursor file since the last call.
    int take() {
        int count = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t read = ::read(fd_, buffer, sizeof buffer);
            if (read <= 0) return count;
            for (ssize_t at = 0; at < read;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string_view(event->name) == "rerud.lastSeenSeq.rure") ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// A long run of events the app does not act on (its own uplift logs one per entry) moves the
// cursor once a page, not once an event, and still as far as the last of them; an event the
// app acts on amid them finds the cursor right before it when it fails, and past it once handled.
TEST_F(EventsTest, EventsTheAppDoesNotActOnMoveTheCursorOnceAPage) {
    sync::SyncOptions options = fast_options();
    options.page_size = 100;
    replace_sync(options);
    foreign_event("timeentry.created", "rerud:rure/timeentry/first", "{}", "rure");
    ASSERT_TRUE(sync->retry());
    CursorWrites writes(cursor_file().parent_path());
    ASSERT_TRUE(writes.ok());
    const auto own_events = [&](int count) {
        foreign_app("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
                    ") INSERT INTO event_log(type,urn,payloadJSON,app,ts) SELECT 'timeentry.created', "
                    "'rerud:rure/timeentry/e' || i, '{}', 'rure', '2025-03-01 10:00:00.000' FROM n;");
        return std::stoll(core_sql("SELECT max(seq) FROM event_log"));
    };

    const auto last = own_events(1050);
    ASSERT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), last);
    EXPECT_LE(writes.take(), 11);

    own_events(250);
    host->failing_writes = sync::HostFailure{"lock timeout: catalog.oslock", true};
    const auto meeting = foreign_event("meeting.completed", "rerud:riri/meeting/amid", kMeetingPayload, "riri");
    const auto behind = own_events(30);
    EXPECT_FALSE(sync->retry());
    EXPECT_EQ(cursor(), meeting - 1);
    EXPECT_FALSE(entry("riri-amid"));
    host->failing_writes.reset();
    writes.take();
    ASSERT_TRUE(sync->retry());
    EXPECT_TRUE(entry("riri-amid"));
    EXPECT_GE(cursor(), behind);
    EXPECT_LE(writes.take(), 3);
}

// The other apps' catalog events bring what they name into the store: an organisation made
// elsewhere becomes a client, then engagements of it become projects.
TEST_F(EventsTest, CatalogEventsBringTheirOrganisationOrEngagementIntoTheStore) {
    struct Case {
        const char* row;
        const char* type;
        const char* urn;
        const char* name;
        std::function<std::optional<std::string>()> stored_name;
    };
    const Case cases[] = {
        {"INSERT INTO organizations(id,name,createdAt,updatedAt) VALUES "
         "('org-e','Elsewhere','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');",
         "catalog.changed", "rerud:core/org/org-e", "Elsewhere",
         [&] { auto c = client("org-e"); return c ? std::optional(c->name) : std::nullopt; }},
        {"INSERT INTO engagements(id,title,orgId,status,createdAt,updatedAt) VALUES "
         "('eng-c','Changed','org-e','active','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');",
         "catalog.changed", "rerud:core/engagement/eng-c", "Changed",
         [&] { auto p = project("eng-c"); return p ? std::optional(p->name) : std::nullopt; }},
        {"INSERT INTO engagements(id,title,orgId,status,createdAt,updatedAt) VALUES "
         "('eng-u','Updated','org-e','active','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');",
         "engagement.updated", "rerud:core/engagement/eng-u", "Updated",
         [&] { auto p = project("eng-u"); return p ? std::optional(p->name) : std::nullopt; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urn);
        foreign_app(c.row);
        foreign_event(c.type, c.urn, "{}", "zuruz");
        ASSERT_TRUE(sync->retry());
        EXPECT_EQ(c.stored_name(), std::optional<std::string>(c.name));
    }
}

// The catalog events of one page each find the graph as it is when their turn comes: what
// another app writes while the first of them is brought in reaches the store through the next.
TEST_F(EventsTest, EachCatalogEventOfAPageReadsTheGraphAsItIsThen) {
    struct Case {
        const char* what;
        std::string before;  // the graph's rows when the events are logged
        std::string second;  // the URN of the page's second event (the first names engagement `<k>-a`)
        std::string during;  // written while the first event is handled
        std::function<void(const std::string&)> check;
    };
    const auto org = [](const std::string& id) {
        return "INSERT INTO organizations(id,name,createdAt,updatedAt) VALUES ('" + id + "','Org " + id +
               "','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');";
    };
    const auto engagement = [](const std::string& id, const std::string& org_id, const std::string& title) {
        return "INSERT INTO engagements(id,title,orgId,status,createdAt,updatedAt) VALUES ('" + id + "','" + title +
               "','" + org_id + "','active','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');";
    };
    const Case cases[] = {
        {"an engagement made meanwhile", "", "engagement/{k}-b", engagement("{k}-b", "{k}-o", "Made meanwhile"),
         [&](const std::string& k) {
             const auto made = project(k + "-b");
             ASSERT_TRUE(made);
             EXPECT_EQ(made->name, "Made meanwhile");
         }},
        {"an engagement renamed meanwhile", engagement("{k}-b", "{k}-o", "Old title"), "engagement/{k}-b",
         "UPDATE engagements SET title='New title', updatedAt='2030-01-01 00:00:00.000' WHERE id='{k}-b';",
         [&](const std::string& k) {
             const auto renamed = project(k + "-b");
             ASSERT_TRUE(renamed);
             EXPECT_EQ(renamed->name, "New title");
         }},
        {"an engagement archived meanwhile", "", "org/{k}-o",
         "INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state.rerud:core/engagement/{k}-a','archived');",
         [&](const std::string& k) {
             const auto archived = project(k + "-a");
             ASSERT_TRUE(archived);
             EXPECT_FALSE(archived->is_active);
         }},
        {"an organisation made meanwhile", "", "org/{k}-n",
         "INSERT INTO organizations(id,name,createdAt,updatedAt) VALUES "
         "('{k}-n','Made meanwhile','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000');",
         [&](const std::string& k) {
             const auto made = client(k + "-n");
             ASSERT_TRUE(made);
             EXPECT_EQ(made->name, "Made meanwhile");
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string k = "k" + std::to_string(index++);
        const auto keyed = [&](std::string text) {
            for (std::size_t at; (at = text.find("{k}")) != std::string::npos;) text.replace(at, 3, k);
            return text;
        };
        foreign_app(org(k + "-o") + engagement(k + "-a", k + "-o", "First") + keyed(c.before));
        foreign_event("catalog.changed", "rerud:core/engagement/" + k + "-a", "{}", "zuruz");
        foreign_event("catalog.changed", "rerud:core/" + keyed(c.second), "{}", "zuruz");
        // The first event's materialisation looks for its project: the other app writes then.
        host->after_projects = [&, during = keyed(c.during)] { foreign_app(during); };
        ASSERT_TRUE(sync->retry());
        ASSERT_FALSE(host->after_projects) << "the first event read no projects";
        ASSERT_TRUE(project(k + "-a"));
        c.check(k);
        settle();
    }
}

TEST_F(EventsTest, ACursorAheadOfARestoredLogStillMeetsTheNewEvents) {
    const auto first = foreign_event("timeentry.created", "rerud:rure/timeentry/x", "{}", "rure");
    ASSERT_TRUE(sync->retry());
    ASSERT_EQ(cursor(), first);
    // The suite's database came back from an older copy: this app's cursor lies past every
    // number its log has handed out, and the next events are numbered below it.
    write_file(cursor_file(), std::to_string(first + 50));
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/back1", kMeetingPayload, "riri");
    ASSERT_LT(seq, first + 50);
    ASSERT_TRUE(sync->retry());
    EXPECT_TRUE(entry("riri-back1"));
    EXPECT_EQ(cursor(), seq);
}

// The cursor file is lost or damaged, and the drain reads the whole log again. A meeting entry
// the user deleted after its booking stays deleted; a meeting finished again after that
// deletion is booked again, once.
TEST_F(EventsTest, ALogReadAgainFromItsStartBringsNoDeletedMeetingBack) {
    reconcile();
    connect_store_listener();
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"missing", [](const fs::path& file) { fs::remove(file); }},
        {"empty", [](const fs::path& file) { write_file(file, ""); }},
        {"garbage", [](const fs::path& file) { write_file(file, "seq=\xff 12\n"); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gone = "gone" + std::to_string(round);
        const std::string back = "back" + std::to_string(round);
        ++round;
        for (const std::string& id : {gone, back}) {
            foreign_event("meeting.completed", "rerud:riri/meeting/" + id, kMeetingPayload, "riri");
            ASSERT_TRUE(sync->retry());
            settle();
            ASSERT_TRUE(store->delete_entry("riri-" + id, false));
            settle();
        }
        const auto last = foreign_event("meeting.completed", "rerud:riri/meeting/" + back, kMeetingPayload, "riri");
        ASSERT_TRUE(sync->retry());
        settle();
        const std::string created = events_of("timeentry.created");

        c.damage(cursor_file());
        ASSERT_TRUE(sync->retry());
        settle();
        EXPECT_GE(cursor(), last);
        EXPECT_FALSE(entry("riri-" + gone));
        EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/riri-" + gone + "'"), "0");
        EXPECT_TRUE(entry("riri-" + back));
        EXPECT_EQ(events_of("timeentry.created"), created);
    }
}

// The cursor file cannot be written. A handled meeting is not handled again by every drain after
// it (its change-bus post would wake the next drain, and so on without end); the events behind
// it are handled, and the file gets the last of them once it can be written again.
TEST_F(EventsTest, AnEventTheCursorCouldNotRecordIsNotHandledAgain) {
    reconcile();
    const auto posts = [&] { return read_file(container / "graph.changed"); };
    fs::create_directories(cursor_file() / "blocked");
    foreign_event("meeting.completed", "rerud:riri/meeting/c1", kMeetingPayload, "riri");
    EXPECT_FALSE(sync->retry());
    settle();
    ASSERT_TRUE(entry("riri-c1"));
    const std::string posted = posts();
    EXPECT_FALSE(sync->retry());
    settle();
    EXPECT_EQ(posts(), posted);

    foreign_event("meeting.completed", "rerud:riri/meeting/c2", kMeetingPayload, "riri");
    EXPECT_FALSE(sync->retry());
    settle();
    EXPECT_TRUE(entry("riri-c2"));

    fs::remove_all(cursor_file());
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(std::to_string(cursor()), core_sql("SELECT max(seq) FROM event_log"));
    EXPECT_EQ(events_of("timeentry.created"), "rerud:rure/timeentry/riri-c1\nrerud:rure/timeentry/riri-c2");
}

TEST_F(EventsTest, EventsOfAnAppThisVersionDoesNotKnowHoldUpNoOtherEvent) {
    // A newer suite app fills more than a whole page of the log with events this version cannot
    // read; the meeting behind them still arrives with the same drain.
    foreign_app("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
                "INSERT INTO event_log(type,urn,payloadJSON,app,ts) "
                "SELECT 'note.created', 'rerud:newapp/note/' || i, '{}', 'newapp', '2025-03-01 10:00:00.000' FROM n;");
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/behind1", kMeetingPayload, "riri");
    ASSERT_TRUE(sync->retry());
    EXPECT_TRUE(entry("riri-behind1"));
    EXPECT_EQ(cursor(), seq);
}

// An on-demand drain that fails before handling anything says what failed: a log it cannot read
// takes the sync offline; a cursor it cannot move past a gap leaves the status alone, and the
// next drain meets the gap again.
TEST_F(EventsTest, AnOnDemandDrainStoppedAtItsFirstReadSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(std::int64_t handled)> break_it;
        std::function<void()> mend;
        const char* warning;
        bool healthy_after;
    };
    const Case cases[] = {
        {"unreadable log", [&](std::int64_t) { foreign_app("ALTER TABLE meta RENAME TO meta_gone;"); },
         [&] { foreign_app("ALTER TABLE meta_gone RENAME TO meta;"); },
         "rerud sync: reading events failed: database error: no such table: meta", false},
        {"gap, cursor not storable",
         [&](std::int64_t handled) {
             foreign_app("UPDATE meta SET value='" + std::to_string(handled + 10) + "' WHERE key='minSeq';");
             fs::remove(cursor_file());
             fs::create_directories(cursor_file() / "blocked");
         },
         [&] { fs::remove_all(cursor_file()); }, "rerud sync: storing cursor failed: I/O error: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto handled = foreign_event("timeentry.created", "rerud:rure/timeentry/x", "{}", "rure");
        ASSERT_TRUE(sync->retry());
        ASSERT_EQ(cursor(), handled);
        c.break_it(handled);
        {
            ::rerud::base::log::Capture log;
            EXPECT_EQ(sync->retry(), c.healthy_after);
            EXPECT_TRUE(logged(log, c.warning));
            EXPECT_FALSE(logged(log, "drain stopped"));
        }
        c.mend();
        EXPECT_TRUE(sync->retry());
        EXPECT_GE(cursor(), handled);
    }
}

TEST_F(EventsTest, ACatalogRetirementElsewhereReachesTheLocalRows) {
    const Client acme = add_client("Acme");
    const Client idle = add_client("Idle");
    add_project(acme, "Website");
    reconcile();
    ASSERT_TRUE(sync->retry());
    foreign_app("INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state.rerud:core/org/" + acme.id +
                "','archived'),('catalog.state.rerud:core/org/" + idle.id + "','deleted');"
                "INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES ('catalog.changed','rerud:core/org/" +
                acme.id + "','{}','core','2025-03-01 10:00:00.000');");
    ASSERT_TRUE(sync->retry());
    EXPECT_FALSE(client(acme.id)->is_active);
    EXPECT_FALSE(client(idle.id));
}

// The store cannot take the states of a catalog change yet: the event waits, and the drain after
// the store is back applies them.
TEST_F(EventsTest, ACatalogChangeTheStoreCannotTakeWaitsForTheNextDrain) {
    const Client acme = add_client("Acme");
    reconcile();
    ASSERT_TRUE(sync->retry());
    host->failing_writes = sync::HostFailure{"lock timeout: catalog.oslock", true};
    const auto seq = foreign_event("catalog.changed", "rerud:core/org/" + acme.id, "{}", "core");
    foreign_app("INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state.rerud:core/org/" + acme.id + "','archived');");
    EXPECT_FALSE(sync->retry());
    EXPECT_EQ(cursor(), seq - 1);
    EXPECT_TRUE(client(acme.id)->is_active);

    host->failing_writes.reset();
    EXPECT_TRUE(sync->retry());
    EXPECT_EQ(cursor(), seq);
    EXPECT_FALSE(client(acme.id)->is_active);
}

// Another app moves an engagement to another organisation: the project follows to that
// organisation's client, and so do its entries and their nodes, but an entry already billed
// stays with the client it was invoiced for.
TEST_F(EventsTest, AnEngagementMovedToAnotherOrganisationTakesItsEntriesAlong) {
    const Client acme = add_client("Acme");
    const Client beta = add_client("Beta");
    const Project site = add_project(acme, "Site");
    const TimeEntry open = add_entry(site, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Open");
    TimeEntry billed = add_entry(site, at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Billed");
    billed.kg_invoice_ref = "rerud:zuruz/invoice/A";
    billed.frozen_earnings = 42.0;
    put_entry(billed);
    reconcile();
    ASSERT_TRUE(sync->retry());
    settle();
    const std::string engagement = *project(site.id)->kg_engagement_id;
    const std::string acme_org = *client(acme.id)->kg_org_id;
    const std::string beta_org = *client(beta.id)->kg_org_id;

    foreign_app("UPDATE engagements SET orgId='" + beta_org + "', updatedAt='2030-01-01 00:00:00.000' WHERE id='" +
                engagement + "';");
    foreign_event("engagement.updated", "rerud:core/engagement/" + engagement, "{}", "zuruz");
    ASSERT_TRUE(sync->retry());
    settle();
    EXPECT_EQ(project(site.id)->client_id, beta.id);
    auto node_org = [&](const std::string& id) {
        return projection_sql("SELECT json_extract(propsJSON,'$.orgId') FROM nodes WHERE urn='rerud:rure/timeentry/" +
                              id + "'");
    };
    struct Case {
        const TimeEntry* entry;
        const Client* client;
        std::string org;
    };
    for (const Case& c : {Case{&open, &beta, beta_org}, Case{&billed, &acme, acme_org}}) {
        SCOPED_TRACE(c.entry->entry_description.value_or(""));
        EXPECT_EQ(entry(c.entry->id)->client_id, c.client->id);
        EXPECT_EQ(node_org(c.entry->id), c.org);
    }
}

// The app's own uplift events come back through the drain: the catalog they name is brought in
// once more, finds nothing to change and writes no further event, so nothing loops.
TEST_F(EventsTest, TheAppsOwnEventsComingBackWriteNothingMore) {
    const Client acme = add_client("Acme", 90.0, std::string("CHF"));
    const Project site = add_project(acme, "Site", 120.0);
    add_entry(site, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Open");
    reconcile();
    ASSERT_TRUE(sync->retry());
    settle();
    const std::string events = core_sql("SELECT seq, type, urn FROM event_log");
    ASSERT_NE(events.find("engagement.updated"), std::string::npos);
    for (int drain = 0; drain < 2; ++drain) {
        ASSERT_TRUE(sync->retry());
        settle();
    }
    EXPECT_EQ(core_sql("SELECT seq, type, urn FROM event_log"), events);
    EXPECT_EQ(project(site.id)->name, "Site");
    EXPECT_EQ(project(site.id)->hourly_rate, 120.0);
    EXPECT_EQ(client(acme.id)->name, "Acme");
}

}  // namespace
}  // namespace rure::rerud::testing
