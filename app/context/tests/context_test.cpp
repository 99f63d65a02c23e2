#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "rure/app/context/generated_context.hpp"
#include "rure/webview/asset_server.hpp"
#include "rure/webview/csp.hpp"
#include "rure/webview/testing/test_assets.hpp"

using namespace rure::app::context;
using rure::webview::ExecutionContext;

namespace {

const GeneratedContext& ctx() {
    static const GeneratedContext c = generated_context(rure::webview::testing::test_assets());
    return c;
}

bool allowed(const std::string& key, const std::string& window) {
    return ctx().access.is_allowed(key, window, ExecutionContext::Local);
}

}  // namespace

TEST(GeneratedContext, CarriesTheIdentityAndPackageFacts) {
    const auto& c = ctx();
    EXPECT_EQ(c.config.identifier, "app.ziduve.rure");
    EXPECT_EQ(c.config.version, "0.19.4");
    EXPECT_EQ(c.config.product_name, "rure");
    EXPECT_EQ(c.config.main_binary_name, "rure");
    EXPECT_EQ(c.config.frontend_dist, "../dist");
    EXPECT_TRUE(c.config.windows.empty()) << "the program opens its windows itself";
    EXPECT_FALSE(c.config.tray_icon.has_value());
    EXPECT_TRUE(c.config.capabilities.empty());
    EXPECT_EQ(c.config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                               "icons/128x128@2x.png", "icons/icon.ico",
                                                               "icons/icon.png"}));
    EXPECT_EQ(c.config.external_binaries, std::vector<std::string>{"binaries/rerud-mcp"});
    EXPECT_FALSE(c.config.global_script_object || c.config.freeze_prototype || c.config.asset_protocol ||
                 c.config.isolation);
    EXPECT_TRUE(c.config.extra_headers.empty());
    EXPECT_EQ(c.config.dev_url, "http://localhost:1420/");

    EXPECT_EQ(c.package.name, "rure");
    EXPECT_EQ(c.package.version, (SemanticVersion{0, 19, 4, "", ""}));
    EXPECT_EQ(c.package.authors, "");
    EXPECT_EQ(c.package.package_name, "rure-app");
    EXPECT_NE(c.package.description.find("Windows and Linux"), std::string::npos);
    EXPECT_EQ(c.window_icon.rgba.size(), 4096u);
    EXPECT_EQ(c.assets, &rure::webview::testing::test_assets());
    const auto config = webview_config(c);
    EXPECT_EQ(config.identifier, "app.ziduve.rure");
    EXPECT_EQ(config.csp, c.config.csp);
    // The windows reach what the context grants them, no more.
    EXPECT_TRUE(config.access.is_allowed("get_snapshot", "main", ExecutionContext::Local));
    EXPECT_FALSE(config.access.is_allowed("panel_hide", "main", ExecutionContext::Local));
    EXPECT_EQ(config.icon_size * config.icon_size * 4, static_cast<int>(config.icon_rgba.size()));
    // The icon is opaque in the middle and clear in the corners.
    EXPECT_EQ(c.window_icon.rgba[(16 * 32 + 8) * 4 + 3], 255);
    EXPECT_EQ(c.window_icon.rgba[3], 0);
}

TEST(GeneratedContext, SemanticVersionsParseStrictly) {
    EXPECT_EQ(SemanticVersion::parse("1.2.3-beta.1+sha.5"), (SemanticVersion{1, 2, 3, "beta.1", "sha.5"}));
    EXPECT_EQ(SemanticVersion::parse("0.19.4")->to_string(), "0.19.4");
    for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3", "v1.2.3"}) {
        EXPECT_FALSE(SemanticVersion::parse(bad).has_value()) << bad;
    }
}

