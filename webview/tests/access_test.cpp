#include <gtest/gtest.h>

#include "rure/webview/access.hpp"
#include "rure/webview/plugins/opener.hpp"

using rure::webview::AccessTable;
using rure::webview::CommandGrant;
using rure::webview::ExecutionContext;
using rure::webview::LabelPattern;

TEST(LabelPattern, MatchesExactlyOrByWildcard) {
    struct Case { const char* pattern; const char* label; bool match; };
    const Case cases[] = {
        {"main", "main", true},     {"main", "mainx", false}, {"main", "mai", false},
        {"main", "MAIN", false},    {"*", "anything", true},  {"*", "", true},
        {"pan?l", "panel", true},   {"pan?l", "panl", false}, {"m*n", "main", true},
        {"m*n", "mainx", false},    {"*-window", "a-window", true}, {"", "", true}, {"", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.match) << c.pattern << " " << c.label;
}

TEST(AccessTable, AllowsOnlyGrantedWindowsInTheLocalContext) {
    AccessTable table;
    table.allow("start_timer", "main");
    table.allow("start_timer", "panel");
    table.allow("plugin:event|listen", "*");
    EXPECT_TRUE(table.is_allowed("start_timer", "main", ExecutionContext::Local));
    EXPECT_TRUE(table.is_allowed("start_timer", "panel", ExecutionContext::Local));
    EXPECT_TRUE(table.is_allowed("plugin:event|listen", "nudge", ExecutionContext::Local));

    const auto refused = table.check("start_timer", "nudge", ExecutionContext::Local);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command start_timer not allowed by ACL");
    // A document the program did not serve can call nothing.
    EXPECT_EQ(table.check("start_timer", "main", ExecutionContext::Remote).error(),
              "Command start_timer not allowed by ACL");
    EXPECT_EQ(table.check("unknown_command", "main", ExecutionContext::Local).error(),
              "Command unknown_command not allowed by ACL");
    EXPECT_EQ(table.check("plugin:window|create", "main", ExecutionContext::Local).error(),
              "Command plugin:window|create not allowed by ACL");
}

TEST(AccessTable, DenialsWinOverGrants) {
    AccessTable table;
    table.allow("export_csv", "*");
    CommandGrant deny;
    deny.windows.emplace_back("mini");
    table.deny("export_csv", deny);
    EXPECT_TRUE(table.is_allowed("export_csv", "main", ExecutionContext::Local));
    EXPECT_FALSE(table.is_allowed("export_csv", "mini", ExecutionContext::Local));
}

TEST(AccessTable, KeysAndRefusalTexts) {
    EXPECT_EQ(rure::webview::plugin_command_key("clipboard-manager", "write_text"),
              "plugin:clipboard-manager|write_text");
    EXPECT_EQ(rure::webview::acl_refusal("panel_hide"), "Command panel_hide not allowed by ACL");
    EXPECT_EQ(rure::webview::command_failure("plugin:updater|check", "ended without an answer"),
              "Command plugin:updater|check ended without an answer");
}

TEST(OpenerScope, AllowsTheFourUrlKindsOnly) {
    const auto scope = rure::webview::opener::default_url_scope();
    for (const char* ok : {"mailto:a@b.c", "tel:+49123", "http://example.com/", "https://example.com/x?y"}) {
        EXPECT_TRUE(scope.allows("url", ok)) << ok;
    }
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "rure://open", "ftp://x", "HTTPS://x",
                            "smb://host/share", ""}) {
        EXPECT_FALSE(scope.allows("url", bad)) << bad;
        EXPECT_FALSE(rure::webview::opener::open_url(bad, scope).has_value()) << bad;
    }
    rure::webview::Scope with_deny = scope;
    with_deny.deny.push_back({{"url", "https://blocked.example/*"}});
    EXPECT_FALSE(with_deny.allows("url", "https://blocked.example/a"));
    EXPECT_TRUE(with_deny.allows("url", "https://fine.example/a"));
}
