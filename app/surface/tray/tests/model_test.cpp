#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <rure/app/surface/text.hpp>
#include <rure/app/surface/tray/model.hpp>

namespace rure::app::surface::tray {
namespace {
namespace model_tests {

UtcDateTime at(std::int64_t seconds) { return *UtcDateTime::from_unix(1'800'000'000 + seconds); }
const UtcDateTime kNow = at(0);

ipc::RunningTimer timer(std::string id, std::int64_t started_seconds_ago, std::optional<std::string> project = {},
                        std::optional<std::string> color = {}) {
    ipc::RunningTimer t;
    t.entry_id = std::move(id);
    t.started_at = at(-started_seconds_ago);
    t.project_name = std::move(project);
    t.client_color = std::move(color);
    return t;
}

ipc::AppSnapshot english() {
    ipc::AppSnapshot s;
    s.settings.language = "en";
    return s;
}

std::vector<std::string> ids(const std::vector<TrayMenuItem>& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item.kind == TrayMenuItem::Kind::Separator ? "-" : item.id);
    return out;
}

const TrayMenuItem& find(const std::vector<TrayMenuItem>& menu, std::string_view id) {
    for (const TrayMenuItem* item : flatten_menu(menu)) {
        if (item->id == id) return *item;
    }
    static const TrayMenuItem none;
    ADD_FAILURE() << "no menu item " << id;
    return none;
}

TEST(TrayMenu, NothingTrackedShowsTodayAndTheFixedEntries) {
    ipc::AppSnapshot s = english();
    s.shell.mini_timer.availability = ipc::MiniAvailability::available;
    const auto menu = model::menu(s, kNow, "en");
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "today", "-", "entry", "reports", "mini-timer",
                                                   "settings", "-", "quit"}));
    EXPECT_EQ(menu[0].label, "Open Rure");
    EXPECT_EQ(menu[2].label, "Today · 0:00 tracked");
    EXPECT_FALSE(menu[2].enabled);
    EXPECT_EQ(menu[4].label, "Time entry…");
    EXPECT_EQ(menu[5].label, "Reports…");
    EXPECT_EQ(menu[6].kind, TrayMenuItem::Kind::Check);
    EXPECT_EQ(menu[7].label, "Settings…");
    EXPECT_EQ(menu[9].label, "Quit");

    s.shell.mini_timer.availability = ipc::MiniAvailability::needsLayerShell;
    EXPECT_EQ(ids(model::menu(s, kNow, "en")),
              (std::vector<std::string>{"open", "-", "today", "-", "entry", "reports", "settings", "-", "quit"}));
}

TEST(TrayMenu, TodayCountsFinishedAndRunningMinutes) {
    ipc::AppSnapshot s = english();
    s.today.base_minutes = 60;
    s.today.running.push_back(ipc::RunningPart{"e", at(-5 * 60 - 59), false, 0, {}});
    s.today.running.push_back(ipc::RunningPart{"f", at(120), false, 0, {}});  // in the future: 0
    EXPECT_EQ(find(model::menu(s, kNow, "en"), "today").label, "Today · 1:05 tracked");
    s.today.base_minutes = -500;
    s.today.running.clear();
    EXPECT_EQ(find(model::menu(s, kNow, "en"), "today").label, "Today · 0:00 tracked");
}

TEST(TrayMenu, OneTimerHasItsStopEntryAndNoHeader) {
    struct Case {
        std::int64_t started_ago;
        const char* language;
        const char* label;
    };
    // A start after now (the clock moved back) shows no time; hours run on past two digits.
    for (const Case c : {Case{59, "en", "■ Stop – Design · 00:00"}, Case{3600, "en", "■ Stop – Design · 01:00"},
                         Case{3599, "en", "■ Stop – Design · 00:59"}, Case{-300, "en", "■ Stop – Design · 00:00"},
                         Case{100 * 3600 + 3599, "en", "■ Stop – Design · 100:59"},
                         Case{10'000 * 3600, "en", "■ Stop – Design · 10000:00"},
                         Case{65 * 60, "de", "■ Stoppen – Design · 01:05"}}) {
        ipc::AppSnapshot s = english();
        s.timers = {timer("e1", c.started_ago, "Design")};
        const auto menu = model::menu(s, kNow, c.language);
        EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "stop:e1", "-", "entry", "reports", "settings",
                                                       "-", "quit"}));
        EXPECT_EQ(menu[2].label, c.label) << c.started_ago;
    }
}