TEST(GeneratedContext, PoliciesListTheSameDirectivesInOrder) {
    const std::string prod = ctx().config.csp;
    EXPECT_EQ(prod,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "media-src 'self' blob:; font-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; "
              "base-uri 'none'; form-action 'none'");
    const auto p = rure::webview::ContentSecurityPolicy::parse(prod);
    const auto d = rure::webview::ContentSecurityPolicy::parse(ctx().config.dev_csp);
    ASSERT_EQ(p.directives().size(), d.directives().size());
    for (std::size_t i = 0; i < p.directives().size(); ++i) {
        EXPECT_EQ(p.directives()[i].name, d.directives()[i].name);
        if (p.directives()[i].name != "connect-src") {
            EXPECT_EQ(p.directives()[i].sources, d.directives()[i].sources);
        }
    }
    const auto dev_connect = d.find("connect-src")->sources;
    EXPECT_EQ(dev_connect.size(), 2u);
    EXPECT_NE(std::find(dev_connect.begin(), dev_connect.end(), "http://localhost:1420"), dev_connect.end());
    EXPECT_NE(std::find(dev_connect.begin(), dev_connect.end(), "ws://localhost:1420"), dev_connect.end());

    // A release build serves every document under the production policy, never the development server.
    const auto config = webview_config(ctx());
    rure::webview::AssetServer server(*config.assets, config.csp);
    for (const char* path : {"/", "", "/settings", "/index.html"}) {
        const auto r = server.respond(path);
        ASSERT_TRUE(r.csp.has_value()) << path;
        EXPECT_EQ(r.csp->find("1420"), std::string::npos);
        EXPECT_EQ(r.content_type, "text/html");
    }
}

TEST(GeneratedContext, PluginSettingsAndUpdaterConfigured) {
    const auto& plugins = ctx().config.plugins;
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins.at("deep-link"), (nlohmann::json{{"desktop", {{"schemes", {"rure"}}}}}));
    const auto& updater = plugins.at("updater");
    ASSERT_EQ(updater.size(), 3u);
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_TRUE(endpoint.ends_with("/revir/{{target}}-{{arch}}/latest.json"));
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["requireSignedVersion"], true);
    EXPECT_TRUE(updater_configured(plugins));

    struct Case { nlohmann::json updater; bool configured; };
    const Case cases[] = {
        {{{"pubkey", "key"}, {"endpoints", {"https://x"}}}, true},
        {{{"pubkey", ""}, {"endpoints", {"https://x"}}}, false},
        {{{"pubkey", " \t\n "}, {"endpoints", {"https://x"}}}, false},
        {{{"pubkey", "\u00a0\u2003\u3000"}, {"endpoints", {"https://x"}}}, false},
        {{{"pubkey", "key"}, {"endpoints", nlohmann::json::array()}}, false},
        {{{"pubkey", "key"}}, false},
        {{{"endpoints", {"https://x"}}}, false},
        {{{"pubkey", 5}, {"endpoints", {"https://x"}}}, false},
        {{{"pubkey", "key"}, {"endpoints", "https://x"}}, false},
        {"not an object", false},
    };
    for (const auto& c : cases) {
        PluginSettings s{{"updater", c.updater}};
        EXPECT_EQ(updater_configured(s), c.configured) << c.updater.dump();
    }
    EXPECT_FALSE(updater_configured(PluginSettings{}));
}

TEST(AccessTable, GrantsTheProgramCommandsByWindow) {
    const auto& grants = command_grants();
    EXPECT_EQ(grants.size(), 115u);
    std::set<std::string> names;
    for (const auto& [name, windows] : grants) names.insert(name);
    EXPECT_EQ(names.size(), 115u);

    for (const char* w : {"main", "mini", "nudge", "panel"}) {
        for (const char* cmd : {"quit_app", "get_snapshot", "open_data_folder"}) EXPECT_TRUE(allowed(cmd, w)) << cmd << w;
        EXPECT_FALSE(allowed("export_csv", w));
        EXPECT_FALSE(allowed("plugin:updater|check", w));
        EXPECT_FALSE(allowed("plugin:clipboard-manager|read_image", w));
        EXPECT_FALSE(allowed("plugin:window|set_position", w));
        EXPECT_FALSE(allowed("plugin:global-shortcut|register", w));
        EXPECT_FALSE(allowed("plugin:deep-link|get_current", w));
        EXPECT_TRUE(allowed("plugin:clipboard-manager|write_text", w));
        EXPECT_TRUE(allowed("plugin:event|listen", w));
        EXPECT_TRUE(allowed("plugin:event|unlisten", w));
        // Every window may give back the resource ids it holds.
        EXPECT_TRUE(allowed("plugin:resources|close", w));
        // A document not served by the program can call nothing.
        EXPECT_FALSE(ctx().access.is_allowed("get_snapshot", w, ExecutionContext::Remote));
    }
    for (const char* w : {"main", "mini", "panel"}) EXPECT_TRUE(allowed("start_timer", w));
    const auto refused = ctx().access.check("start_timer", "nudge", ExecutionContext::Local);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command start_timer not allowed by ACL");
    EXPECT_EQ(ctx().access.check("panel_hide", "main", ExecutionContext::Local).error(),
              "Command panel_hide not allowed by ACL");
    EXPECT_TRUE(allowed("panel_hide", "panel"));
    EXPECT_TRUE(allowed("nudge_act", "nudge"));
    EXPECT_TRUE(allowed("nudge_act", "panel"));
    EXPECT_FALSE(allowed("nudge_act", "main"));
    EXPECT_TRUE(allowed("mini_timer_reset_position", "main"));
    EXPECT_FALSE(allowed("mini_timer_reset_position", "mini"));
    EXPECT_FALSE(allowed("get_snapshot", "settings"));
    EXPECT_TRUE(ctx().access.denied().empty());
}

