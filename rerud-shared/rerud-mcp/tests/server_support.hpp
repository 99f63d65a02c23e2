// Helpers of the MCP server tests: a suite container with projection and core databases whose
// rows the sqlite3 program writes, a scripted client channel, and a whole server session run
// over real files as its standard input and output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/mcp/server/server.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::testing {

using nlohmann::json;

inline std::string sql_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// A suite container in a temporary folder.
class GraphContainer {
public:
    GraphContainer() : dir_("rerud-mcp-graph") {}
    const fs::path& path() const { return dir_.path(); }

    // Runs SQL on a database of the container with the sqlite3 program.
    void sql(const std::string& database, const std::string& statements) const {
        const auto r = run_command("sqlite3 -batch " + rerud::ai::testing::shell_quoted((path() / database).string()) +
                                   " " + rerud::ai::testing::shell_quoted(statements));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void projection(rerud::graph::SuiteApp app) const {
        ASSERT_TRUE(rerud::graph::ProjectionStore::open(path(), app).has_value());
    }
    void core() const { ASSERT_TRUE(rerud::graph::CoreStore::open(path()).has_value()); }

    // One node row; `props_sql` and `subtitle_sql` are SQL expressions (NULL, a quoted text).
    void node(const std::string& urn, const std::string& title, const std::string& search_text = "",
              const std::string& timestamp_sql = "'2025-01-01 09:00:00.000'", const std::string& props_sql = "'{}'",
              const std::string& subtitle_sql = "NULL") const {
        const auto parsed = rerud::graph::Urn::parse(urn);
        ASSERT_TRUE(parsed) << urn;
        const std::string app(rerud::graph::suite_app_name(parsed->app));
        sql(app + ".projection.sqlite",
            "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) VALUES (" +
                sql_text(urn) + "," + sql_text(parsed->type) + "," + sql_text(app) + "," + sql_text(title) + "," +
                subtitle_sql + "," + timestamp_sql + "," + props_sql + "," +
                sql_text(search_text.empty() ? title : search_text) + ",'2025-01-01 00:00:00.000');");
    }
    void edge(const std::string& from, const std::string& to, const std::string& type) const {
        static int next_id = 0;
        sql("core.sqlite", "INSERT INTO edges (id, fromUrn, toUrn, type, createdBy, createdAt) VALUES ('e" +
                               std::to_string(++next_id) + "'," + sql_text(from) + "," + sql_text(to) + "," +
                               sql_text(type) + ",'core','2025-01-01 00:00:00.000');");
    }
    // The app's "Share content with AI assistants" switch file.
    void sharing(const std::string& app, const std::string& content) const {
        write_file(path() / "ai-sharing" / (app + ".json"), content);
    }

private:
    TempDir dir_;
};

// A client that answers the server's requests from a script and records them.
class ScriptedChannel final : public server::ClientChannel {
public:
    std::optional<json> request(std::string_view method, json params) override {
        requests.push_back(json{{"method", method}, {"params", std::move(params)}});
        if (while_asked) while_asked();
        if (answers.empty()) return std::nullopt;
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    std::deque<std::optional<json>> answers;
    std::vector<json> requests;
    std::function<void()> while_asked;  // runs while the client holds each request, as a user would
};

// A whole server session over files: the input lines, then the output lines and the outcome.
struct Session {
    std::vector<std::string> output;
    rerud::base::expected<void, server::StreamError> outcome;
};

inline Session serve_lines(const fs::path& container, const std::string& input) {
    TempDir io("rerud-mcp-io");
    write_file(io / "in", input);
    const int in = ::open((io / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Session session{{}, server::serve(container, in, out)};
    ::close(in);
    ::close(out);
    std::string text = read_file(io / "out");
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        session.output.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) session.output.push_back(text.substr(start) + "<no line feed>");
    return session;
}

// The text of a tool result.
inline std::string tool_text(const json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

}  // namespace rerud::mcp::testing