TEST(TrayMenu, FiveTimersShowHeaderFourStopsMoreAndStopAll) {
    ipc::AppSnapshot s = english();
    for (int i = 0; i < 5; ++i) s.timers.push_back(timer("e" + std::to_string(i), (i + 1) * 600, "P"));
    s.timers[2].description = std::string(50, 'x');
    const auto menu = model::menu(s, kNow, "en");
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "running", "stop:e0", "stop:e1", "stop:e2", "stop:e3",
                                                   "more-running", "stop-all", "-", "entry", "reports", "settings", "-",
                                                   "quit"}));
    EXPECT_EQ(menu[2].label, "Running (5) · 00:50");
    EXPECT_FALSE(menu[2].enabled);
    EXPECT_EQ(menu[5].label, "■ Stop – " + std::string(39, 'x') + "… · 00:30");
    EXPECT_EQ(menu[7].label, "+1 more…");
    EXPECT_EQ(menu[8].label, "■ Stop all");
}

// The running section lists up to four stop entries; only timers past the fourth fold into the
// "more" entry, which counts them.
TEST(TrayMenu, RunningTimersUpToFourListEachAndThoseBeyondAreCountedAsMore) {
    struct Case {
        int timers;
        std::vector<std::string> running_section;
        const char* header;  // the earliest timer started ten minutes before each later one
        const char* more;
    };
    const Case cases[] = {
        {2, {"running", "stop:e0", "stop:e1", "stop-all"}, "Running (2) · 00:20", nullptr},
        {4, {"running", "stop:e0", "stop:e1", "stop:e2", "stop:e3", "stop-all"}, "Running (4) · 00:40", nullptr},
        {6, {"running", "stop:e0", "stop:e1", "stop:e2", "stop:e3", "more-running", "stop-all"}, "Running (6) · 01:00",
         "+2 more…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timers);
        ipc::AppSnapshot s = english();
        for (int i = 0; i < c.timers; ++i) s.timers.push_back(timer("e" + std::to_string(i), (i + 1) * 600, "P"));
        const auto menu = model::menu(s, kNow, "en");
        std::vector<std::string> expected{"open", "-"};
        expected.insert(expected.end(), c.running_section.begin(), c.running_section.end());
        expected.insert(expected.end(), {"-", "entry", "reports", "settings", "-", "quit"});
        EXPECT_EQ(ids(menu), expected);
        EXPECT_EQ(menu[2].label, c.header);
        if (c.more) {
            EXPECT_EQ(find(menu, "more-running").label, c.more);
        }
    }
}

TEST(TrayMenu, StartSectionFromSuggestionChipsAndProjects) {
    ipc::AppSnapshot s = english();
    ipc::MenuSuggestion suggestion;
    suggestion.project_id = "a";
    suggestion.project_name = "Alpha";
    suggestion.client_name = "ACME";
    suggestion.reason.kind = ipc::SuggestionReasonKind::app;
    suggestion.reason.app_name = "Figma";
    suggestion.reason.untracked_minutes = 12;
    s.suggestion = suggestion;
    for (const char* id : {"a", "b", "c", "d", "e"}) s.chips.push_back({id, std::string("Chip ") + id, "x", "Cl", {}});
    ipc::PanelClient empty;
    empty.id = "none";
    ipc::PanelClient client;
    client.id = "k1";
    client.name = "ACME";
    client.totals.base_minutes = 125;
    client.projects.push_back({"pa", "k1", "Alpha", {}, {}});
    client.projects.push_back({"pb", "k1", "Beta", {}, {"e1"}});
    client.projects.back().totals.base_minutes = 61;
    s.panel.clients = {empty, client};

    // Nothing runs: "s0:" with reason and untracked minutes, three chips after skipping "a", no parallel.
    auto menu = model::menu(s, kNow, "en");
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "today", "-", "s0:a", "c:b", "c:c", "c:d", "more", "-",
                                                   "entry", "reports", "settings", "-", "quit"}));
    EXPECT_EQ(menu[4].label, "▶ Alpha (ACME) – Figma open · 12 min untracked");
    EXPECT_EQ(menu[5].label, "▶ Chip b (Cl)");
    const TrayMenuItem& more = find(menu, "more");
    ASSERT_EQ(more.children.size(), 1u);
    EXPECT_EQ(more.children[0].id, "client:k1");
    EXPECT_EQ(more.children[0].label, "ACME  02:05");
    const TrayMenuItem& beta = find(menu, "m:pb");
    EXPECT_EQ(beta.kind, TrayMenuItem::Kind::Check);
    EXPECT_EQ(beta.label, "Beta  01:01");
    EXPECT_TRUE(beta.checked);
    EXPECT_FALSE(beta.enabled);
    EXPECT_TRUE(find(menu, "m:pa").enabled);

    // The snapshot's untracked phase wins over the reason's minutes; the recent reason.
    s.untracked = ipc::UntrackedPhase{kNow, kNow, 30};
    s.suggestion->reason.kind = ipc::SuggestionReasonKind::recent;
    EXPECT_EQ(find(model::menu(s, kNow, "en"), "s0:a").label, "▶ Alpha (ACME) – Recently used · 30 min untracked");
    s.untracked.reset();
    s.suggestion->reason = {};
    s.suggestion->reason.kind = ipc::SuggestionReasonKind::app;  // no app name, no minutes: no reason
    EXPECT_EQ(find(model::menu(s, kNow, "en"), "s0:a").label, "▶ Alpha (ACME)");

    // A timer runs: switch entries and the parallel submenu of every candidate.
    s.timers = {timer("e1", 60, "Beta")};
    menu = model::menu(s, kNow, "en");
    EXPECT_EQ(find(menu, "s1:a").label, "▶ Switch to Alpha");
    EXPECT_EQ(find(menu, "c:b").label, "▶ Switch to Chip b");
    const TrayMenuItem& parallel = find(menu, "parallel");
    EXPECT_EQ(parallel.label, "Start in parallel");
    std::vector<std::string> children;
    for (const auto& child : parallel.children) children.push_back(child.id + " " + child.label);
    EXPECT_EQ(children, (std::vector<std::string>{"p:a ▶ Alpha (ACME)", "p:b ▶ Chip b (Cl)", "p:c ▶ Chip c (Cl)",
                                                  "p:d ▶ Chip d (Cl)"}));
}

