// The snapshot's parts without a store: the ticking total's rates, rules and currencies,
// the menu suggestion and chips, the backup folder check, the toggle command line and the
// start of a local day.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "rure/app/snapshot/suggestions.hpp"
#include "rure/app/snapshot/totals.hpp"

namespace rure::app::snapshot::testing {
namespace {

using core::Client;
using core::Project;
using core::RoundingMode;
using core::TimeEntry;

Client make_client(std::string id, double rate, std::int32_t increment = 0,
                   std::optional<RoundingMode> mode = std::nullopt, std::optional<std::string> currency = {}) {
    Client c;
    c.id = std::move(id);
    c.name = "Client " + c.id;
    c.hourly_rate = rate;
    c.rounding_increment_minutes = increment;
    c.rounding_mode = mode;
    c.currency_code = std::move(currency);
    return c;
}

Project make_project(std::string id, std::string client, double rate, std::int32_t increment = 0) {
    Project p;
    p.id = std::move(id);
    p.client_id = std::move(client);
    p.name = "Project " + p.id;
    p.hourly_rate = rate;
    p.rounding_increment_minutes = increment;
    return p;
}

TimeEntry finished(std::string project, std::string client, int minutes) {
    TimeEntry e;
    e.id = "e-" + project;
    e.project_id = std::move(project);
    e.client_id = std::move(client);
    e.start_time = at(2026, 3, 4, 8);
    e.end_time = at(2026, 3, 4, 9);
    e.duration = minutes;
    return e;
}

TimeEntry running_entry(std::string project, std::string client) {
    TimeEntry e = finished(std::move(project), std::move(client), 0);
    e.id = "run";
    e.end_time.reset();
    e.is_running = true;
    return e;
}

struct TotalCase {
    const char* name;
    std::vector<Client> clients;
    std::vector<Project> projects;
    TimeEntry entry;
    std::int64_t base_minutes;
    double base_earnings;
    std::optional<double> running_rate;
    std::optional<core::calc::RoundingRule> running_rule;
};

TEST(LiveTotal, RatesRulesAndFrozenEarnings) {
    TimeEntry frozen = finished("p", "c", 90);
    frozen.frozen_earnings = 42.5;
    frozen.kg_invoice_ref = "INV-1";
    TimeEntry frozen_uninvoiced = frozen;
    frozen_uninvoiced.kg_invoice_ref = "";
    TimeEntry unbillable = finished("p", "c", 90);
    unbillable.billable = false;
    TimeEntry no_start = running_entry("p", "c");
    no_start.start_time.reset();
    no_start.duration = 12;
    // Invoiced under "old", whose rate priced it; its project has since moved to "new".
    TimeEntry left_behind = finished("p", "old", 60);
    left_behind.kg_invoice_ref = "INV-2";
    TimeEntry left_behind_frozen = left_behind;
    left_behind_frozen.frozen_earnings = 42.5;
    const std::vector<TotalCase> cases = {
        {"project rate 0 falls back to the client's", {make_client("c", 80)}, {make_project("p", "c", 0)},
         running_entry("p", "c"), 0, 0.0, 80.0, core::calc::RoundingRule{1, RoundingMode::nearest}},
        {"project increment 0 takes the client's rule", {make_client("c", 0, 15, RoundingMode::up)},
         {make_project("p", "c", 0)}, running_entry("p", "c"), 0, 0.0, 0.0,
         core::calc::RoundingRule{15, RoundingMode::up}},
        {"90 min at 100 rounded to 30 up", {make_client("c", 0)}, {make_project("p", "c", 100, 30)},
         finished("p", "c", 90), 90, 150.0, std::nullopt, std::nullopt},
        {"not billable", {make_client("c", 0)}, {make_project("p", "c", 100, 30)}, unbillable, 90, 0.0, std::nullopt,
         std::nullopt},
        {"frozen and invoiced", {make_client("c", 0)}, {make_project("p", "c", 100)}, frozen, 90, 42.5, std::nullopt,
         std::nullopt},
        {"frozen without invoice counts its billed minutes", {make_client("c", 0)}, {make_project("p", "c", 100)},
         frozen_uninvoiced, 90, 150.0, std::nullopt, std::nullopt},
        {"running without start counts as finished", {make_client("c", 60)}, {make_project("p", "c", 0)}, no_start,
         12, 12.0, std::nullopt, std::nullopt},
        {"another currency adds minutes only", {make_client("c", 80, 0, std::nullopt, "USD")},
         {make_project("p", "c", 0)}, finished("p", "c", 60), 60, 0.0, std::nullopt, std::nullopt},
        {"another currency's running part has rate 0", {make_client("c", 80, 0, std::nullopt, "USD")},
         {make_project("p", "c", 0)}, running_entry("p", "c"), 0, 0.0, 0.0, std::nullopt},
        // A code in another letter case names the same currency.
        {"a client's eur counts in EUR", {make_client("c", 80, 0, std::nullopt, "eur")}, {make_project("p", "c", 0)},
         finished("p", "c", 60), 60, 80.0, std::nullopt, std::nullopt},
        {"a client's Eur running part keeps its rate in EUR", {make_client("c", 80, 0, std::nullopt, "Eur")},
         {make_project("p", "c", 0)}, running_entry("p", "c"), 0, 0.0, 80.0, std::nullopt},
        {"left with its USD client, not counted in EUR",
         {make_client("old", 50, 0, std::nullopt, "USD"), make_client("new", 80)}, {make_project("p", "new", 0)},
         left_behind, 60, 0.0, std::nullopt, std::nullopt},
        {"frozen with its USD client, not counted in EUR",
         {make_client("old", 50, 0, std::nullopt, "USD"), make_client("new", 80)}, {make_project("p", "new", 0)},
         left_behind_frozen, 60, 0.0, std::nullopt, std::nullopt},
        {"frozen with its EUR client, counted although the project went to USD",
         {make_client("old", 50), make_client("new", 80, 0, std::nullopt, "USD")}, {make_project("p", "new", 0)},
         left_behind_frozen, 60, 42.5, std::nullopt, std::nullopt},
    };
    for (const TotalCase& c : cases) {
        const core::calc::CatalogIndex catalog(c.clients, c.projects);
        const core::calc::BillingContext context{catalog, "EUR", {1, RoundingMode::nearest}};
        const ipc::LiveTotal total = live_total({&c.entry}, context, "EUR");
        EXPECT_EQ(total.base_minutes, c.base_minutes) << c.name;
        EXPECT_DOUBLE_EQ(total.base_earnings, c.base_earnings) << c.name;
        EXPECT_EQ(total.currency_code, "EUR");
        ASSERT_EQ(total.running.size(), c.running_rate ? 1u : 0u) << c.name;
        if (c.running_rate) {
            EXPECT_EQ(total.running.front().hourly_rate, *c.running_rate) << c.name;
            if (c.running_rule) {
                EXPECT_EQ(total.running.front().rounding, *c.running_rule) << c.name;
            }
        }
    }
}

TEST(EntryClientKey, TheProjectsClientWins) {
    const ProjectClients map = project_clients({make_project("P", "C1", 0)});
    TimeEntry e = finished("p", "C2", 0);
    EXPECT_EQ(entry_client_key(map, e), "c1");
    e.project_id = "unknown";
    EXPECT_EQ(entry_client_key(map, e), "c2");
    e.client_id.reset();
    EXPECT_EQ(entry_client_key(map, e), std::nullopt);
}

class Suggestions : public ::testing::Test {
protected:
    Suggestions() {
        std::vector<Client> clients = {make_client("c", 0), make_client("gone", 0)};
        clients[1].is_active = false;
        std::vector<Project> projects;
        for (const char* id : {"p1", "p2", "p3", "p4", "p5", "p6"}) projects.push_back(make_project(id, "c", 0));
        projects.push_back(make_project("archived-client", "gone", 0));
        catalog_ = core::calc::CatalogIndex(clients, projects);
    }

