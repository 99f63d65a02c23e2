#include <gtest/gtest.h>

#include <rure/app/surface/nudge/presentation.hpp>

namespace rure::app::surface::nudge {
namespace {
namespace presentation_tests {

using ipc::NudgeAction;
using ipc::NudgeKind;
using ipc::NudgeSurface;

UtcDateTime at(std::int64_t seconds) { return *UtcDateTime::from_unix(1'800'000'000 + seconds); }
const UtcDateTime kNow = at(0);

ipc::NudgeRequest request(std::string id, NudgeKind kind = NudgeKind::forgotToStart) {
    ipc::NudgeRequest r;
    r.id = std::move(id);
    r.kind = kind;
    r.untracked_start = at(-25 * 60);
    r.shown_at = kNow;
    return r;
}

SurfaceProfile profile_of(ipc::SessionKind session, bool tray_host, bool tray_missing, NotifActions actions) {
    SurfaceProfile p;
    p.session = session;
    p.sni = true;
    p.tray_host = tray_host;
    p.tray_missing = tray_missing;
    p.notif_actions = actions;
    return p;
}

// Records what the presentation asks of the desktop; threads run when the test says so.
class RecordingDesktop final : public NudgeDesktop {
public:
    SurfaceProfile current_profile = profile_of(ipc::SessionKind::wayland, false, false, NotifActions::Yes);
    std::vector<std::string> calls;
    std::vector<std::function<void()>> threads;
    std::vector<webview::notification::Notification> posted;
    std::map<std::uint32_t, std::function<void(const NotificationSignal&)>> waiting;
    std::vector<std::pair<std::string, NudgeAction>> answers;
    std::optional<std::string> notify_error;
    std::uint32_t next_id = 41;
    // Runs while `Notify` is "on the wire".
    std::function<void()> during_notify;

    SurfaceProfile profile() override { return current_profile; }
    std::string language() override { return "en"; }
    UtcDateTime now() override { return kNow; }
    void emit_hide(const std::string& id) override { calls.push_back("hide-event " + id); }
    void show_window(const ipc::NudgeRequest& n) override { calls.push_back("show-window " + n.id); }
    void hide_window() override { calls.push_back("hide-window"); }
    rerud::base::expected<std::uint32_t, std::string> notify(const webview::notification::Notification& n) override {
        if (during_notify) during_notify();
        if (notify_error) return rerud::base::unexpected(*notify_error);
        posted.push_back(n);
        calls.push_back("notify " + std::to_string(next_id));
        return next_id++;
    }
    void await_signal(std::uint32_t id, std::function<void(const NotificationSignal&)> handler) override {
        waiting[id] = std::move(handler);
    }
    void close_notification(std::uint32_t id) override { calls.push_back("close " + std::to_string(id)); }
    rerud::base::expected<void, std::string> start_thread(const std::string& name, std::function<void()> body) override {
        calls.push_back("thread " + name);
        threads.push_back(std::move(body));
        return {};
    }
    void run_answer(const std::string& id, NudgeAction action) override { answers.emplace_back(id, action); }
    void ensure_panel(ipc::OpenReason reason) override {
        calls.push_back(reason == ipc::OpenReason::notification ? "ensure notification" : "ensure nudge");
    }

    void run_threads() {
        auto pending = std::move(threads);
        threads.clear();
        for (auto& t : pending) t();
    }
    void signal(std::uint32_t id, NotificationSignal s) {
        auto handler = std::move(waiting.at(id));
        waiting.erase(id);
        handler(s);
    }
};

struct Presented {
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    Nudges nudges{desktop};
};

TEST(NudgeChoice, WindowOnlyOnX11WithAReachableTray) {
    using S = ipc::SessionKind;
    struct Case {
        SurfaceProfile profile;
        NudgeSurface expected;
    };
    const Case cases[] = {
        {profile_of(S::x11, true, false, NotifActions::No), NudgeSurface::window},
        {profile_of(S::x11, true, true, NotifActions::Yes), NudgeSurface::notification},
        {profile_of(S::x11, false, false, NotifActions::No), NudgeSurface::panelCard},
        {profile_of(S::wayland, true, false, NotifActions::Yes), NudgeSurface::notification},
        {profile_of(S::wayland, true, false, NotifActions::Unknown), NudgeSurface::panelCard},
        {profile_of(S::unknown, true, false, NotifActions::No), NudgeSurface::panelCard},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(choose_surface(cases[i].profile), cases[i].expected) << i;
}

TEST(NudgeTexts, HeadlinesAndDurations) {
    auto with = [](NudgeKind kind, auto change) {
        auto r = request("n", kind);
        change(r);
        return r;
    };
    auto same = [](ipc::NudgeRequest&) {};
    struct Case {
        ipc::NudgeRequest nudge;
        const char* language;
        std::string expected;
    };
    const Case cases[] = {
        {request("n"), "en", "You’ve been working for 25 min with no timer running."},
        {with(NudgeKind::forgotToStart, [](auto& r) { r.untracked_start = at(-30); }), "en",
         "You’ve been working for 1 min with no timer running."},
        {with(NudgeKind::forgotToStart, [](auto& r) { r.untracked_start = at(600); }), "en",
         "You’ve been working for 1 min with no timer running."},
        {with(NudgeKind::forgotToStart, [](auto& r) { r.dominant_app_name = "Editor"; }), "en",
         "You’ve been working in Editor for 25 min — with no timer running."},
        {with(NudgeKind::forgotToStart, [](auto& r) { r.dominant_app_name = "Editor"; }), "de",
         "Du arbeitest seit 25 Min in Editor – ohne laufenden Timer."},
        {with(NudgeKind::dayStart, same), "en", "New day — start the timer for project?"},
        {with(NudgeKind::dayStart, [](auto& r) { r.suggestion = ipc::NudgeSuggestion{"c", "p", "Site"}; }), "en",
         "New day — start the timer for Site?"},
        // A blank stored name reads as the unknown project, as everywhere else it is shown.
        {with(NudgeKind::dayStart, [](auto& r) { r.suggestion = ipc::NudgeSuggestion{"c", "p", " \t "}; }), "en",
         "New day — start the timer for Unknown Project?"},
        {with(NudgeKind::dayStart, [](auto& r) { r.suggestion = ipc::NudgeSuggestion{"c", "p", " Site "}; }), "en",
         "New day — start the timer for Site?"},
        {with(NudgeKind::endOfDayReview, [](auto& r) { r.review = ipc::ReviewSummary{59, 1}; }), "en",
         "Wrapping up? 59 min went untracked today (1 block)."},
        {with(NudgeKind::endOfDayReview, [](auto& r) { r.review = ipc::ReviewSummary{60, 2}; }), "en",
         "Wrapping up? 1 h 0 min went untracked today (2 blocks)."},
        {with(NudgeKind::endOfDayReview, [](auto& r) { r.review = ipc::ReviewSummary{-5, 0}; }), "en",
         "Wrapping up? 0 min went untracked today (0 blocks)."},
        {with(NudgeKind::endOfDayReview, same), "en", "Wrapping up? 0 min went untracked today (0 blocks)."},
        {with(NudgeKind::aiSession, same), "de", "Claude Code · Projekt"},
        {with(NudgeKind::aiSession, [](auto& r) { r.ai_session = ipc::AISessionSummary{}; }), "de",
         "Claude Code · Unbekanntes Projekt"},
    };
    for (const Case& c : cases) EXPECT_EQ(headline(c.nudge, kNow, c.language), c.expected) << c.expected;
    EXPECT_EQ(duration_text(125, "en"), "2 h 5 min");
}

TEST(NudgeTexts, ANameWrittenRightToLeftOrCarryingMarksIsSetApartInTheHeadline) {
    // An override left open in a name would turn the words after it around ("starten?" read
    // backwards); a name without such letters or marks stays as it is.
    const std::string hebrew = "\u05d0\u05ea\u05e8";
    struct Case {
        NudgeKind kind;
        std::string name;
        const char* language;
        std::string expected;
    };
    const Case cases[] = {
        {NudgeKind::forgotToStart, "ACME\u202e", "en",
         "You’ve been working in \u2068ACME\u202e\u2069 for 25 min — with no timer running."},
        {NudgeKind::forgotToStart, "ACME\u202e", "de", "Du arbeitest seit 25 Min in \u2068ACME\u202e\u2069 – ohne laufenden Timer."},
        {NudgeKind::forgotToStart, "Editor", "de", "Du arbeitest seit 25 Min in Editor – ohne laufenden Timer."},
        {NudgeKind::dayStart, "ACME\u202e", "de", "Neuer Tag – Timer für \u2068ACME\u202e\u2069 starten?"},
        {NudgeKind::dayStart, hebrew, "en", "New day — start the timer for \u2068" + hebrew + "\u2069?"},
        {NudgeKind::dayStart, "\u200f" + hebrew + "\u200f", "de",
         "Neuer Tag – Timer für \u2068\u200f" + hebrew + "\u200f\u2069 starten?"},
        {NudgeKind::dayStart, "ACME Corp", "de", "Neuer Tag – Timer für ACME Corp starten?"},
    };
    for (const Case& c : cases) {
        auto r = request("n", c.kind);
        if (c.kind == NudgeKind::forgotToStart) r.dominant_app_name = c.name;
        if (c.kind == NudgeKind::dayStart) r.suggestion = ipc::NudgeSuggestion{"c", "p", c.name};
        EXPECT_EQ(headline(r, kNow, c.language), c.expected) << c.name;
    }
}

TEST(NudgeTexts, ButtonsByKind) {
    auto ai = [](std::optional<bool> choice) {
        auto r = request("n", NudgeKind::aiSession);
        if (choice) {
            ipc::AISessionSummary s;
            s.project_name = "Site";
            s.wallclock_minutes = 90;
            s.active_minutes = 40;
            s.choice_available = *choice;
            r.ai_session = s;
        }
        return r;
    };
    struct Case {
        ipc::NudgeRequest nudge;
        std::vector<NudgeButton> expected;
    };
    const Case cases[] = {
        {request("n"), {{"track", "Track"}, {"later", "Later"}, {"muteToday", "Not again today"}}},
        {request("n", NudgeKind::dayStart), {{"track", "Track"}, {"later", "Later"}, {"muteToday", "Not again today"}}},
        {request("n", NudgeKind::endOfDayReview), {{"review", "Review the day"}, {"later", "Later"}}},
        {ai(std::nullopt), {{"bookWallclock", "Track"}, {"discard", "Discard"}}},
        {ai(true), {{"bookActive", "Active · 40 min"}, {"bookWallclock", "Total · 1 h 30 min"}, {"discard", "Discard"}}},
        {ai(false), {{"bookWallclock", "Track · 1 h 30 min"}, {"discard", "Discard"}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(buttons(cases[i].nudge, "en"), cases[i].expected) << i;
}

TEST(NudgePresentation, SameIdChangesNothingANewIdReplacesTheWindow) {
    Presented p;
    p.desktop->current_profile = profile_of(ipc::SessionKind::x11, true, false, NotifActions::Yes);
    p.nudges.apply(request("a"));
    auto changed = request("a");
    changed.dominant_app_name = "Editor";
    p.nudges.apply(changed);
    EXPECT_EQ(p.desktop->calls, (std::vector<std::string>{"show-window a"}));
    p.nudges.apply(request("b"));
    EXPECT_EQ(p.desktop->calls, (std::vector<std::string>{"show-window a", "hide-event a", "hide-window", "show-window b"}));
    p.nudges.apply(std::nullopt);
    EXPECT_EQ(p.desktop->calls.back(), "hide-window");
    EXPECT_FALSE(p.nudges.with_state([](NudgeState& s) { return s.current.has_value() || s.presented_on.has_value(); }));
    p.nudges.apply(std::nullopt);
    EXPECT_EQ(p.desktop->calls.size(), 6u) << "nothing presented, nothing withdrawn";
}

// What the window learnt for one nudge (the height its page grew to, the monitor it was put on)
// lasts while that nudge is shown; the next nudge starts at the first height and is placed
// afresh, where the user is now.
TEST(NudgePresentation, ANewNudgeStartsAtTheFirstHeightAndIsPlacedAfresh) {
    Presented p;
    p.desktop->current_profile = profile_of(ipc::SessionKind::x11, true, false, NotifActions::Yes);
    const auto learnt = [&] {
        return p.nudges.with_state([](NudgeState& s) { return std::pair(s.content_height, s.placed_monitor); });
    };
    const NudgeMonitor right{"HDMI-1", PanelMonitor{1920, 0, 1920, 1080, 1920, 0, 1920, 1080, 1}};
    p.nudges.apply(request("a"));
    p.nudges.with_state([&](NudgeState& s) {
        s.content_height = 180;
        s.placed_monitor = right;
    });
    p.nudges.apply(request("a"));
    EXPECT_EQ(learnt(), std::pair(180.0, std::optional<NudgeMonitor>(right)));
    p.nudges.apply(request("b"));
    EXPECT_EQ(learnt(), std::pair(kInitialContentHeight, std::optional<NudgeMonitor>()));
}

TEST(NudgePresentation, NotificationWithButtonsAndItsWithdrawal) {
    Presented p;
    p.nudges.apply(request("a"));
    EXPECT_EQ(p.desktop->calls, (std::vector<std::string>{"thread rure-nudge-notify"}));
    p.desktop->run_threads();
    ASSERT_EQ(p.desktop->posted.size(), 1u);
    const auto& n = p.desktop->posted.front();
    EXPECT_EQ(n.body, "You’ve been working for 25 min with no timer running.");
    EXPECT_EQ(n.actions, (std::vector<std::pair<std::string, std::string>>{
                             {"default", ""}, {"track", "Track"}, {"later", "Later"}, {"muteToday", "Not again today"}}));
    EXPECT_EQ(n.timeout_ms, 15000);
    p.nudges.apply(std::nullopt);
    EXPECT_EQ(p.desktop->calls,
              (std::vector<std::string>{"thread rure-nudge-notify", "notify 41", "hide-event a", "close 41"}));
}

TEST(NudgePresentation, PanelCardNotificationHasNoButtonsAndKeepsTheCard) {
    Presented p;
    p.desktop->current_profile.notif_actions = NotifActions::No;
    p.nudges.apply(request("a"));
    p.desktop->run_threads();
    ASSERT_EQ(p.desktop->posted.size(), 1u);
    EXPECT_TRUE(p.desktop->posted.front().actions.empty());
    EXPECT_EQ(p.nudges.take_pending_card(), "a");
    EXPECT_EQ(p.nudges.take_pending_card(), std::nullopt);
}

TEST(NudgePresentation, WithdrawalClosesOnlyTheNudgesOwnNotification) {
    Presented p;
    p.desktop->current_profile.notif_actions = NotifActions::No;
    p.nudges.apply(request("a"));
    p.nudges.with_state([](NudgeState& s) { s.posted_notification = PostedNotification{"other", 7}; });
    p.nudges.apply(request("b"));
    EXPECT_EQ(p.desktop->calls, (std::vector<std::string>{"thread rure-nudge-notify", "hide-event a", "thread rure-nudge-notify"}));
    EXPECT_EQ(p.nudges.take_pending_card(), "b") << "the old card is cleared, the new one set";
}

TEST(NudgePresentation, ANudgeWithdrawnWhileNotifyRunsIsClosedAtOnce) {
    Presented p;
    p.nudges.apply(request("a"));
    p.desktop->during_notify = [&] { p.nudges.apply(std::nullopt); };
    p.desktop->run_threads();
    EXPECT_EQ(p.desktop->calls.back(), "close 41");
    EXPECT_TRUE(p.desktop->waiting.empty()) << "no wait for a withdrawn nudge";
}

TEST(NudgePresentation, AFailedNotificationFallsBackToThePanelCard) {
    Presented p;
    p.desktop->notify_error = "The name org.freedesktop.Notifications was not provided";
    p.nudges.apply(request("a"));
    p.desktop->run_threads();
    EXPECT_EQ(p.nudges.with_state([](NudgeState& s) { return s.presented_on; }), NudgeSurface::notification);
    EXPECT_EQ(p.nudges.take_pending_card(), "a");
}

TEST(NudgePresentation, NotificationSignalsBecomeAnswers) {
    using Kind = NotificationSignal::Kind;
    struct Case {
        const char* what;
        NotificationSignal signal;
        bool with_buttons;
        std::vector<std::pair<std::string, NudgeAction>> answers;
        std::vector<std::string> calls;
        std::optional<std::string> card;
    };
    const Case cases[] = {
        {"button", {Kind::Action, "later", 0}, true, {{"a", NudgeAction::later}}, {}, {}},
        {"review opens the panel", {Kind::Action, "review", 0}, true, {{"a", NudgeAction::review}}, {"ensure nudge"}, {}},
        {"body click", {Kind::Action, "default", 0}, true, {}, {"ensure notification"}, "a"},
        {"unknown action", {Kind::Action, "close", 0}, true, {}, {}, {}},
        {"expired", {Kind::Closed, {}, 1}, true, {{"a", NudgeAction::timeout}}, {}, {}},
        {"dismissed", {Kind::Closed, {}, 2}, true, {{"a", NudgeAction::close}}, {}, {}},
        {"undefined reason", {Kind::Closed, {}, 4}, true, {{"a", NudgeAction::close}}, {}, {}},
        {"own close call", {Kind::Closed, {}, 3}, true, {}, {}, {}},
        {"expired without buttons", {Kind::Closed, {}, 1}, false, {}, {}, {}},
        {"lost with its server", {Kind::Gone, {}, 0}, true, {}, {}, "a"},
    };
    for (const Case& c : cases) {
        Presented p;
        p.nudges.with_state([](NudgeState& s) {
            s.current = request("a");
            s.presented_on = NudgeSurface::notification;
        });
        p.nudges.on_notification_signal(c.signal, "a", c.with_buttons);
        EXPECT_EQ(p.desktop->answers, c.answers) << c.what;
        EXPECT_EQ(p.desktop->calls, c.calls) << c.what;
        EXPECT_EQ(p.nudges.take_pending_card(), c.card) << c.what;
        // A signal about a nudge that is no longer current does nothing.
        p.nudges.with_state([](NudgeState& s) { s.current = request("b"); });
        p.nudges.on_notification_signal(c.signal, "a", c.with_buttons);
        EXPECT_EQ(p.desktop->answers, c.answers) << c.what;
    }
}

TEST(NudgePresentation, DecisionNeededOpensThePanelOnAnyAction) {
    Presented p;
    p.nudges.notify_decision_needed();
    p.desktop->run_threads();
    ASSERT_EQ(p.desktop->posted.size(), 1u);
    EXPECT_EQ(p.desktop->posted.front().title, "Rure needs a decision");
    EXPECT_EQ(p.desktop->posted.front().timeout_ms, -1);
    p.desktop->signal(41, {NotificationSignal::Kind::Action, "default", 0});
    EXPECT_EQ(p.desktop->calls.back(), "ensure notification");
}

}  // namespace presentation_tests
}  // namespace
}  // namespace rure::app::surface::nudge
