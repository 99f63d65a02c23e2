#include <gtest/gtest.h>

#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/contact_presence.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

TEST(ContactPresenceFile, Table) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"valid", R"({"version":1,"contacts":{"c1":{"status":"busy","observedAt":"2025-01-01T00:00:00Z"},"c2":{"status":{"dnd":null},"observedAt":"x","extra":1}}})",
         {"c1", "c2"}},
        {"version 2", R"({"version":2,"contacts":{"c1":{"status":"busy","observedAt":"t"}}})", {}},
        {"no version", R"({"contacts":{"c1":{"status":"busy","observedAt":"t"}}})", {}},
        {"negative version", R"({"version":-1,"contacts":{}})", {}},
        {"version twice", R"({"version":1,"version":1,"contacts":{"c1":{"status":"busy","observedAt":"t"}}})", {}},
        {"offline left out", R"({"version":1,"contacts":{"c1":{"status":"offline","observedAt":"t"},"c2":{"status":"away","observedAt":"t"}}})",
         {"c2"}},
        {"entry problems", R"({"version":1,"contacts":{"a":{"status":"away"},"b":{"status":"away","observedAt":1},"c":[],"d":{"status":"away","status":"busy","observedAt":"t"},"e":{"status":{"away":1},"observedAt":"t"}}})",
         {}},
        {"status object naming two values", R"({"version":1,"contacts":{"c1":{"status":{"dnd":null,"away":null},"observedAt":"t"}}})",
         {}},
        // The last entry of a key holds, also when it is invalid.
        {"key twice, last invalid", R"({"version":1,"contacts":{"c1":{"status":"busy","observedAt":"t"},"c1":{"status":"offline","observedAt":"t"}}})",
         {}},
        {"key twice, last valid", R"({"version":1,"contacts":{"c1":{"status":"offline","observedAt":"t"},"c1":{"status":"away","observedAt":"t"}}})",
         {"c1"}},
        {"contacts not object", R"({"version":1,"contacts":[]})", {}},
        {"trailing", R"({"version":1,"contacts":{}} x)", {}},
        {"not json", "zar", {}},
    };
    for (const Case& c : cases) {
        auto map = contact_presence::parse_file_text(c.text);
        std::vector<std::string> keys;
        for (const auto& [k, v] : map) keys.push_back(k);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
    auto map = contact_presence::parse_file_text(cases[0].text);
    EXPECT_EQ(map.at("c1").status, ContactPresence::busy);
    EXPECT_EQ(map.at("c2").status, ContactPresence::dnd);
    EXPECT_EQ(map.at("c1").observedAt, "2025-01-01T00:00:00Z");
    auto twice = contact_presence::parse_file_text(
        R"({"version":1,"contacts":{"c1":{"status":"busy","observedAt":"t1"},"c1":{"status":"away","observedAt":"t2"}}})");
    ASSERT_EQ(twice.count("c1"), 1u);
    EXPECT_EQ(twice.at("c1").status, ContactPresence::away);
    EXPECT_EQ(twice.at("c1").observedAt, "t2");
}

class Presence : public testing::TempContainer {};

TEST_F(Presence, ReadsTheContainerFile) {
    EXPECT_TRUE(contact_presence::read_file(dir()).empty());
    write_file(dir() / "runtime" / "zar-contacts.json",
               R"({"version":1,"contacts":{"c1":{"status":"available","observedAt":"2025-01-01T00:00:00Z"}}})");
    EXPECT_EQ(read_contact_presence(dir()).size(), 1u);
}

TEST_F(Presence, RefreshRequestQueuesOnce) {
    auto store = open_core();
    // Without the contacts app nothing is queued.
    auto absent = contact_presence::request_refresh(dir());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    auto zar = AppRegistry::register_app(dir(), SuiteApp::zar, "/usr/bin/zar", "1");
    ASSERT_TRUE(zar);
    auto unregistered = contact_presence::request_refresh(dir());
    ASSERT_TRUE(unregistered);
    EXPECT_FALSE(*unregistered);
    EXPECT_EQ(sql_out(core_path(), "SELECT count(*) FROM action_queue;"), "0");

    sql_out(core_path(), "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) "
                         "VALUES ('zar.refreshContactStatus','zar','Refresh','{}','{}','2025-01-01 00:00:00.000');");
    auto first = contact_presence::request_refresh(dir());
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(*first);
    const auto bus = dir() / "graph.changed";
    ASSERT_TRUE(std::filesystem::exists(bus));
    const auto posted = std::filesystem::last_write_time(bus);
    std::ifstream in(bus);
    std::string value;
    in >> value;

    auto second = contact_presence::request_refresh(dir());
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
    std::ifstream again(bus);
    std::string value2;
    again >> value2;
    EXPECT_EQ(value, value2);  // only the first request posted the bus
    EXPECT_EQ(std::filesystem::last_write_time(bus), posted);
    EXPECT_EQ(sql_out(core_path(), "SELECT actionId || '|' || state || '|' || paramsJSON FROM action_queue;"),
              "zar.refreshContactStatus|pending-app|{}");

    // Once the contacts app has quit, its registered action queues nothing that would only expire.
    zar.value().release();
    sql_out(core_path(), "UPDATE action_queue SET state = 'done';");
    auto quit = contact_presence::request_refresh(dir());
    ASSERT_TRUE(quit);
    EXPECT_FALSE(*quit);
    EXPECT_EQ(sql_out(core_path(), "SELECT count(*) FROM action_queue;"), "1");
}

}  // namespace
}  // namespace rerud::graph
