#include <gtest/gtest.h>

#include <cstdlib>

#include <rure/app/surface/tray/controller.hpp>
#include <rure/app/surface/tray/tray.hpp>

namespace rure::app::surface::tray {
namespace {
namespace controller_tests {

// Backends that record what they are asked to do.
struct FakeTray {
    SurfaceProfile profile;
    TrayModel model;
    bool sni_starts = true;
    bool ai_installs = true;
    std::vector<std::string> calls;

    FakeTray() {
        profile.tray_host = true;
        profile.sni = true;
        profile.tray_lib = "libayatana-appindicator3.so.1";
        model.menu = {TrayMenuItem::item("open", "Open Rure"), TrayMenuItem::separator(),
                      TrayMenuItem::submenu("more", "More", {TrayMenuItem::submenu("client:k", "K  01:00", {})}),
                      TrayMenuItem::item("quit", "Quit")};
        model.tooltip = "Rure";
        model.window_title = "Rure";
    }

    TrayEffects effects() {
        TrayEffects fx;
        fx.profile = [this] { return profile; };
        fx.model = [this] { return std::make_shared<const TrayModel>(model); };
        fx.sync_title = [this](const std::string& t) { calls.push_back("title " + t); };
        fx.on_installed = [this](bool on) { calls.push_back(on ? "installed" : "missing"); };
        fx.sni_start = [this](const TrayModel&) {
            calls.push_back("sni start");
            return sni_starts;
        };
        fx.sni_stop = [this] { calls.push_back("sni stop"); };
        fx.sni_publish = [this](const TrayModel&) { calls.push_back("sni publish"); };
        fx.sni_set_menu = [this](const TrayModel&) { calls.push_back("sni menu"); };
        fx.sni_set_status = [this](const std::optional<TrayIconSpec>& icon, const std::optional<std::string>& tip,
                                   const std::optional<std::string>& label) {
            calls.push_back(std::string("sni status") + (icon ? " icon" : "") + (tip ? " tooltip=" + *tip : "") +
                            (label ? " label=" + *label : ""));
        };
        fx.ai_install = [this](const TrayModel&) {
            calls.push_back("ai install");
            return ai_installs;
        };
        fx.ai_remove = [this] { calls.push_back("ai remove"); };
        fx.ai_set_menu = [this](const TrayModel&) { calls.push_back("ai menu"); };
        fx.ai_update_texts = [this](const std::vector<TrayMenuItem>&, const TrayModel&) { calls.push_back("ai texts"); };
        fx.ai_set_icon = [this](const TrayIconSpec&) { calls.push_back("ai icon"); };
        fx.ai_set_title = [this](const std::string& l) { calls.push_back("ai title " + l); };
        fx.ai_sync_check_states = [this](const std::vector<TrayMenuItem>&) { calls.push_back("ai checks"); };
        return fx;
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

TEST(TrayPolicyTable, EachOutcomeAgainstTheTrayState) {
    using K = TrayPolicy::Kind;
    constexpr auto sni = TrayRoute::StatusNotifierItem;
    constexpr auto ai = TrayRoute::AppIndicator;
    struct Case {
        SniOutcome outcome;
        bool installed, pending;
        std::optional<TrayRoute> backend;
        bool missing;
        TrayPolicy want;
    };
    const Case cases[] = {
        {outcome::Registered{}, false, true, std::nullopt, false, {K::Adopt, false}},
        {outcome::Registered{}, true, true, ai, false, {K::Adopt, true}},
        {outcome::Failed{"x"}, false, true, std::nullopt, false, {K::Fallback, false}},
        {outcome::Failed{"x"}, true, true, ai, false, {K::Keep, false}},
        {outcome::Failed{"x"}, false, true, std::nullopt, true, {K::Keep, false}},
        {outcome::Slow{}, false, true, std::nullopt, false, {K::Fallback, false}},
        {outcome::Slow{}, false, false, std::nullopt, false, {K::Keep, false}},
        {outcome::Slow{}, false, true, std::nullopt, true, {K::Keep, false}},
        {outcome::Slow{}, true, true, ai, false, {K::Keep, false}},
        {outcome::Lost{"y"}, true, false, sni, false, {K::Fallback, false}},
        {outcome::Lost{"y"}, true, false, ai, false, {K::Keep, false}},
        {outcome::Lost{"y"}, false, false, std::nullopt, false, {K::Keep, false}},
    };
    for (const Case& c : cases) {
        const TrayPolicy got = policy_for(c.outcome, c.installed, c.pending, c.backend, c.missing);
        EXPECT_EQ(got, c.want) << debug_text(c.outcome) << " i=" << c.installed << " p=" << c.pending;
    }
    EXPECT_EQ((TrayPolicy{K::Adopt, true}).code(), 1);
    const std::pair<TrayPolicy, const char*> texts[] = {
        {{K::Adopt, true}, "Adopt { replace_appindicator: true }"},
        {{K::Adopt, false}, "Adopt { replace_appindicator: false }"},
        {{K::Fallback, false}, "Fallback"},
        {{K::Keep, false}, "Keep"},
    };
    for (const auto& [policy, text] : texts) EXPECT_EQ(debug_text(policy), text);
    EXPECT_EQ(debug_text(outcome::Failed{"busy"}), "Failed(busy)");
}

TEST(TrayInstall, TriesTheRoutesInOrder) {
    struct Case {
        const char* name;
        bool host, sni, lib, sni_starts, ai_installs;
        Calls want;
        bool pending, installed;
    };
    const Case cases[] = {
        {"own item started", true, true, true, true, true, {"title Rure", "sni start"}, true, false},
        {"own item not startable", true, true, true, false, true,
         {"title Rure", "sni start", "ai install", "installed"}, false, true},
        {"only the AppIndicator", true, false, true, true, true, {"title Rure", "ai install", "installed"}, false, true},
        {"nothing works", true, true, true, false, false, {"title Rure", "sni start", "ai install", "missing"}, false,
         false},
        {"no host", false, true, true, true, true, {"title Rure", "missing"}, false, false},
    };
    for (const Case& c : cases) {
        FakeTray fake;
        fake.profile.tray_host = c.host;
        fake.profile.sni = c.sni;
        if (!c.lib) fake.profile.tray_lib.reset();
        fake.sni_starts = c.sni_starts;
        fake.ai_installs = c.ai_installs;
        TrayController tray(fake.effects());
        (void)tray.install();
        EXPECT_EQ(fake.take(), c.want) << c.name;
        EXPECT_EQ(tray.state().sni_pending, c.pending) << c.name;
        EXPECT_EQ(tray.state().installed, c.installed) << c.name;
        // While installed or awaited, a second install does nothing.
        if (c.pending || c.installed) {
            EXPECT_TRUE(tray.install());
            EXPECT_EQ(fake.take(), Calls{}) << c.name;
        }
    }
}

TEST(TrayOutcomes, TimelinesOfTheOwnItemAndTheFallback) {
    struct Step {
        SniOutcome outcome;
        Calls want;
    };
    struct Case {
        const char* name;
        bool lib;
        bool missing;
        std::vector<Step> steps;
        bool installed, pending;
        std::optional<TrayRoute> backend;
    };
    const Case cases[] = {
        {"registered in time, the late Slow is dropped",
         true,
         false,
         {{outcome::Registered{}, {"sni publish", "installed"}}, {outcome::Slow{}, {}}},
         true,
         false,
         TrayRoute::StatusNotifierItem},
        {"slow: AppIndicator meanwhile, the late registration replaces it",
         true,
         false,
         {{outcome::Slow{}, {"ai install", "installed"}}, {outcome::Registered{}, {"ai remove", "sni publish", "installed"}}},
         true,
         false,
         TrayRoute::StatusNotifierItem},
        {"slow: the AppIndicator meanwhile, the registration still awaited",
         true,
         false,
         {{outcome::Slow{}, {"ai install", "installed"}}},
         true,
         true,
         TrayRoute::AppIndicator},
        {"slow without an AppIndicator, then registered",
         false,
         false,
         {{outcome::Slow{}, {"missing"}}, {outcome::Registered{}, {"sni publish", "installed"}}},
         true,
         false,
         TrayRoute::StatusNotifierItem},
        {"failed after the fallback keeps the AppIndicator",
         true,
         false,
         {{outcome::Slow{}, {"ai install", "installed"}}, {outcome::Failed{"busy"}, {"sni stop"}}},
         true,
         false,
         TrayRoute::AppIndicator},
        {"failed at once falls back", true, false, {{outcome::Failed{"busy"}, {"sni stop", "ai install", "installed"}}},
         true, false, TrayRoute::AppIndicator},
        {"failed while the tray is missing", true, true, {{outcome::Failed{"busy"}, {"sni stop"}}}, false, false,
         std::nullopt},
        {"lost while the own item is the backend",
         true,
         false,
         {{outcome::Registered{}, {"sni publish", "installed"}}, {outcome::Lost{"refused"}, {"sni stop", "ai install", "installed"}}},
         true,
         false,
         TrayRoute::AppIndicator},
        {"lost without an AppIndicator leaves no tray installed",
         false,
         false,
         {{outcome::Registered{}, {"sni publish", "installed"}}, {outcome::Lost{"refused"}, {"sni stop", "missing"}}},
         false,
         false,
         std::nullopt},
        {"lost while the AppIndicator is the backend",
         true,
         false,
         {{outcome::Slow{}, {"ai install", "installed"}},
          {outcome::Failed{"x"}, {"sni stop"}},
          {outcome::Lost{"refused"}, {"sni stop"}}},
         true,
         false,
         TrayRoute::AppIndicator},
    };
    for (const Case& c : cases) {
        FakeTray fake;
        if (!c.lib) fake.profile.tray_lib.reset();
        fake.profile.tray_missing = c.missing;
        TrayController tray(fake.effects());
        (void)tray.install();
        (void)fake.take();
        for (const Step& step : c.steps) {
            tray.on_sni_outcome(step.outcome);
            EXPECT_EQ(fake.take(), step.want) << c.name << ": " << debug_text(step.outcome);
        }
        const TrayState state = tray.state();
        EXPECT_EQ(state.installed, c.installed) << c.name;
        EXPECT_EQ(state.sni_pending, c.pending) << c.name;
        if (c.installed) {
            EXPECT_EQ(state.backend, c.backend) << c.name;
        } else if (!c.pending) {
            // Nothing shown and nothing awaited: a tray host that appears later gets a new try.
            EXPECT_TRUE(tray.install()) << c.name;
            EXPECT_EQ(fake.take(), (Calls{"title Rure", "sni start"})) << c.name;
        }
    }
}

TEST(TrayApplyModel, OnlyWhatChangedReachesTheBackend) {
    for (const bool own : {true, false}) {
        FakeTray fake;
        fake.profile.sni = own;
        TrayController tray(fake.effects());
        (void)tray.install();
        if (own) tray.on_sni_outcome(outcome::Registered{});
        (void)fake.take();
        const std::string who = own ? "sni" : "ai";

        tray.apply_model();
        EXPECT_EQ(fake.take(), Calls{"title Rure"}) << who << ": the same model twice";

        fake.model.menu[0].label = "Open Rure now";
        tray.apply_model();
        EXPECT_EQ(fake.take(), (Calls{"title Rure", own ? "sni menu" : "ai texts"})) << who << ": a plain label";

        fake.model.menu[2].children[0].label = "K  02:00";
        tray.apply_model();
        EXPECT_EQ(fake.take(), (Calls{"title Rure", own ? "sni menu" : "ai menu"})) << who << ": a submenu label";

        fake.model.menu.insert(fake.model.menu.begin() + 1, TrayMenuItem::item("today", "Today"));
        tray.apply_model();
        EXPECT_EQ(fake.take(), (Calls{"title Rure", own ? "sni menu" : "ai menu"})) << who << ": a new entry";
        EXPECT_EQ(tray.state().fingerprint, menu_fingerprint(fake.model.menu));

        fake.model.label = "1:05";
        fake.model.tooltip = "Rure · Design";
        fake.model.window_title = "Design";
        fake.model.icon.state = TrayIconState::running;
        tray.apply_model();
        const Calls status_calls = own ? Calls{"title Design", "sni status icon tooltip=Rure · Design label=1:05"}
                                       : Calls{"title Design", "ai icon", "ai title 1:05"};
        EXPECT_EQ(fake.take(), status_calls) << who;
        fake.model.tooltip = "Rure · Other";
        tray.apply_model();
        const Calls tooltip_calls = own ? Calls{"title Design", "sni status tooltip=Rure · Other"} : Calls{"title Design"};
        EXPECT_EQ(fake.take(), tooltip_calls) << who << ": the AppIndicator gets no tooltip";

        // The icon is drawn again for a new panel colour and for another set of timers alike.
        const Calls icon_calls = own ? Calls{"title Design", "sni status icon"} : Calls{"title Design", "ai icon"};
        fake.model.icon.theme = TrayTheme::Light;
        tray.apply_model();
        EXPECT_EQ(fake.take(), icon_calls) << who << ": a light panel";
        fake.model.icon.state = TrayIconState::multi;
        fake.model.icon.dots = {kDefaultTimerColor, kDefaultTimerColor};
        tray.apply_model();
        EXPECT_EQ(fake.take(), icon_calls) << who << ": two timers";
        fake.model.icon.dots.push_back(0xfff6823b);
        tray.apply_model();
        EXPECT_EQ(fake.take(), icon_calls) << who << ": a third timer";
    }
}

TEST(TrayApplyModel, WithoutABackendOnlyTheTitleAndTeardownForgetsIt) {
    FakeTray fake;
    TrayController tray(fake.effects());
    tray.apply_model();
    EXPECT_EQ(fake.take(), Calls{"title Rure"});
    (void)tray.install();
    tray.on_sni_outcome(outcome::Registered{});
    (void)fake.take();
    std::vector<std::string> steps;
    tray.teardown([&](std::string_view label, const std::function<void()>& body) {
        steps.emplace_back(label);
        body();
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"own SNI", "AppIndicator"}));
    EXPECT_EQ(fake.take(), (Calls{"sni stop", "ai remove"}));
    EXPECT_FALSE(tray.installed());
    fake.model.label = "changed";
    tray.apply_model();
    EXPECT_EQ(fake.take(), Calls{"title Rure"});
}

TEST(TrayChecks, ResyncOnlyForTheAppIndicator) {
    FakeTray fake;
    fake.profile.sni = false;
    TrayController tray(fake.effects());
    (void)tray.install();
    (void)fake.take();
    tray.resync_check_states();
    EXPECT_EQ(fake.take(), Calls{"ai checks"});

    FakeTray own;
    TrayController item(own.effects());
    (void)item.install();
    item.on_sni_outcome(outcome::Registered{});
    (void)own.take();
    item.resync_check_states();
    EXPECT_EQ(own.take(), Calls{});
}

TEST(TrayMenuEvents, OnlyTheRootMenuHidesThePanelOrRefreshesTheTray) {
    using Kind = rerud::desktop::dbusmenu::MenuEvent::Kind;
    struct Case {
        Kind kind;
        std::optional<std::string> menu_id;
        MenuStep expected;
    };
    const std::vector<Case> cases = {
        {Kind::Clicked, "open", MenuStep::Click},
        {Kind::Clicked, std::nullopt, MenuStep::Ignore},
        {Kind::Opened, std::nullopt, MenuStep::RootOpened},
        {Kind::Opened, "start", MenuStep::Ignore},
        {Kind::AboutToShowMenu, std::nullopt, MenuStep::RootAboutToShow},
        {Kind::AboutToShowMenu, "start", MenuStep::Ignore},
        {Kind::Closed, std::nullopt, MenuStep::Ignore},
        {Kind::Closed, "start", MenuStep::Ignore},
    };
    for (const auto& c : cases) {
        const rerud::desktop::dbusmenu::MenuEvent event{c.kind, c.menu_id, 7};
        EXPECT_EQ(menu_step(event), c.expected)
            << static_cast<int>(c.kind) << " " << c.menu_id.value_or("(root)");
    }
}

// The item's bus thread may still hand over an event after the application is gone (the exit
// teardown waits for it at most 1 s): every kind of event then reaches nothing.
TEST(TrayItemEvents, AfterTheApplicationIsGoneReachNothing) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run the tests in a session)";
    webview::AppConfig config;
    config.identifier = "app.ziduve.rure.traytest";
    auto created = webview::Application::create(std::move(config));
    if (!created) GTEST_SKIP() << "no application: " << created.error();
    const webview::Application::Handle main = (*created)->handle();
    created->reset();
    ASSERT_FALSE(main.open());

    namespace d = ::rerud::desktop::sni;
    using Menu = ::rerud::desktop::dbusmenu::MenuEvent;
    const std::pair<const char*, d::SniEvent> events[] = {
        {"activate", d::Activate{10, 20}},
        {"secondary activate", d::SecondaryActivate{10, 20}},
        {"context menu", d::ContextMenu{10, 20}},
        {"menu click", Menu{Menu::Kind::Clicked, std::string("quit")}},
        {"root menu opened", Menu{Menu::Kind::Opened, std::nullopt}},
        {"root menu about to show", Menu{Menu::Kind::AboutToShowMenu, std::nullopt}},
        {"watcher rejected", d::WatcherRejected{"no watcher"}},
    };
    for (const auto& [name, event] : events) {
        SCOPED_TRACE(name);
        handle_event(main, 1, event);
    }
    schedule_update(main);
}

}  // namespace controller_tests
}  // namespace
}  // namespace rure::app::surface::tray
