#include "rure/app/surface/launch_args.hpp"

#include <array>
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>

#include "rure/app/surface/host.hpp"
#include "support/peers.hpp"

namespace {

using namespace rure::app::surface;
namespace t = rure::app::surface::testing;

std::string link_kind(const SurfaceLink& l) {
    static constexpr std::array<const char*, 7> names = {"Timer", "Meeting", "Client", "Toggle",
                                                         "Open",  "TimeEntry", "Unknown"};
    std::string out = names[l.index()];
    if (const auto* e = std::get_if<link::TimeEntry>(&l)) out += ":" + e->id;
    return out;
}

TEST(LaunchArgsParse, FlagsAndLinks) {
    struct Case {
        std::vector<std::string> argv;
        LaunchArgs expected;
    };
    // links, then toggle, start_hidden, stop_all, new_entry
    auto la = [](std::vector<std::string> links, bool t, bool h, bool s, bool n) {
        LaunchArgs a;
        a.links = std::move(links);
        a.toggle = t;
        a.start_hidden = h;
        a.stop_all = s;
        a.new_entry = n;
        return a;
    };
    const Case cases[] = {
        {{"/usr/bin/rure"}, {}},
        {{}, {}},
        {{"rure", " --toggle\t"}, la({}, true, false, false, false)},
        {{"rure", "--Toggle", "--unknown", "toggle"}, {}},
        {{"rure", "--hidden"}, la({}, false, true, false, false)},
        {{"rure", "--minimized", "--background"}, la({}, false, true, false, false)},
        {{"rure", "--stop-all", "--new-entry", "--stop-all"}, la({}, false, false, true, true)},
        {{"rure", "RURE://timer/start?session=a", "--toggle", " rure://open "},
         la({"RURE://timer/start?session=a", "rure://open"}, true, false, false, false)},
        {{"rure", "rure://"}, {}},
        {{"rure", "rure://x"}, la({"rure://x"}, false, false, false, false)},
        {{"rure", "rure:/toggle", "http://rure"}, {}},
        // A flag inside a link's text is part of the link, not a flag of this start.
        {{"rure", "rure://timer/stop?session=--stop-all", "rure://x\n--toggle", "rure://--new-entry"},
         la({"rure://timer/stop?session=--stop-all", "rure://x\n--toggle", "rure://--new-entry"}, false, false, false,
            false)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaunchArgs::parse(c.argv), c.expected) << (c.argv.size() > 1 ? c.argv[1] : "<none>");
    }
}

TEST(DeeplinkClassify, HostsAndEntryIds) {
    const std::string id160(160, 'x');
    const std::string id161(161, 'x');
    struct Case {
        std::string link;
        std::uint8_t mode;
        std::string expected;
    };
    const Case cases[] = {
        {"rure://timer/start?session=s&project=p", 1, "Timer"},
        {"RURE://TIMER/stop", 1, "Timer"},
        {"rure://meeting?id=1", 1, "Meeting"},
        {"rure://client/c1?tab=x", 1, "Client"},
        {"rure://toggle", 1, "Toggle"},
        {"rure://open", 1, "Open"},
        {"RURE://Open", 1, "Open"},
        {"rure://open", 2, "Unknown"},
        {"rure://toggle", 2, "Unknown"},
        {"rure://timer", 2, "Timer"},
        {"rure://TimeEntry?id=abc", 1, "TimeEntry:abc"},
        {"rure://timeentry?id=abc", 2, "TimeEntry:abc"},
        {"rure://timeentry?id=", 1, "Unknown"},
        {"rure://timeentry?id", 1, "Unknown"},
        {"rure://timeentry?other=1", 1, "Unknown"},
        {"rure://timeentry", 1, "Unknown"},
        {"rure://timeentry?id=" + id160, 1, "TimeEntry:" + id160},
        {"rure://timeentry?id=" + id161, 1, "Unknown"},
        // The entry link's own reading: the last id, trimmed, decides.
        {"rure://timeentry?id=first&id=second", 1, "TimeEntry:second"},
        {"rure://timeentry?id=&id=abc", 1, "TimeEntry:abc"},
        {"rure://timeentry?id=abc&id=", 1, "Unknown"},
        {"rure://timeentry?id=%20abc%20", 1, "TimeEntry:abc"},
        {"rure://timeentry?id=%20%20", 1, "Unknown"},
        {"rure://timeentry?id=%20" + id160 + "%20", 1, "TimeEntry:" + id160},
        {"rure://timeentry?x=1&id=%C3%A4b", 1, "TimeEntry:äb"},
        {"rure://settings", 1, "Unknown"},
        {"rure:toggle", 1, "Unknown"},
        {"rure:///toggle", 1, "Unknown"},
        {"http://toggle", 1, "Unknown"},
        {"not a link", 1, "Unknown"},
        {"rure://time entry", 1, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link_kind(deeplink::classify(c.link, c.mode)), c.expected) << c.link << " mode " << int(c.mode);
    }
}

// The standard URL parser (Node's URL) reads the same scheme, host and (last, trimmed) "id" value.
TEST(DeeplinkClassify, AgreesWithTheStandardUrlParser) {
    const std::vector<std::string> links = {
        "rure://timer/start?session=a&project=b", "RURE://Open", "rure://TOGGLE/", "rure://timeentry?id=abc",
        "rure://TimeEntry?id=a%C3%B6&id=z",       "rure://timeentry?id=",  "rure://meeting", "rure://client/x",
        "rure://settings",                        "rure:toggle",           "rure:///open",   "other://open",
        "rure://timeentry?id=" + std::string(161, 'y'), "rure://timeentry?id=%20e1%20&x=1",
    };
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string script =
        "const links = JSON.parse(process.argv[1]); const out = links.map(l => {"
        " let u; try { u = new URL(l); } catch { return 'Unknown'; }"
        " if (u.protocol !== 'rure:' || !u.host) return 'Unknown';"
        " const h = u.host.toLowerCase();"
        " const simple = {timer: 'Timer', meeting: 'Meeting', client: 'Client', toggle: 'Toggle', open: 'Open'};"
        " if (simple[h]) return simple[h];"
        " if (h === 'timeentry') { const id = u.searchParams.getAll('id').pop()?.trim();"
        "   return id && [...id].length <= 160 ? 'TimeEntry:' + id : 'Unknown'; }"
        " return 'Unknown'; }); console.log(JSON.stringify(out));";
    const std::string json = nlohmann::json(links).dump();
    const auto oracle = nlohmann::json::parse(t::run_command("node -e " + t::shell_quote(script) + " " + t::shell_quote(json)));
    ASSERT_EQ(oracle.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(link_kind(deeplink::classify(links[i], 1)), oracle[i].get<std::string>()) << links[i];
    }
}

class RecordingHost : public LaunchHost {
public:
    std::vector<std::string> calls;
    std::uint8_t mode = 1;
    bool failed = false;

