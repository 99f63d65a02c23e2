// A test document in each of the four windows calls commands through the web views' bridge:
// what the web UI really sends (arrays and texts as payloads included) and what it gets back.
#include <map>

#include <rure/app/commands/testing/command_test_assets.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

using testing::Json;

class BridgeCalls : public testing::CommandApp {
protected:
    const webview::AssetTable& assets() override { return testing::command_test_assets(); }
    void extra_grants(webview::AccessTable& access) override {
        for (const std::string_view label : context::kWindowLabels) access.allow("report", std::string(label));
    }
};

bool granted(std::string_view label, std::string_view command) {
    for (const auto& [name, windows] : context::command_grants()) {
        if (name != command) continue;
        for (const auto& w : windows) {
            if (w == label) return true;
        }
    }
    return false;
}

TEST_F(BridgeCalls, EveryWindowGetsTheFrameAnswersOfItsGrants) {
    use_state();
    std::map<std::string, Json> reports;
    app->add_command("report", webview::CommandThread::Main, [&](webview::Invocation call) {
        reports[call.window_label()] = call.arg("results");
        call.resolve();
    });
    bool created = true;
    app->post([&] {
        for (const std::string_view label : context::kWindowLabels) {
            webview::WindowOptions options;
            options.label = std::string(label);
            options.url = "index.html";
            options.width = 320;
            options.height = 200;
            created &= app->create_window(options).has_value();
        }
    });
    ASSERT_TRUE(run_loop_for(90, [&] { return reports.size() == context::kWindowLabels.size() || !created; }))
        << reports.size() << " of 4 windows reported";
    ASSERT_TRUE(created);

    const std::string missing_entry =
        "invalid args `entryId` for command `get_entry`: command get_entry missing required key entryId";
    for (const auto& [label, results] : reports) {
        SCOPED_TRACE(label);
        ASSERT_FALSE(results.contains("crashed")) << results.dump();
        EXPECT_EQ(results["label"], label);
        const auto expect = [&](const std::string& name, const std::string& command, const Json& answer) {
            const Json want = granted(label, command) ? answer
                                                      : Json{{"ok", false}, {"error", "Command " + command + " not allowed by ACL"}};
            EXPECT_EQ(results[name], want) << name;
        };
        EXPECT_EQ(results["unknown"], (Json{{"ok", false}, {"error", "Command Quit_app not found"}}));
        expect("arrayPayload", "get_entry", Json{{"ok", false}, {"error", missing_entry}});
        expect("stringPayload", "get_entry", Json{{"ok", false}, {"error", missing_entry}});
        expect("swift", "whats_new_from_swift", Json{{"ok", true}, {"value", false}});
        expect("snapshotKind", "get_snapshot", Json{{"ok", true}, {"value", "object"}});
        expect("stopAll", "stop_all_timers", Json{{"ok", true}, {"value", nullptr}});
        expect("nudge", "nudge_act", Json{{"ok", true}, {"value", nullptr}});
        if (granted(label, "nudge_act")) {
            const std::string refusal = results["badAction"]["error"].get<std::string>();
            EXPECT_TRUE(refusal.starts_with("invalid args `action` for command `nudge_act`: unknown variant `sometime`"))
                << refusal;
        }
    }
}

}  // namespace
}  // namespace rure::app::commands