TEST(TrayMenu, EmptyStartSectionCollapsesAndMeetingsGetTheirOwnGroup) {
    ipc::AppSnapshot s = english();
    s.timers = {timer("e1", 60)};
    EXPECT_EQ(ids(model::menu(s, kNow, "en")),
              (std::vector<std::string>{"open", "-", "stop:e1", "-", "entry", "reports", "settings", "-", "quit"}));
    EXPECT_EQ(find(model::menu(s, kNow, "en"), "stop:e1").label, "■ Stop – Unknown project · 00:01");
    s.unassigned.resize(2);
    const auto menu = model::menu(s, kNow, "en");
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "stop:e1", "-", "meetings", "-", "entry", "reports",
                                                   "settings", "-", "quit"}));
    EXPECT_EQ(find(menu, "meetings").label, "riri tracked meetings · 2 – Assign…");
}

// A client or project stored with a blank name (an older store, another suite app) is named as the
// unknown one in every start, switch and project entry, in the menu's language.
TEST(TrayMenu, BlankNamesReadAsTheUnknownClientAndProject) {
    for (const std::string blank : {"", "   "}) {
        SCOPED_TRACE("name \"" + blank + "\"");
        ipc::AppSnapshot s = english();
        ipc::MenuSuggestion suggestion;
        suggestion.project_id = "a";
        suggestion.project_name = blank;
        suggestion.client_name = "ACME";
        s.suggestion = suggestion;
        s.chips.push_back({"b", blank, "x", "Cl", {}});
        ipc::PanelClient client;
        client.id = "k1";
        client.name = blank;
        client.totals.base_minutes = 125;
        client.projects.push_back({"pa", "k1", blank, {}, {}});
        client.projects.back().totals.base_minutes = 61;
        s.panel.clients = {client};

        auto menu = model::menu(s, kNow, "en");
        EXPECT_EQ(find(menu, "s0:a").label, "▶ Unknown Project (ACME) – Recently used");
        EXPECT_EQ(find(menu, "c:b").label, "▶ Unknown Project (Cl)");
        EXPECT_EQ(find(menu, "client:k1").label, "Unknown Client  02:05");
        EXPECT_EQ(find(menu, "m:pa").label, "Unknown Project  01:01");

        s.timers = {timer("e1", 60, "Beta")};
        menu = model::menu(s, kNow, "en");
        EXPECT_EQ(find(menu, "s1:a").label, "▶ Switch to Unknown Project");
        EXPECT_EQ(find(menu, "c:b").label, "▶ Switch to Unknown Project");
        EXPECT_EQ(find(menu, "p:a").label, "▶ Unknown Project (ACME)");
        EXPECT_EQ(find(model::menu(s, kNow, "de"), "m:pa").label, "Unbekanntes Projekt  01:01");
    }
    // A name with blanks around it is shown without them.
    EXPECT_EQ(text::shown_project_name("en", "  Site "), "Site");
    EXPECT_EQ(text::shown_client_name("de", "\t"), "Unbekannter Kunde");
}