    void toggle_panel(LaunchReason r) override { calls.push_back("toggle " + reason(r)); }
    void ensure_panel(LaunchReason r) override { calls.push_back("ensure " + reason(r)); }
    void open_new_entry() override { calls.emplace_back("new entry"); }
    void stop_all_timers() override { calls.emplace_back("stop all"); }
    void handle_deep_link(const std::string& l) override { calls.push_back("link " + l); }
    std::uint8_t profile_mode() const override { return mode; }
    bool startup_failed() const override { return failed; }

private:
    static std::string reason(LaunchReason r) {
        switch (r) {
            case LaunchReason::Cli: return "cli";
            case LaunchReason::Relaunch: return "relaunch";
            case LaunchReason::DeepLink: return "deepLink";
        }
        return "?";
    }
};

TEST(HandleLaunchArgs, CarriesOutLinksThenStopNewEntryAndToggle) {
    struct Case {
        std::vector<std::string> argv;
        std::uint8_t mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"rure"}, 1, {"ensure relaunch"}},
        {{"rure"}, 2, {}},
        {{"rure", "--hidden"}, 1, {}},
        {{"rure", "--stop-all"}, 1, {"stop all"}},
        {{"rure", "--new-entry"}, 1, {"new entry"}},
        {{"rure", "--toggle", "--stop-all"}, 1, {"stop all", "toggle cli"}},
        {{"rure", "--toggle", "--new-entry"}, 1, {"new entry", "toggle cli"}},
        {{"rure", "rure://settings"}, 1, {}},
        {{"rure", "rure://toggle"}, 1, {"toggle deepLink"}},
        {{"rure", "RURE://Open"}, 1, {"ensure deepLink"}},
        {{"rure", "rure://open"}, 2, {}},
        {{"rure", "--toggle", "rure://timeentry?id=e1"}, 1,
         {"ensure deepLink", "link rure://timeentry?id=e1", "toggle cli"}},
        {{"rure", "rure://timer/start?session=s&project=p", "rure://client/c"}, 1,
         {"link rure://timer/start?session=s&project=p", "link rure://client/c"}},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.mode = c.mode;
        handle_launch_args(host, c.argv);
        EXPECT_EQ(host.calls, c.expected) << (c.argv.size() > 1 ? c.argv[1] : "<none>") << " mode " << int(c.mode);
    }
}