    MenuSuggestions suggest(std::vector<std::string> recent, std::optional<std::string> current = {},
                            bool learn = true) {
        runtime_.recent_project_ids = std::move(recent);
        return menu_suggestions(SuggestionInputs{learn, runtime_, catalog_, std::move(current), foreground_,
                                                 at(2026, 3, 4, 13), false, at(2026, 3, 4, 14)});
    }

    static std::vector<std::string> chip_ids(const MenuSuggestions& s) {
        std::vector<std::string> ids;
        for (const auto& c : s.chips) ids.push_back(c.project_id);
        return ids;
    }

    core::settings::PersistedRuntime runtime_;
    core::calc::CatalogIndex catalog_;
    std::optional<ForegroundApp> foreground_;
};

TEST_F(Suggestions, FiveRecentGiveTheFirstAndThreeChips) {
    const MenuSuggestions s = suggest({"p1", "p2", "p3", "p4", "p5"});
    ASSERT_TRUE(s.suggestion.has_value());
    EXPECT_EQ(s.suggestion->project_id, "p1");
    EXPECT_EQ(s.suggestion->reason.kind, ipc::SuggestionReasonKind::recent);
    EXPECT_EQ(chip_ids(s), (std::vector<std::string>{"p2", "p3", "p4"}));
}

TEST_F(Suggestions, RunningAndArchivedProjectsAreNeverOffered) {
    const MenuSuggestions s = suggest({"archived-client", "p1", "p2"}, "p1");
    EXPECT_EQ(s.suggestion->project_id, "p2");
    EXPECT_TRUE(s.chips.empty());
    EXPECT_FALSE(suggest({}).suggestion.has_value());
}

TEST_F(Suggestions, TheAppsLearnedProjectNeedsTwoUsesAndLearning) {
    foreground_ = ForegroundApp{"org.editor", "Editor", at(2026, 3, 4, 14)};
    runtime_.app_project_associations["org.editor"] = {{"p6", 3}, {"p1", 1}};
    MenuSuggestions s = suggest({"p1", "p2"});
    EXPECT_EQ(s.suggestion->project_id, "p6");
    EXPECT_EQ(s.suggestion->reason.kind, ipc::SuggestionReasonKind::app);
    EXPECT_EQ(s.suggestion->reason.app_name, "Editor");
    EXPECT_EQ(s.suggestion->reason.untracked_minutes, 60);
    EXPECT_EQ(chip_ids(s), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(suggest({"p1", "p2"}, {}, false).suggestion->reason.kind, ipc::SuggestionReasonKind::recent);
    runtime_.app_project_associations["org.editor"] = {{"p6", 1}};
    EXPECT_EQ(suggest({"p1"}).suggestion->project_id, "p1");
}

TEST_F(Suggestions, IdsInOtherLetterCaseNameTheSameProject) {
    struct Case {
        const char* name;
        std::vector<std::string> recent;
        std::optional<std::string> current;
        std::optional<std::string> suggested;
        std::vector<std::string> chips;
    };
    const Case cases[] = {
        {"the running project in capitals", {"p1", "p2", "p3"}, "P1", "p2", {"p3"}},
        {"a recent id in capitals", {"P2", "p1"}, "p1", "p2", {}},
        {"one project twice in the recent ids", {"P2", "p2", "p3", "P3", "p4"}, std::nullopt, "p2", {"p3", "p4"}},
        {"the suggestion again as a chip", {"p5", "P5"}, std::nullopt, "p5", {}},
    };
    for (const Case& c : cases) {
        const MenuSuggestions s = suggest(c.recent, c.current);
        ASSERT_TRUE(s.suggestion.has_value()) << c.name;
        EXPECT_EQ(s.suggestion->project_id, c.suggested) << c.name;
        EXPECT_EQ(chip_ids(s), c.chips) << c.name;
    }
    // The project learned for the application is the running one, written in capitals.
    foreground_ = ForegroundApp{"org.editor", "Editor", at(2026, 3, 4, 14)};
    runtime_.app_project_associations["org.editor"] = {{"P6", 3}};
    const MenuSuggestions s = suggest({"p1", "p6"}, "p6");
    EXPECT_EQ(s.suggestion->project_id, "p1");
    EXPECT_EQ(s.suggestion->reason.kind, ipc::SuggestionReasonKind::recent);
    EXPECT_TRUE(s.chips.empty());
    // Learned in capitals while another timer runs: offered in the catalog's spelling.
    const MenuSuggestions learned = suggest({"p1"}, "p2");
    EXPECT_EQ(learned.suggestion->project_id, "p6");
    EXPECT_EQ(learned.suggestion->reason.kind, ipc::SuggestionReasonKind::app);
    EXPECT_EQ(chip_ids(learned), (std::vector<std::string>{"p1"}));
}

// Whether the nobody user (a user that is not root) finds the folder reachable.
bool reachable_as_nobody(const fs::path& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(folder_reachable(folder.string()) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(FolderReachable, AsksWhetherThisUserCanWrite) {
    const fs::path dir = fs::temp_directory_path() / ("rure-reach-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(folder_reachable(std::nullopt));
    EXPECT_FALSE(folder_reachable(std::string()));
    EXPECT_FALSE(folder_reachable((dir / "missing").string()));
    EXPECT_FALSE(folder_reachable((dir / "file").string()));
    EXPECT_TRUE(folder_reachable(dir.string()));
    if (::geteuid() != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "the permission cases need root to act as another user";
    }
    struct Case {
        const char* name;
        ::mode_t mode;
        ::uid_t owner;
        bool reachable;
    };
    for (const Case c : {Case{"r-x for all", 0555, 65534, false}, Case{"root's rwxr-xr-x", 0755, 0, false},
                         Case{"own rwx------", 0700, 65534, true}, Case{"others' rwxrwxrwx", 0777, 0, true}}) {
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(reachable_as_nobody(folder), c.reachable) << c.name;
    }
    fs::remove_all(dir);
}

TEST(ToggleCommand, TheStemOnPathElseTheQuotedPath) {
    struct Case {
        const char* executable;
        std::optional<std::string> path;
        const char* command;
    };
    const Case cases[] = {
        {"/usr/bin/rure", "/usr/local/bin:/usr/bin/", "rure --toggle"},
        {"/usr/bin/rure", "/usr/./bin", "rure --toggle"},
        // No program by the stem beside the AppImage: the shell finds the file by its whole name.
        {"/opt/Rure/rure.AppImage", "/opt/Rure", "rure.AppImage --toggle"},
        {"/opt/Rure/rure.AppImage", "/usr/bin:/bin", "\"/opt/Rure/rure.AppImage\" --toggle"},
        {"/usr/bin/rure", std::nullopt, "\"/usr/bin/rure\" --toggle"},
        {"/usr/bin/rure", "", "\"/usr/bin/rure\" --toggle"},
        {"/usr/bin/rure", "/usr/bin/rure", "\"/usr/bin/rure\" --toggle"},
        {"rure", "/usr/bin", "\"rure\" --toggle"},
        // A stem the shell would split or expand keeps its whole path, quoted.
        {"/usr/bin/my $rure", "/usr/bin", "\"/usr/bin/my \\$rure\" --toggle"},
        {"/a\\b/\"x`y", std::nullopt, "\"/a\\\\b/\\\"x\\`y\" --toggle"},
    };
    for (const auto& c : cases) EXPECT_EQ(toggle_command(c.executable, c.path), c.command) << c.executable;
}

// A program file with an extension (an AppImage in a folder on PATH) is named by its stem only
// where the folder holds a program of that name (a link beside it); the command runs either way.
TEST(ToggleCommand, AnAppImageOnPathIsNamedSoThatTheShellFindsIt) {
    const fs::path dir = fs::temp_directory_path() / ("rure-toggle-appimage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path program = dir / "Rure-x86_64.AppImage";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    const std::string path = dir.string() + ":/usr/bin:/bin";
    const auto runs = [&](const std::string& command) { return run("PATH=" + shell_quote(path) + " sh -c " + shell_quote(command)); };

    const std::string alone = toggle_command(program, path);
    EXPECT_EQ(alone, "Rure-x86_64.AppImage --toggle");
    EXPECT_EQ(runs(alone), "--toggle|") << alone;

    std::ofstream(dir / "Rure-x86_64") << "not a program";
    EXPECT_EQ(toggle_command(program, path), "Rure-x86_64.AppImage --toggle") << "a file by the stem that does not run";

    fs::remove(dir / "Rure-x86_64");
    fs::create_symlink(program, dir / "Rure-x86_64");
    const std::string linked = toggle_command(program, path);
    EXPECT_EQ(linked, "Rure-x86_64 --toggle");
    EXPECT_EQ(runs(linked), "--toggle|") << linked;
    fs::remove_all(dir);
}

TEST(ToggleCommand, TheShellRunsTheProgramWithOneArgument) {
    // A program whose path holds blanks, quotes and shell syntax runs as itself, with one
    // argument, and nothing else runs.
    const fs::path root = fs::temp_directory_path() / ("rure-toggle-" + std::to_string(::getpid()));
    const fs::path dir = root / "it's a $(touch pwned); `touch pwned2` \"dir\" $HOME \\n";
    fs::create_directories(dir);
    const fs::path program = dir / "rure";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>(dir.string())}) {
        const std::string command = toggle_command(program, path);
        const std::string out = run("cd " + shell_quote(root.string()) + " && PATH=" + shell_quote(dir.string() + ":/usr/bin:/bin") +
                                    " sh -c " + shell_quote(command));
        EXPECT_EQ(out, "--toggle|") << command;
    }
    EXPECT_FALSE(fs::exists(root / "pwned"));
    EXPECT_FALSE(fs::exists(root / "pwned2"));
    fs::remove_all(root);
}

TEST(SessionFromEnvironment, AWaylandDisplayWinsOverAnX11One) {
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::optional<std::string> wayland = saved("WAYLAND_DISPLAY");
    const std::optional<std::string> display = saved("DISPLAY");
    const auto put = [](const char* name, const char* value) {
        if (*value == '\0') {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    };
    struct Case {
        const char* wayland;
        const char* display;
        ipc::SessionKind session;
    };
    for (const Case c : {Case{"wayland-0", ":1", ipc::SessionKind::wayland}, Case{"", ":1", ipc::SessionKind::x11},
                         Case{"wayland-0", "", ipc::SessionKind::wayland}, Case{"", "", ipc::SessionKind::unknown}}) {
        put("WAYLAND_DISPLAY", c.wayland);
        put("DISPLAY", c.display);
        EXPECT_EQ(session_from_environment(), c.session) << c.wayland << " " << c.display;
    }
    put("WAYLAND_DISPLAY", wayland ? wayland->c_str() : "");
    put("DISPLAY", display ? display->c_str() : "");
}

TEST(DayStart, LocalMidnightAcrossTheClockChange) {
    const auto berlin = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin").value();
    const UtcDateTime noon = at(2026, 3, 29, 11);  // the day clocks go forward
    EXPECT_EQ(day_start(berlin, noon, 0), at(2026, 3, 28, 23));
    EXPECT_EQ(day_start(berlin, noon, 1), at(2026, 3, 29, 22));
    EXPECT_EQ(day_start(berlin, noon, -1), at(2026, 3, 27, 23));
}

}  // namespace
}  // namespace rure::app::snapshot::testing