TEST(AccessTable, EachWindowReachesExactlyItsOwnProgramCommands) {
    // The windows with few commands are listed in full; the main window by what it may not call.
    const std::vector<std::string> shared = {"get_snapshot", "open_data_folder", "quit_app"};
    const std::vector<std::string> timer = {"open_main_window", "start_timer", "stop_timer"};
    const std::vector<std::string> main_and_panel = {
        "add_manual_entry", "assign_entry", "close_main_window", "create_project", "delete_entry",
        "ensure_internal_project", "get_catalog", "get_day_timeline", "get_entry", "main_set_dirty", "open_external",
        "panel_touch", "prepare_backfill", "set_entry_ignored", "stop_all_timers", "stop_timer_at", "update_entry",
        "update_running_entry", "update_settings"};
    const std::vector<std::string> panel_only = {
        "clear_error", "onboarding_close", "onboarding_complete_setup", "onboarding_reopen_setup",
        "onboarding_set_phase", "open_settings_window", "panel_esc_root", "panel_hide", "panel_ready",
        "panel_report_height", "panel_set_hold", "panel_set_modal", "panel_set_period", "resolve_idle_recovery",
        "resolve_recovery"};
    const std::vector<std::string> mini_only = {"mini_timer_pointer", "mini_timer_ready", "mini_timer_report_size"};
    const std::vector<std::string> nudge_only = {"nudge_ready", "nudge_report_height"};
    const std::vector<std::string> no_window = {"backup_status", "export_csv", "open_reports_window",
                                                "permanently_delete_project", "search_entries", "uninstall_mcp"};
    const auto join = [](std::initializer_list<const std::vector<std::string>*> parts) {
        std::set<std::string> out;
        for (const auto* p : parts) out.insert(p->begin(), p->end());
        return out;
    };
    const std::vector<std::string> nudge_act = {"nudge_act"};

    std::set<std::string> all;
    for (const auto& [name, windows] : command_grants()) all.insert(name);
    const auto callable_from = [&](const std::string& window) {
        std::set<std::string> out;
        for (const auto& name : all) {
            if (allowed(name, window)) out.insert(name);
        }
        return out;
    };
    EXPECT_EQ(callable_from("mini"), join({&shared, &timer, &mini_only}));
    EXPECT_EQ(callable_from("nudge"), join({&shared, &nudge_act, &nudge_only}));
    EXPECT_EQ(callable_from("panel"), join({&shared, &timer, &main_and_panel, &nudge_act, &panel_only}));
    std::set<std::string> not_main;
    for (const auto& name : all) {
        if (!allowed(name, "main")) not_main.insert(name);
    }
    EXPECT_EQ(not_main, join({&nudge_act, &panel_only, &mini_only, &nudge_only, &no_window}));

    // Of the plugins' commands, the windows reach only these.
    std::set<std::string> plugin_keys;
    for (const auto& [key, grants] : ctx().access.allowed()) {
        if (key.starts_with("plugin:")) plugin_keys.insert(key);
    }
    EXPECT_EQ(plugin_keys, (std::set<std::string>{"plugin:clipboard-manager|write_text", "plugin:event|listen",
                                                  "plugin:event|unlisten", "plugin:resources|close"}));
}