TEST(HandleLaunchArgs, InvalidLinkWarnsAndShowsNothing) {
    rerud::base::log::Capture capture;
    RecordingHost host;
    handle_launch_args(host, {"rure", "rure://timeentry?id="});
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"warning rure_app::surface: ignored an invalid or unknown rure:// link"});
}

TEST(SecondInstance, LogsTheArgumentCountAndIgnoresStartsAfterAFailedStartUp) {
    rerud::base::log::Capture capture;
    RecordingHost host;
    on_second_instance(host, {"rure"});
    on_second_instance(host, {});
    single_instance_callback(host, {"rure", "rure://toggle"}, "/tmp");
    host.failed = true;
    single_instance_callback(host, {"rure", "--toggle"}, "/tmp");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"ensure relaunch", "ensure relaunch", "toggle deepLink"}));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info rure_app::surface: second instance: 0 argument(s)",
                                                         "info rure_app::surface: second instance: 0 argument(s)",
                                                         "info rure_app::surface: second instance: 1 argument(s)"}));
}

// The single-instance name is taken at the very start, the surface is set up later: a link
// or flag of a start made meanwhile (a second click on a link, an agent's stop link while the
// first start is still coming up) is carried out once the surface is there, not lost.
TEST(LaterStarts, ThoseHandedOverBeforeTheSurfaceIsSetUpAreCarriedOutOnceAfterTheFirstStartsOwn) {
    rerud::base::log::Capture capture;
    LaterStarts later;
    later.deliver({"rure", "rure://timer/stop?session=s1"}, "/tmp");
    later.deliver({"rure", "--stop-all"}, "/tmp");
    const auto host = std::make_shared<RecordingHost>();
    later.attach(host, {"rure", "--hidden", "rure://client/c1"});
    later.deliver({"rure", "--toggle"}, "/tmp");
    EXPECT_EQ(host->calls, (std::vector<std::string>{"link rure://client/c1", "link rure://timer/stop?session=s1",
                                                     "stop all", "toggle cli"}));

    // Kept starts of a start-up that then failed are ignored, as later ones are.
    LaterStarts failing;
    failing.deliver({"rure", "--stop-all"}, "/tmp");
    const auto failed = std::make_shared<RecordingHost>();
    failed->failed = true;
    failing.attach(failed, {"rure", "--hidden"});
    failing.deliver({"rure", "--toggle"}, "/tmp");
    EXPECT_TRUE(failed->calls.empty());
}

TEST(LaterStarts, BeyondTheirLimitFurtherStartsAreDroppedWithAWarning) {
    rerud::base::log::Capture capture;
    LaterStarts later;
    for (std::size_t i = 0; i <= LaterStarts::kMaxKept; ++i) later.deliver({"rure", "--toggle"}, "/tmp");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "warning rure_app::surface: second instance dropped: too many while this start is set up"});
    const auto host = std::make_shared<RecordingHost>();
    later.attach(host, {"rure", "--hidden"});
    EXPECT_EQ(host->calls, std::vector<std::string>(LaterStarts::kMaxKept, "toggle cli"));
}

TEST(DetachedHostTest, LogsLinksWithoutTheirQueryAndAsksForASnapshotOnlyWhenWired) {
    rerud::base::log::Capture capture;
    int requested = 0;
    DetachedHost wired([&] { ++requested; });
    DetachedHost bare;
    wired.handle_deep_link("rure://client/c1?secret=1&b=2");
    wired.handle_deep_link("rure://open");
    wired.request_snapshot();
    bare.request_snapshot();
    wired.set_panel_visible(true);
    EXPECT_FALSE(wired.capture_foreground());
    EXPECT_EQ(requested, 1);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"info rure_app::surface: deep link not handled yet (backend): rure://client/c1",
                                        "info rure_app::surface: deep link not handled yet (backend): rure://open"}));
}

}  // namespace
