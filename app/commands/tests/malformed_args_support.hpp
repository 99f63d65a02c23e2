// What the tests of malformed command arguments share: a fingerprint of the store and the
// settings read on a connection of their own, the argument step's refusal texts written out
// from the rules the web UI relies on, deeply nested values, and an application with a
// seeded store whose every command some window may call.
#pragma once

#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rure/app/commands/table.hpp>

#include "support.hpp"

namespace rure::app::commands::testing {

// ---------------------------------------------------------------------------------------------
// What the store and the settings hold, as one comparable text.

inline std::uint64_t malformed_fnv(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// Row count and a checksum over every row of every table, read on a connection of its own.
inline std::string malformed_store_fingerprint(const std::filesystem::path& db) {
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(conn);
        return "cannot open " + db.string();
    }
    const auto rows_of = [conn](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
        while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
        sqlite3_finalize(stmt);
        return true;
    };
    std::vector<std::string> tables;
    rows_of("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", [&](sqlite3_stmt* s) {
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    });
    std::ostringstream out;
    for (const std::string& table : tables) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        std::size_t count = 0;
        std::string quoted = "\"";
        for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        rows_of("SELECT * FROM " + quoted, [&](sqlite3_stmt* s) {
            ++count;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                const int type = sqlite3_column_type(s, c);
                hash = malformed_fnv(hash, &type, sizeof type);
                const void* bytes = sqlite3_column_blob(s, c);
                hash = malformed_fnv(hash, bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
        });
        out << table << ':' << count << ':' << std::hex << hash << std::dec << '\n';
    }
    sqlite3_close(conn);
    return out.str();
}

// ---------------------------------------------------------------------------------------------
// The argument step's texts, written out here from the rules the web UI relies on.

inline std::string reason_text(const std::string& key, std::string_view command, const std::string& reason) {
    return "invalid args `" + key + "` for command `" + std::string(command) + "`: " + reason;
}

inline std::string missing_key(std::string_view command, const std::string& key) {
    return "command " + std::string(command) + " missing required key " + key;
}

inline std::string invalid_type(const std::string& found, const std::string& expected) {
    return "invalid type: " + found + ", expected " + expected;
}

inline std::string unknown_variant(const std::string& name, const std::vector<std::string>& names) {
    std::string listed;
    if (names.size() == 2) {
        listed = "`" + names[0] + "` or `" + names[1] + "`";
    } else {
        listed = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) listed += (i ? ", `" : "`") + names[i] + "`";
    }
    return "unknown variant `" + name + "`, expected " + listed;
}

constexpr std::size_t kDeep = 10'000;

// kDeep arrays inside each other, built inside out. Such a value is only ever moved: copying
// or comparing it recurses once per level.
inline Json nested_arrays() {
    Json deep = Json::array();
    for (std::size_t i = 1; i < kDeep; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    return deep;
}

inline Json one_key(const std::string& key, Json value) {
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

inline Json one_element(Json value) {
    Json array = Json::array();
    array.push_back(std::move(value));
    return array;
}

// The texts a date or time string that does not parse may be refused with.
inline const std::set<std::string>& date_parse_texts() {
    static const std::set<std::string> texts{
        "input is out of range",         "no possible date and time matching input",
        "input is not enough for unique date and time", "input contains invalid characters",
        "premature end of input",        "trailing input",
        "bad or unsupported format string",
    };
    return texts;
}

class MalformedArgsApp : public CommandApp {
protected:
    // The commands no window calls get the main window's grant, so their arguments are read too.
    void extra_grants(webview::AccessTable& table) override {
        for (const CommandSpec& spec : command_table()) {
            bool granted = false;
            for (const char* label : {"main", "panel", "mini", "nudge"}) {
                granted = granted || table.is_allowed(spec.name, label, webview::ExecutionContext::Local);
            }
            if (!granted) table.allow(std::string(spec.name), "main");
        }
        access = table;
    }

    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state();
        ASSERT_TRUE(state);
        seed();
    }

    // A window granted `command`: the main window where it may call it.
    std::string window_for(std::string_view command) const {
        for (const char* label : {"main", "panel", "mini", "nudge"}) {
            if (access.is_allowed(command, label, webview::ExecutionContext::Local)) return label;
        }
        return "main";
    }

    // One client, one project and one entry, so that a lost row shows.
    void seed() {
        const Answer client = call("main", "create_client",
                                   Json{{"input", Json{{"name", "Acme"}, {"hourlyRate", 80}, {"roundingIncrementMinutes", 1}}}});
        ASSERT_TRUE(client.ok) << client.value.dump();
        const Answer project = call("main", "create_project",
                                    Json{{"input", Json{{"clientId", client.value}, {"name", "Site"}, {"hourlyRate", 80},
                                                        {"billableDefault", true}, {"roundingIncrementMinutes", 1},
                                                        {"budgetAmount", 0}}}});
        ASSERT_TRUE(project.ok) << project.value.dump();
        const Answer entry = call("main", "add_manual_entry",
                                  Json{{"input", Json{{"clientId", client.value}, {"projectId", project.value},
                                                      {"description", "Planning"}, {"startTime", "2024-05-01T08:00:00Z"},
                                                      {"endTime", "2024-05-01T09:30:00Z"}}}});
        ASSERT_TRUE(entry.ok) << entry.value.dump();
    }

    // The store's rows and the settings file, as one text.
    std::string fingerprint() const {
        std::string out = malformed_store_fingerprint(dir.path() / "data" / "rure.sqlite");
        std::ifstream settings(dir.path() / "config" / "settings.json");
        out += "settings:" + std::string(std::istreambuf_iterator<char>(settings), {});
        return out;
    }

    // Calls as the granted window would and runs the loop until the answer arrives (no
    // polling: the answer ends the loop); a call unanswered in 20 s fails the test.
    Answer bounded_call(const std::string& command, Json payload, const std::string& what) {
        struct Waiting {
            webview::Application* app;
            std::optional<Answer> answer;
            bool looping = false;
            bool timed_out = false;
        };
        auto waiting = std::make_shared<Waiting>(Waiting{app.get(), std::nullopt});
        app->invoke(window_for(command), command, std::move(payload), [waiting](bool ok, Json value) {
            waiting->answer = Answer{ok, std::move(value)};
            if (waiting->looping) waiting->app->quit(0);
        });
        if (!waiting->answer) {
            waiting->looping = true;
            const guint timer = g_timeout_add_seconds(
                20,
                [](gpointer data) -> gboolean {
                    auto* w = static_cast<Waiting*>(data);
                    w->timed_out = true;
                    w->app->quit(0);
                    return G_SOURCE_REMOVE;
                },
                waiting.get());
            app->run();
            waiting->looping = false;
            if (!waiting->timed_out) g_source_remove(timer);
        }
        if (!waiting->answer) {
            ADD_FAILURE() << command << " " << what << ": no answer in 20 s";
            return Answer{false, Json("no answer")};
        }
        return *waiting->answer;
    }

    webview::AccessTable access;
};

}  // namespace rure::app::commands::testing
