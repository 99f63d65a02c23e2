// The meetings reader on riri.sqlite files that the sqlite3 program builds.
#include <gtest/gtest.h>

#include <rerud/mcp/graph_service.hpp>
#include <rerud/mcp/riri_meeting_reader.hpp>
#include <rerud/mcp/server/tool_call.hpp>
#include <rerud/sqlite/sqlite.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

constexpr const char* kRiriSchema =
    "CREATE TABLE meetings (id INTEGER PRIMARY KEY, uuid TEXT, title, started_at, ended_at, duration_seconds, "
    "attendees, kind TEXT);"
    "CREATE TABLE transcript_segments (meeting_id INTEGER, speaker_label, start_ms, end_ms, text);"
    "CREATE TABLE summaries (meeting_id INTEGER, markdown, model, generated_at);"
    "CREATE TABLE action_items (meeting_id INTEGER, kind, text, assignee, done);";

class RiriReader : public ::testing::Test {
protected:
    RiriReader() : env_{{"RIRI_DATA_DIR", dir.path().string()}} {}
    fs::path database() const { return dir / "riri.sqlite"; }
    void sql(const std::string& statements) {
        const auto r = run_command("sqlite3 -batch " + rerud::ai::testing::shell_quoted(database().string()) + " " +
                                   rerud::ai::testing::shell_quoted(statements));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    json read(std::optional<std::string_view> reference = std::nullopt) {
        return json::parse(riri_meeting_reader::read_meeting(reference));
    }
    std::string error(std::optional<std::string_view> reference = std::nullopt) {
        const auto value = read(reference);
        return value.contains("error") ? value["error"].get<std::string>() : "<record>";
    }
    void marker(double seconds_ago) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        write_file(dir / "riri.sqlite.migrating", " " + std::to_string(now - seconds_ago) + "\n");
    }

    TempDir dir{"rerud-mcp-riri"};
    ScopedEnv env_;
};

TEST(RiriPath, FromTheDataDirElseTheUsersDataFolder) {
    struct Case {
        std::optional<std::string> riri_dir, xdg, home;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"/srv/riri", "/x", "/home/u", "/srv/riri/riri.sqlite"},
        {"", "/data", "/home/u", "/data/riri/riri.sqlite"},
        {std::nullopt, "relative", "/home/u", "/home/u/.local/share/riri/riri.sqlite"},
        {std::nullopt, std::nullopt, "/home/v", "/home/v/.local/share/riri/riri.sqlite"},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"RIRI_DATA_DIR", c.riri_dir}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(riri_meeting_reader::database_path(), fs::path(c.path));
    }
}

TEST_F(RiriReader, AMissingOrRelativeDatabaseIsNamedAndNeverOpened) {
    EXPECT_EQ(error(), "no riri database at " + database().string() + " \xE2\x80\x94 is riri installed/has it run at least once?");
    ScopedEnv relative{{"RIRI_DATA_DIR", "relative-dir"}};
    EXPECT_EQ(error(), "no riri database at relative-dir/riri.sqlite \xE2\x80\x94 is riri installed/has it run at least once?");
}

// Only a regular file is opened: a folder or a FIFO at the path is a file SQLite cannot open,
// and the read does not wait on the FIFO for some process to write to it.
TEST_F(RiriReader, AFolderOrAFifoAtThePathIsAFileThatCannotBeOpened) {
    const std::string cannot_open = "Error: unable to open database file";
    fs::create_directories(database());
    EXPECT_EQ(error(), cannot_open);
    fs::remove(database());
    EXPECT_EQ(rerud::ai::testing::read_past_fifo(database(), "SQLite format 3", [&] { return error(); }), cannot_open);
}

TEST_F(RiriReader, AFreshMigrationMarkerRefuses) {
    sql(kRiriSchema);
    const std::string migrating = "riri database is migrating right now \xE2\x80\x94 retry in a few seconds";
    const std::vector<std::pair<double, bool>> cases = {{29.0, true}, {-60.0, true}, {31.0, false}};
    for (const auto& [ago, refused] : cases) {
        marker(ago);
        EXPECT_EQ(error() == migrating, refused) << ago;
    }
    for (const char* text : {"", "soon", "12abc"}) {
        write_file(dir / "riri.sqlite.migrating", text);
        EXPECT_EQ(error(), "no meetings found") << text;
    }
    // A FIFO in the marker's place is no marker, and the read does not wait on it.
    fs::remove(dir / "riri.sqlite.migrating");
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto past_fifo =
        rerud::ai::testing::read_past_fifo(dir / "riri.sqlite.migrating", std::to_string(now), [&] { return error(); });
    EXPECT_EQ(past_fifo, "no meetings found");
}

