// What the entry and day review command tests share: the command application over a real
// store file with the UI texts in English, a counting webhook trigger and meeting aligner, the
// snapshot requests the bodies sent, seeded catalog rows and entries, and the sqlite3 shell
// on the store file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/time.hpp>

#include "../src/entries_entry_bodies.hpp"
#include "support.hpp"

namespace rure::app::commands::testing {

using core::time::UtcDateTime;

struct AlignCall {
    std::string entry_id;
    std::optional<std::string> engagement_id;
};

class EntryBodyApp : public CommandApp {
protected:
    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); },
                  state_with_application ? app.get() : nullptr);
        state->lock()->settings.language = "en";
        requests = state->take_request_receiver();
        set_webhook_trigger([this](const std::vector<storage::WebhookTrigger>& events) {
            webhook_passes.push_back(events.size());
        });
        entries::set_meeting_aligner([this](const state::AppState&, std::string_view id,
                                            const std::optional<std::string>& engagement) {
            aligned.push_back(AlignCall{std::string(id), engagement});
        });
    }
    void TearDown() override {
        set_webhook_trigger(nullptr);
        entries::set_meeting_aligner(nullptr);
        CommandApp::TearDown();
    }

    const storage::Store& store() const { return state->services().store; }

    // A client with one project; the project's id.
    std::string project(const std::string& client_name, const std::string& project_name,
                        std::optional<std::string> engagement = std::nullopt) {
        const auto now = UtcDateTime::now();
        storage::ClientInput client_input;
        client_input.name = client_name;
        const auto client = store().create_client(client_input, now);
        EXPECT_TRUE(client) << client.error().text();
        storage::ProjectInput project_input;
        project_input.name = project_name;
        const auto made = store().create_project(client->client.id, project_input, now);
        EXPECT_TRUE(made) << made.error().text();
        if (engagement) {
            sql("UPDATE project SET kg_engagement_id = '" + *engagement + "' WHERE id = '" + made->project.id + "'");
        }
        return made->project.id;
    }
    std::string client_of(const std::string& project_id) const { return *store().get_project(project_id)->value().client_id; }

    // A finished entry stored as given: `minutes` long from `start`, of the project (and its
    // client) when one is named.
    core::TimeEntry entry(const std::string& id, UtcDateTime start, std::int32_t minutes,
                          const std::optional<std::string>& project_id, const std::string& description = "Work") {
        core::TimeEntry e;
        e.id = id;
        e.project_id = project_id;
        if (project_id) e.client_id = client_of(*project_id);
        e.entry_description = description;
        e.start_time = start;
        e.end_time = *start.plus(std::int64_t{minutes} * 60);
        e.duration = minutes;
        e.created_at = start;
        e.updated_at = start;
        const auto saved = store().save_entry(e);
        EXPECT_TRUE(saved) << saved.error().text();
        return e;
    }

    // The snapshot requests sent since the last look, data-changed ones counted.
    int data_snapshot_requests() { return testing::data_snapshot_requests(*requests); }

    // The sqlite3 shell's answer to one statement on the store file, trailing newline dropped.
    std::string sql(const std::string& statement) const {
        const std::string command =
            "sqlite3 -batch '" + (dir.path() / "data" / "rure.sqlite").string() + "' \"" + statement + "\" 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    static std::string iso(UtcDateTime at) { return core::time::format_rfc3339(at); }
    static UtcDateTime at(const char* rfc3339) { return *core::time::parse_rfc3339(rfc3339); }

    bool state_with_application = false;  // set before SetUp: the state reaches the test's application
    std::optional<runtime::Receiver<bool>> requests;
    std::vector<std::size_t> webhook_passes;  // the number of events of each pass
    std::vector<AlignCall> aligned;
};

// The ids of a list of rows, in order.
inline std::vector<std::string> ids_of(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& row : rows) out.push_back(row.at("id").get<std::string>());
    return out;
}

}  // namespace rure::app::commands::testing
