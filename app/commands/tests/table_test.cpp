// The command table against the web UI's grants and permissions, and its name matching.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <rure/app/commands/install.hpp>
#include <rure/app/commands/table.hpp>
#include <rure/app/context/generated_context.hpp>
#include <rure/webview/testing/test_assets.hpp>

namespace rure::app::commands {
namespace {

TEST(CommandTable, NamesAreUniqueAndAgreeWithTheGrantsAndPermissions) {
    EXPECT_EQ(command_table().size(), kCommandCount);
    std::set<std::string_view> names;
    for (const CommandSpec& spec : command_table()) EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_EQ(grant_mismatches(), std::vector<std::string>{});

    const auto context = context::generated_context(webview::testing::test_assets());
    const auto& acl = context.manifests.at("__app-acl__").permissions;
    for (const CommandSpec& spec : command_table()) {
        const auto permission = acl.find(context::allow_permission(spec.name));
        ASSERT_NE(permission, acl.end()) << spec.name;
        EXPECT_EQ(permission->second.commands_allow, std::vector<std::string>{std::string(spec.name)});
    }
    EXPECT_TRUE(acl.contains("allow-accept-day-proposals"));
}

TEST(CommandTable, RowsDeclareTheirContextAndArgumentsAsTheEntriesReadThem) {
    struct Case {
        std::string_view command;
        Runs runs;
        std::vector<Context> context;
        std::vector<std::pair<std::string_view, ArgKind>> args;
    };
    const Case cases[] = {
        {"start_timer", Runs::blocking_task, {Context::state}, {{"request", ArgKind::record}}},
        {"stop_timer_at", Runs::blocking_task, {Context::state}, {{"entryId", ArgKind::text}, {"endTime", ArgKind::timestamp}}},
        {"list_entries", Runs::blocking_task, {Context::state}, {{"period", ArgKind::record}}},
        {"get_project_entries", Runs::blocking_task, {Context::state}, {{"projectId", ArgKind::text}, {"period", ArgKind::record}}},
        {"search_entries", Runs::blocking_task, {Context::state}, {{"query", ArgKind::text}}},
        {"update_entry", Runs::main_thread, {Context::state}, {{"entryId", ArgKind::text}, {"input", ArgKind::record}}},
        {"export_csv", Runs::blocking_task, {Context::app, Context::state}, {{"period", ArgKind::record}}},
        {"open_main_window", Runs::task, {Context::window}, {{"page", ArgKind::record}, {"section", ArgKind::text}}},
        {"open_external", Runs::main_thread, {}, {{"target", ArgKind::text}}},
        {"list_webhook_deliveries", Runs::blocking_task, {Context::state},
         {{"webhookId", ArgKind::text}, {"limit", ArgKind::uint32}}},
        {"panel_set_period", Runs::main_thread, {Context::state},
         {{"period", ArgKind::record}, {"customStart", ArgKind::date}, {"customEnd", ArgKind::date}}},
        {"send_feedback", Runs::task, {Context::state},
         {{"kind", ArgKind::text}, {"message", ArgKind::text}, {"email", ArgKind::text}, {"system", ArgKind::text},
          {"includeLogs", ArgKind::flag}}},
        {"install_update", Runs::task, {Context::state}, {{"confirmedTimerIds", ArgKind::list}}},
        {"mini_timer_report_size", Runs::main_thread, {Context::app}, {{"width", ArgKind::number}, {"height", ArgKind::number}}},
        {"whats_new_from_swift", Runs::main_thread, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandSpec* spec = find_command(c.command);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->runs, c.runs);
        EXPECT_EQ(std::vector<Context>(spec->contexts().begin(), spec->contexts().end()), c.context);
        ASSERT_EQ(spec->arguments().size(), c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            EXPECT_EQ(spec->args[i].key, c.args[i].first);
            EXPECT_EQ(spec->args[i].kind, c.args[i].second);
        }
    }
    EXPECT_TRUE(find_command("open_main_window")->args[0].optional);
    EXPECT_TRUE(find_command("list_webhook_deliveries")->args[0].optional);
    EXPECT_FALSE(find_command("list_webhook_deliveries")->args[1].optional);
}

TEST(CommandTable, MatchesExactBytesOnly) {
    for (const CommandSpec& spec : command_table()) EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
    for (const std::string_view unknown : std::initializer_list<std::string_view>{"Quit_app", "quit_app ", " quit_app", "quit", "QUIT_APP", "", "get_snapshotX", "get_snapsho",
          std::string_view("quit_app\0", 9), "a_name_longer_than_any_command_name_is"}) {
        EXPECT_EQ(find_command(unknown), nullptr) << unknown;
    }
}

}  // namespace
}  // namespace rure::app::commands