TEST(AccessTable, GrantsFollowTheWindowOrderOneWindowEach) {
    const auto& allowed_map = ctx().access.allowed();
    // 109 program commands have a window; the six without one have no entry.
    EXPECT_EQ(allowed_map.size(), 109u + granted_plugin_commands().size());
    for (const char* none : {"backup_status", "export_csv", "open_reports_window", "permanently_delete_project",
                             "search_entries", "uninstall_mcp"}) {
        EXPECT_EQ(allowed_map.count(none), 0u) << none;
    }
    const auto& nudge_act = allowed_map.find("nudge_act")->second;
    ASSERT_EQ(nudge_act.size(), 2u);
    EXPECT_EQ(nudge_act[0].windows.at(0).text(), "nudge");
    EXPECT_EQ(nudge_act[1].windows.at(0).text(), "panel");
    const auto& write = allowed_map.find("plugin:clipboard-manager|write_text")->second;
    ASSERT_EQ(write.size(), 1u);
    std::vector<std::string> labels;
    for (const auto& p : write[0].windows) labels.push_back(p.text());
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "mini", "nudge", "panel"}));
    for (const auto& [key, grants] : allowed_map) {
        for (const auto& g : grants) {
            EXPECT_EQ(g.context, ExecutionContext::Local);
            EXPECT_TRUE(g.webviews.empty());
        }
    }
}

TEST(AccessTable, ManifestsAndOpenerScope) {
    const auto& m = ctx().manifests;
    EXPECT_EQ(m.size(), 19u);
    for (const char* key : {"__app-acl__", "autostart", "clipboard-manager", "core", "core:app", "core:event",
                            "core:image", "core:menu", "core:path", "core:resources", "core:tray", "core:webview",
                            "core:window", "deep-link", "dialog", "global-shortcut", "notification", "opener",
                            "updater"}) {
        EXPECT_EQ(m.count(key), 1u) << key;
    }
    const auto& app = m.at("__app-acl__");
    EXPECT_EQ(app.permissions.size(), 230u);
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_TRUE(app.named_sets.empty());
    const auto& allow = app.permissions.at("allow-accept-day-proposals");
    EXPECT_EQ(allow.identifier, "allow-accept-day-proposals");
    EXPECT_EQ(allow.commands_allow, std::vector<std::string>{"accept_day_proposals"});
    EXPECT_TRUE(allow.commands_deny.empty());
    EXPECT_FALSE(allow.description.has_value());
    EXPECT_EQ(app.permissions.at("deny-accept-day-proposals").commands_deny,
              std::vector<std::string>{"accept_day_proposals"});
    EXPECT_EQ(allow_permission("whats_new_from_swift"), "allow-whats-new-from-swift");

    // The updater plugin's permissions exist, and no window is granted its commands.
    const auto& updater = m.at("updater");
    EXPECT_FALSE(updater.default_set.has_value());
    for (const std::string command : {"check", "download", "install", "download_and_install"}) {
        const std::string kebab = command == "download_and_install" ? "download-and-install" : command;
        ASSERT_EQ(updater.permissions.count("allow-" + kebab), 1u) << command;
        ASSERT_EQ(updater.permissions.count("deny-" + kebab), 1u) << command;
        EXPECT_EQ(updater.permissions.at("allow-" + kebab).commands_allow, std::vector<std::string>{command});
        EXPECT_EQ(updater.permissions.at("deny-" + kebab).commands_deny, std::vector<std::string>{command});
        for (std::string_view w : kWindowLabels) {
            EXPECT_FALSE(allowed("plugin:updater|" + command, std::string(w))) << command << " " << w;
        }
    }
    ASSERT_TRUE(m.at("core").default_set.has_value());
    EXPECT_EQ(m.at("core").default_set->permissions.front(), "core:path:default");
    EXPECT_EQ(m.at("core").default_set->permissions.size(), 9u);
    EXPECT_TRUE(m.at("core").permissions.empty());

    const auto* opener = ctx().access.global_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->allow.size(), 4u);
    EXPECT_TRUE(opener->deny.empty());
    for (const char* ok : {"mailto:x@y.z", "tel:123", "http://a.b/", "https://a.b/"}) EXPECT_TRUE(opener->allows("url", ok));
    EXPECT_FALSE(opener->allows("url", "file:///etc/hosts"));
}
