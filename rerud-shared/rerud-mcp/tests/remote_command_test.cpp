// `rerud-mcp remote`: the program switches the companion markers in a real container.
#include <gtest/gtest.h>

#include <functional>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

constexpr const char* kOn = "Rozad Azozar ist an (zuruz, riri und Rure auf diesem Rechner).\n";
constexpr const char* kOff = "Rozad Azozar ist aus. Kopplungen bleiben gespeichert.\n";
constexpr const char* kUsage = "Aufruf: rerud-mcp remote on|off|status\n";

class RemoteCommand : public ::testing::Test {
protected:
    rerud::ai::testing::CommandResult remote(const std::string& args, const std::string& env = "") {
        return run_command(env + " RERUD_CONTAINER_DIR=" + container.path().string() + " " +
                           rerud::ai::testing::shell_quoted(RERUD_MCP_PROGRAM) + " remote " + args);
    }
    fs::path folder() const { return container.path() / "remote"; }
    GraphContainer container;
};

TEST_F(RemoteCommand, SwitchesOffAndOnThroughTheMarkers) {
    struct Step {
        std::string word;
        const char* out;
        bool disabled;
        bool enabled;
    };
    const std::vector<Step> steps = {
        {"status", kOn, false, false},
        {"OFF", kOff, true, false},
        {"status", kOff, true, false},
        {"On", kOn, false, true},
        {"on", kOn, false, true},
        {"off", kOff, true, false},
    };
    for (const auto& step : steps) {
        const auto r = remote(step.word);
        EXPECT_EQ(r.status, 0) << step.word << r.err;
        EXPECT_EQ(r.out, step.out) << step.word;
        EXPECT_EQ(fs::exists(folder() / "disabled"), step.disabled) << step.word;
        EXPECT_EQ(fs::exists(folder() / "enabled"), step.enabled) << step.word;
        if (step.word == "status" && !step.disabled) {
            EXPECT_FALSE(fs::exists(folder())) << "status creates nothing";
        }
    }
    EXPECT_EQ(read_file(folder() / "disabled"), "off\n");
    EXPECT_EQ(mode_of(folder()), 0700u);
    remote("on");
    EXPECT_EQ(read_file(folder() / "enabled"), "on\n");
}

TEST_F(RemoteCommand, WrongWordsAndFailuresHaveTheirStatus) {
    fs::create_directories(folder() / "disabled");  // a folder is no marker
    const auto status = remote("status");
    EXPECT_EQ(status.out, kOn);

    for (const std::string& args : std::vector<std::string>{"", "on off", "toggle"}) {
        const auto r = remote(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err, kUsage) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

// The state text is what the word asks for: when it cannot reach the output, the run is no success,
// though a switch already made stays made.
TEST_F(RemoteCommand, AStateTextThatCannotBeWrittenIsNoSuccess) {
    struct Case {
        const char* word;
        const char* output;
        bool disabled;
    };
    const std::vector<Case> cases = {
        {"status", ">/dev/full", false},
        {"off", ">/dev/full", true},
        {"on", ">&-", false},
        {"status", ">&-", false},
    };
    for (const auto& c : cases) {
        const auto r = remote(std::string(c.word) + " " + c.output);
        EXPECT_EQ(r.status, 1) << c.word << " " << c.output;
        EXPECT_EQ(fs::exists(folder() / "disabled"), c.disabled) << c.word << " " << c.output;
    }
}

TEST_F(RemoteCommand, AFailedSwitchShowsTheSystemsOwnText) {
    struct Case {
        const char* name;
        const char* word;
        std::function<void()> arrange;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"a file where the folder belongs", "off", [&] { write_file(folder(), "not a folder"); },
         "rerud-mcp: Rozad Azozar konnte nicht umgeschaltet werden: File exists\n"},
        {"a folder where the marker belongs", "off", [&] { fs::create_directories(folder() / "disabled"); },
         "rerud-mcp: Rozad Azozar konnte nicht umgeschaltet werden: Is a directory\n"},
        {"a folder in the way of the other marker", "on", [&] { fs::create_directories(folder() / "disabled/x"); },
         "rerud-mcp: Rozad Azozar konnte nicht umgeschaltet werden: Is a directory\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder());
        c.arrange();
        const auto r = remote(c.word);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