// A name written right to left, or one that leaves a direction override open, is isolated in every
// label that sets it beside a time, a word or another name, so the host cannot show "01:30" as "03:10" or
// the client before the project; other names stay as they are, and so does the stored name.
TEST(TrayMenu, NamesOfEitherDirectionKeepTheTimesAndNamesBesideThemInPlace) {
    const std::string fsi = "\u2068";
    const std::string pdi = "\u2069";
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Latin", "Site", "Site"},
        {"Hebrew ending in a digit", "שלב 2", fsi + "שלב 2" + pdi},
        {"Arabic", "شركة", fsi + "شركة" + pdi},
        {"an override left open", "ACME\u202E", fsi + "ACME\u202E" + pdi},
        {"a right-to-left mark", "\u200FSite", fsi + "\u200FSite" + pdi},
        {"an isolate left open", "Site\u2067", fsi + "Site\u2067" + pdi},
        {"a letter past the first plane", "\U0001E900", fsi + "\U0001E900" + pdi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ipc::AppSnapshot s = english();
        ipc::MenuSuggestion suggestion;
        suggestion.project_id = "a";
        suggestion.project_name = c.name;
        suggestion.client_name = c.name;
        s.suggestion = suggestion;
        s.chips.push_back({"b", c.name, "x", c.name, {}});
        ipc::PanelClient client;
        client.id = "k1";
        client.name = c.name;
        client.totals.base_minutes = 90;
        client.projects.push_back({"pa", "k1", c.name, {}, {}});
        client.projects.back().totals.base_minutes = 61;
        s.panel.clients = {client};

        auto menu = model::menu(s, kNow, "en");
        EXPECT_EQ(find(menu, "s0:a").label, "▶ " + c.shown + " (" + c.shown + ") – Recently used");
        EXPECT_EQ(find(menu, "c:b").label, "▶ " + c.shown + " (" + c.shown + ")");
        EXPECT_EQ(find(menu, "client:k1").label, c.shown + "  01:30");
        EXPECT_EQ(find(menu, "m:pa").label, c.shown + "  01:01");

        // The app the suggestion was made for, with the untracked minutes after it.
        s.suggestion->reason.kind = ipc::SuggestionReasonKind::app;
        s.suggestion->reason.app_name = c.name;
        s.suggestion->reason.untracked_minutes = 12;
        menu = model::menu(s, kNow, "en");
        EXPECT_EQ(find(menu, "s0:a").label,
                  "▶ " + c.shown + " (" + c.shown + ") – " + c.shown + " open · 12 min untracked");

        s.timers = {timer("e1", 60, c.name)};
        menu = model::menu(s, kNow, "en");
        EXPECT_EQ(find(menu, "c:b").label, "▶ Switch to " + c.shown);
        EXPECT_EQ(find(menu, "p:a").label, "▶ " + c.shown + " (" + c.shown + ")");
        EXPECT_EQ(find(menu, "stop:e1").label, "■ Stop – " + c.shown + " · 00:01");
        EXPECT_EQ(s.panel.clients[0].name, c.name);
    }
}

TEST(TrayMenu, GermanTexts) {
    ipc::AppSnapshot s;
    s.settings.language = "de";
    const auto built = model::build(s, kNow, TrayTheme::Dark);
    EXPECT_NE(built.menu.front().label, "Open Rure");
    EXPECT_EQ(built.menu.front().label, model::menu(s, kNow, "de").front().label);
}