TEST_F(RiriReader, FindsTheLatestMeetingOrOneByUuid) {
    sql(kRiriSchema);
    EXPECT_EQ(error(), "no meetings found");
    sql("INSERT INTO meetings (id, uuid, title, started_at, kind) VALUES "
        "(1,'u-old','Old','2025-03-01T09:00:00Z','meeting'),(2,'u-new','New','2025-03-02T09:00:00Z','meeting'),"
        "(3,'u-dict','Dictation','2025-03-03T09:00:00Z','dictation');");
    EXPECT_EQ(read()["title"], "New");
    EXPECT_EQ(read("u-dict")["title"], "Dictation");
    EXPECT_EQ(read("rerud:riri/meeting/u-old")["title"], "Old");
    EXPECT_EQ(error("rerud:riri/meeting/"), "no meeting with uuid ");
    EXPECT_EQ(error("nope"), "no meeting with uuid nope");
}

TEST_F(RiriReader, TheRecordHoldsSegmentsTheNewestSummaryAndActionItems) {
    sql(kRiriSchema);
    sql("INSERT INTO meetings VALUES (7,'','3.0',NULL,'',NULL,'[\"Ann\",\"Bob\"]','meeting');"
        "UPDATE meetings SET title = 3.0;"
        "INSERT INTO transcript_segments VALUES (7,'Bob',5000,6000,'Later'),(7,NULL,1000,2000,NULL);"
        "INSERT INTO summaries VALUES (7,'old','m1','2025-01-01'),(7,'# New','m2','2025-02-01');"
        "INSERT INTO action_items VALUES (7,'task','Send offer','Ann',2),(7,NULL,'Call',NULL,NULL),(7,'task','Zero','',0);"
        // Rows of another meeting, a newer summary among them, belong to no part of this record.
        "INSERT INTO transcript_segments VALUES (9,'Eve',0,500,'Other meeting');"
        "INSERT INTO summaries VALUES (9,'other','m9','2099-01-01');"
        "INSERT INTO action_items VALUES (9,'task','Not ours',NULL,0);");
    const auto record = read();
    EXPECT_EQ(record, json::parse(R"({
        "actionItems": [{"assignee":"Ann","done":true,"kind":"task","text":"Send offer"},
                        {"done":false,"kind":"","text":"Call"},
                        {"assignee":"","done":false,"kind":"task","text":"Zero"}],
        "attendees": ["Ann","Bob"], "endedAt": "", "startedAt": "",
        "summary": {"generatedAt":"2025-02-01","markdown":"# New","model":"m2"},
        "title": "3",
        "transcriptSegments": [{"endMs":2000,"speaker":"","startMs":1000,"text":""},
                               {"endMs":6000,"speaker":"Bob","startMs":5000,"text":"Later"}]})"));
    EXPECT_TRUE(riri_meeting_reader::read_meeting(std::nullopt).starts_with("{\n  \"actionItems\": [\n"));
}

TEST_F(RiriReader, ColumnsAreReadLenientlyOrFailTheWholeRead) {
    sql(kRiriSchema);
    struct Case {
        const char* update;
        std::string expect;  // a member check "key=json" or an error prefix "Error: "
    };
    const std::vector<Case> cases = {
        {"UPDATE meetings SET attendees = NULL", "attendees=[]"},
        {"UPDATE meetings SET attendees = ''", "attendees=[]"},
        {"UPDATE meetings SET attendees = '[1,2]'", "attendees=[]"},
        {"UPDATE meetings SET attendees = '{\"a\":1}'", "attendees=[]"},
        {"UPDATE meetings SET title = -7", "title=\"-7\""},
        {"UPDATE meetings SET title = 0.1", "title=\"0.1\""},
        {"UPDATE meetings SET title = 1e20", "title=\"100000000000000000000\""},
        {"UPDATE meetings SET title = X'ff41'", "title=\"\\ufffdA\""},
        {"UPDATE meetings SET title = 'a' || char(0, 7, 27) || 'b'", "title=\"a\\u0000\\u0007\\u001bb\""},
        {"UPDATE meetings SET duration_seconds = 1800", "durationSeconds=1800"},
        {"UPDATE meetings SET duration_seconds = 12.5", "Error: "},
        {"INSERT INTO action_items VALUES (1,'task','x',NULL,'yes')", "Error: "},
        {"INSERT INTO transcript_segments VALUES (1,'A',NULL,1,'x')", "Error: "},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM meetings; DELETE FROM action_items; DELETE FROM transcript_segments;"
            "INSERT INTO meetings (id, uuid, title, started_at, kind) VALUES (1,'u','T','2025','meeting');");
        sql(c.update);
        const auto value = read();
        if (c.expect == "Error: ") {
            ASSERT_TRUE(value.contains("error")) << c.update;
            EXPECT_TRUE(value["error"].get<std::string>().starts_with("Error: ")) << c.update;
            continue;
        }
        const auto eq = c.expect.find('=');
        EXPECT_EQ(value[c.expect.substr(0, eq)], json::parse(c.expect.substr(eq + 1))) << c.update;
    }
}