TEST(TrayModelBuild, IconTextsAndDots) {
    ipc::AppSnapshot s = english();
    auto m = model::build(s, kNow, TrayTheme::Light);
    EXPECT_EQ(m.icon, (TrayIconSpec{{}, TrayTheme::Light, TrayIconState::idle}));
    EXPECT_EQ(m.label, "");

    s.timers = {timer("e1", 65 * 60, "Design")};
    m = model::build(s, kNow, TrayTheme::Dark);
    EXPECT_EQ(m.icon.state, TrayIconState::running);
    EXPECT_TRUE(m.icon.dots.empty());
    EXPECT_NE(m.label.find("01:05"), std::string::npos) << m.label;
    EXPECT_NE(m.tooltip.find("Design"), std::string::npos) << m.tooltip;
    s.settings.tray_label = core::settings::TrayLabelMode::off;
    EXPECT_EQ(model::build(s, kNow, TrayTheme::Dark).label, "");

    s.timers.push_back(timer("e2", 60, "Other", "#3B82F6"));
    s.timers.push_back(timer("e3", 60, "Third", "not a colour"));
    m = model::build(s, kNow, TrayTheme::Dark);
    EXPECT_EQ(m.icon.state, TrayIconState::multi);
    EXPECT_EQ(m.icon.dots, (std::vector<Rgba32>{kDefaultTimerColor, 0xfff6823b, kDefaultTimerColor}));
}

TEST(TrayTemplateText, PlaceholdersBecomePositionalAndPercentIsEscaped) {
    EXPECT_EQ(template_text("en", "tray.today"), "Today · %1$@ tracked");
    EXPECT_EQ(template_text("en", "tray.stop"), "■ Stop – %1$@ · %2$@");
    EXPECT_EQ(template_text("en", "no.such.key"), "no.such.key");
}