// A database of another schema (a table or a column missing) fails the whole read with
// SQLite's message, however much of the meeting could be read.
TEST_F(RiriReader, AnotherSchemaFailsTheWholeReadWithSqlitesMessage) {
    struct Case {
        const char* change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"DROP TABLE summaries", "Error: no such table: summaries"},
        {"ALTER TABLE meetings DROP COLUMN attendees", "Error: no such column: attendees"},
        {"ALTER TABLE action_items RENAME COLUMN done TO finished", "Error: no such column: done"},
    };
    for (const auto& c : cases) {
        fs::remove(database());
        sql(kRiriSchema);
        sql("INSERT INTO meetings (id, uuid, title, started_at, kind) VALUES (1,'u','T','2025','meeting');"
            "INSERT INTO transcript_segments VALUES (1,'A',0,1,'x');");
        sql(c.change);
        EXPECT_EQ(riri_meeting_reader::read_meeting("u"), graph_service::error_json(c.error)) << c.change;
    }
}

// riri writing its database while the tool reads: a writer in WAL mode leaves the last committed
// meeting readable at once; a writer holding the whole file is waited for, then named as the
// lock, never a partial record.
TEST_F(RiriReader, AWriterOfRiriIsReadPastOrWaitedForAndNamed) {
    sql(kRiriSchema);
    sql("INSERT INTO meetings (id, uuid, title, started_at, kind) VALUES (1,'u','Weekly','2025','meeting');");
    const auto title = [&] { return read("u").value("title", "<error>"); };
    auto writer = rerud::sqlite::Connection::open(database(), rerud::sqlite::Connection::kReadWrite);
    ASSERT_TRUE(writer);

    ASSERT_TRUE(writer->execute_batch("PRAGMA journal_mode = WAL; BEGIN IMMEDIATE; UPDATE meetings SET title = 'Draft';"));
    EXPECT_EQ(title(), "Weekly");
    ASSERT_TRUE(writer->execute_batch("COMMIT"));
    EXPECT_EQ(title(), "Draft");

    ASSERT_TRUE(writer->execute_batch("PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE; UPDATE meetings SET title = 'Final';"));
    EXPECT_EQ(riri_meeting_reader::read_meeting("u"), graph_service::error_json("Error: database is locked"));
    ASSERT_TRUE(writer->execute_batch("COMMIT"));
    EXPECT_EQ(title(), "Final");
}

TEST_F(RiriReader, TheToolReadsOnlyAfterConsent) {
    sql(kRiriSchema);
    sql("INSERT INTO meetings (id, uuid, title, started_at, kind) VALUES (1,'u1','Weekly','2025','meeting');");
    GraphContainer graph;
    graph.sharing("riri", R"({"shareContent": true})");
    server::ServerState state;
    state.container = graph.path();
    ScriptedChannel channel;
    auto result = server::call_tool(
        state, json{{"name", "get_meeting_transcript"}, {"arguments", {{"uuid", 5}, {"sensitive_data_confirmed", true}}}},
        channel);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_EQ(json::parse(tool_text(*result))["title"], "Weekly");
    fs::remove(database());
    result = server::call_tool(
        state, json{{"name", "get_meeting_transcript"}, {"arguments", {{"sensitive_data_confirmed", true}}}}, channel);
    EXPECT_EQ((*result)["isError"], false);
    EXPECT_TRUE(json::parse(tool_text(*result))["error"].get<std::string>().starts_with("no riri database at "));
}

// With riri's switch off the caller's confirmation is not enough: the user is asked on every
// call, and a refusal or a client that cannot ask shows no transcript.
TEST_F(RiriReader, WithoutTheSwitchTheUserDecidesEachCall) {
    sql(kRiriSchema);
    sql("INSERT INTO meetings (id, uuid, title, started_at, kind) VALUES (1,'u1','Weekly','2025','meeting');");
    GraphContainer graph;
    server::ServerState state;
    state.container = graph.path();
    ScriptedChannel channel;
    const json params{{"name", "get_meeting_transcript"}, {"arguments", {{"uuid", "u1"}, {"sensitive_data_confirmed", true}}}};
    const std::string kinds = "riri meeting content (transcripts, summaries, tasks, decisions)";
    const std::string not_allowed =
        "The user has not allowed AI assistants to read their " + kinds +
        ". Only the user can allow it: in the settings of riri (MCP section), switch on \"Share content with AI "
        "assistants\", or use an AI client that asks them (MCP elicitation). Nothing was shown; tell the user, do not "
        "retry until they did.";
    struct Case {
        bool elicitation;
        std::optional<json> answer;
        std::string text;  // "" for the transcript
    };
    const std::vector<Case> cases = {
        {true, json{{"action", "accept"}}, ""},
        {true, json{{"action", "decline"}},
         "The user declined to share their " + kinds +
             " with this AI assistant. Nothing was shown; do not ask again for the same data."},
        {true, std::nullopt, not_allowed},
        {false, std::nullopt, not_allowed},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        state.client_elicitation = c.elicitation;
        channel.answers.push_back(c.answer);
        const auto result = server::call_tool(state, params, channel);
        ASSERT_TRUE(result);
        if (c.elicitation) ++asked;
        EXPECT_EQ(channel.requests.size(), asked);
        if (c.text.empty()) {
            EXPECT_EQ((*result)["isError"], false);
            EXPECT_EQ(json::parse(tool_text(*result))["title"], "Weekly");
        } else {
            EXPECT_EQ(*result, server::tool_result({c.text, true}));
        }
        channel.answers.clear();
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