TEST(TrayMenuIds, ParseTable) {
    struct Case {
        const char* id;
        std::optional<std::string> debug;
    };
    const Case cases[] = {
        {"open", "Open"},
        {"quit", "Quit"},
        {"entry", "TimeEntry"},
        {"reports", "Reports"},
        {"settings", "Settings"},
        {"stop-all", "StopAll"},
        {"meetings", "AssignMeetings"},
        {"mini-timer", "ToggleMiniTimer"},
        {"more-running", "ShowRunning"},
        {"stop:e1", "Stop(\"e1\")"},
        {"stop:e\"1\\", "Stop(\"e\\\"1\\\\\")"},
        {"stop:e\u00851", "Stop(\"e\\u{85}1\")"},
        {"p:a\"b\nc", "Start { project_id: \"a\\\"b\\nc\", mode: Parallel, backdate: false }"},
        {"p:abc:def", "Start { project_id: \"abc:def\", mode: Parallel, backdate: false }"},
        {"c:x", "Start { project_id: \"x\", mode: Replace, backdate: false }"},
        {"m:x", "Start { project_id: \"x\", mode: Replace, backdate: false }"},
        {"s1:x", "Start { project_id: \"x\", mode: Replace, backdate: false }"},
        {"s0:x", "Start { project_id: \"x\", mode: Replace, backdate: true }"},
        {"today", std::nullopt},
        {"running", std::nullopt},
        {"parallel", std::nullopt},
        {"more", std::nullopt},
        {"client:k1", std::nullopt},
        {"stop:", std::nullopt},
        {"x:abc", std::nullopt},
        {"s2:abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_menu_id(c.id);
        EXPECT_EQ(parsed ? std::optional(debug_text(*parsed)) : std::nullopt, c.debug) << c.id;
    }
}

TEST(TrayMenuStructure, FingerprintFlattenAndSubmenuComparison) {
    const std::vector<TrayMenuItem> simple{TrayMenuItem::item("open", "Open"), TrayMenuItem::separator(),
                                           TrayMenuItem::item("settings", "S")};
    EXPECT_EQ(menu_fingerprint(simple), "i:open|-|i:settings|");
    const std::vector<TrayMenuItem> nested{
        TrayMenuItem::check("mini-timer", "M", true, false),
        TrayMenuItem::submenu("more", "More", {TrayMenuItem::submenu("client:k", "K  01:00", {TrayMenuItem::item("m:p", "P")})})};
    EXPECT_EQ(menu_fingerprint(nested), "c:mini-timer|s:more[s:client:k[i:m:p|]|]|");
    std::vector<std::string> flat;
    for (const auto* item : flatten_menu(nested)) flat.push_back(item->id);
    EXPECT_EQ(flat, (std::vector<std::string>{"mini-timer", "more", "client:k", "m:p"}));

    auto relabelled = nested;
    relabelled[1].children[0].label = "K  02:00";
    EXPECT_EQ(menu_fingerprint(relabelled), menu_fingerprint(nested));
    EXPECT_TRUE(submenus_differ(nested, relabelled));
    auto item_text = nested;
    item_text[1].children[0].children[0].label = "Q";
    EXPECT_FALSE(submenus_differ(nested, item_text));
    EXPECT_TRUE(submenus_differ(nested, simple));
}

TEST(TrayMinuteBoundary, EarliestOfDeadlineAndEachStartsNextMinute) {
    const UtcDateTime deadline = at(60);
    const UtcDateTime half = *at(-90).plus(0, 500'000'000);  // 89.5 s ago
    struct Case {
        std::vector<UtcDateTime> starts;
        UtcDateTime want;
    };
    const Case cases[] = {
        {{}, deadline},
        {{at(-10)}, at(50)},
        {{at(-70)}, at(50)},
        {{half}, *at(30).plus(0, 500'000'000)},
        {{at(30)}, at(90) < deadline ? at(90) : deadline},  // a start in the future: its start + 60 s
        {{at(-59), at(-1)}, at(1)},
    };
    for (const Case& c : cases) EXPECT_EQ(next_minute_boundary(c.starts, deadline, kNow), c.want);
    EXPECT_EQ(next_minute_boundary({at(30)}, at(600), kNow), at(90));
}

// A snapshot whose minutes turn at different instants: timers with sub-second starts (one
// in the future), a running part of today and a running project inside a client.
ipc::AppSnapshot cache_snapshot() {
    ipc::AppSnapshot s = english();
    s.settings.tray_label = core::settings::TrayLabelMode::timeOnly;
    s.timers = {timer("e1", 125, "Design", "#3B82F6"), timer("e2", -30, "Review")};
    s.timers[0].started_at = *s.timers[0].started_at.plus(0, 400'000'000);
    s.today.base_minutes = 42;
    s.today.running.push_back(ipc::RunningPart{"e1", s.timers[0].started_at, true, 0, {}});
    ipc::PanelClient client;
    client.id = "k";
    client.name = "Kunde";
    ipc::PanelProject project;
    project.id = "p";
    project.client_id = "k";
    project.name = "Site";
    project.running_entry_ids = {"e3"};
    project.totals.running.push_back(ipc::RunningPart{"e3", at(-59), true, 0, {}});
    client.projects.push_back(project);
    client.totals.running = project.totals.running;
    s.panel.clients.push_back(client);
    return s;
}

TEST(TrayModelCache, EqualsAFreshBuildAtEveryInstantAndIsKeptWithinAMinute) {
    const auto snapshot = std::make_shared<const ipc::AppSnapshot>(cache_snapshot());
    ModelCache cache;
    // The model handed out before is held while the next is asked for, so a rebuilt model can
    // never sit at the address of the one it replaces (once freed, the allocator may reuse it).
    std::shared_ptr<const TrayModel> previous;
    std::vector<std::int64_t> rebuilt_at;
    // Every 100 ms over three minutes: across each start's minute boundaries.
    for (std::int64_t tenth = 0; tenth < 1800; ++tenth) {
        const UtcDateTime now = *kNow.plus(tenth / 10, tenth % 10 * 100'000'000);
        auto got = cache.get(snapshot, now, TrayTheme::Dark);
        ASSERT_EQ(*got, model::build(*snapshot, now, TrayTheme::Dark)) << "at +" << tenth << "/10 s";
        if (got != previous) rebuilt_at.push_back(tenth);
        previous = std::move(got);
    }
    // One model per turn of a shown minute: the first, the project's part at +1, +61 and +121 s,
    // e1 at +55.4, +115.4 and +175.4 s, e2 (in the future) at +90 and +150 s.
    EXPECT_EQ(rebuilt_at, (std::vector<std::int64_t>{0, 10, 554, 610, 900, 1154, 1210, 1500, 1754}));
}

TEST(TrayModelCache, ANewSnapshotReusesTheModelOnlyWhenWhatTheTrayShowsStays) {
    // The mini timer can be shown, so that its check mark is part of what the tray shows.
    ipc::AppSnapshot base = cache_snapshot();
    base.shell.mini_timer.availability = ipc::MiniAvailability::available;
    ModelCache cache;
    const auto first = cache.get(std::make_shared<const ipc::AppSnapshot>(base), kNow, TrayTheme::Dark);

    struct Case {
        const char* what;
        std::function<void(ipc::AppSnapshot&)> change;
        bool same_model;
    };
    const std::vector<Case> cases = {
        {"another revision", [](ipc::AppSnapshot& s) { s.revision += 7; }, true},
        {"a setting the tray does not show", [](ipc::AppSnapshot& s) { s.settings.launch_at_login = true; }, true},
        {"a project renamed", [](ipc::AppSnapshot& s) { s.panel.clients[0].projects[0].name = "Web"; }, false},
        {"a timer stopped", [](ipc::AppSnapshot& s) { s.timers.pop_back(); }, false},
        {"an unassigned entry more", [](ipc::AppSnapshot& s) { s.unassigned.emplace_back(); }, false},
        {"the label setting", [](ipc::AppSnapshot& s) { s.settings.tray_label = core::settings::TrayLabelMode::off; },
         false},
        {"the language", [](ipc::AppSnapshot& s) { s.settings.language = "de"; }, false},
        {"mini timer availability",
         [](ipc::AppSnapshot& s) { s.shell.mini_timer.availability = ipc::MiniAvailability::noDisplay; }, false},
        {"the mini timer switched on", [](ipc::AppSnapshot& s) { s.settings.mini_timer.enabled = true; }, false},
        {"a suggestion",
         [](ipc::AppSnapshot& s) {
             ipc::MenuSuggestion suggestion;
             suggestion.project_id = "a";
             suggestion.project_name = "Alpha";
             s.suggestion = suggestion;
         },
         false},
        {"a chip", [](ipc::AppSnapshot& s) { s.chips.push_back({"b", "Beta", "x", "Cl", {}}); }, false},
        {"today's finished minutes", [](ipc::AppSnapshot& s) { s.today.base_minutes += 5; }, false},
        {"untracked time",
         [](ipc::AppSnapshot& s) {
             s.untracked = ipc::UntrackedPhase{kNow, kNow, 12};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ipc::AppSnapshot next = base;
        c.change(next);
        const auto snapshot = std::make_shared<const ipc::AppSnapshot>(next);
        const auto got = cache.get(snapshot, kNow, TrayTheme::Dark);
        EXPECT_EQ(*got, model::build(next, kNow, TrayTheme::Dark));
        EXPECT_EQ(got == first, c.same_model);
        // Back to the first inputs for the next case.
        (void)cache.get(std::make_shared<const ipc::AppSnapshot>(base), kNow, TrayTheme::Dark);
    }
    const auto light = cache.get(std::make_shared<const ipc::AppSnapshot>(base), kNow, TrayTheme::Light);
    EXPECT_NE(light, first);
    EXPECT_EQ(light->icon.theme, TrayTheme::Light);

    // With nothing running, today's finished minutes are in the menu: another total is a new model.
    ipc::AppSnapshot idle = english();
    (void)cache.get(std::make_shared<const ipc::AppSnapshot>(idle), kNow, TrayTheme::Dark);
    idle.today.base_minutes = 65;
    EXPECT_EQ(*cache.get(std::make_shared<const ipc::AppSnapshot>(idle), kNow, TrayTheme::Dark),
              model::build(idle, kNow, TrayTheme::Dark));
}

TEST(TrayStartItems, ParallelEntriesForSuggestedProjects) {
    const auto items = model::start_items({{"p1", "Alpha", "ACME"}, {"p2", "Beta", ""}}, "en");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], TrayMenuItem::item("p:p1", "▶ Alpha (ACME)"));
    EXPECT_EQ(items[1], TrayMenuItem::item("p:p2", "▶ Beta ()"));
    EXPECT_EQ(parse_menu_id(items[0].id).has_value(), true);
}

}  // namespace model_tests
}  // namespace
}  // namespace rure::app::surface::tray
