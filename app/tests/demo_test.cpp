// The demo mode: when RURE_DEMO is on, which folders it names, and its refusals.
#include "rure/app/demo.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace demo = rure::app::demo;
using rure::app::demo::DemoDirs;
using rure::app::testing::FakeEnv;

class DemoMode : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rure-demo-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    DemoDirs resolve(std::map<std::string, std::string> vars, bool allowed = true) const {
        FakeEnv fake{std::move(vars), {}};
        return demo::resolve_dirs(fake.env(), allowed, {"/home/u/.local/share/rure", (dir_ / "real").string()});
    }

    fs::path dir_;
};

TEST_F(DemoMode, Decisions) {
    fs::create_directories(dir_ / "plain");
    fs::create_directory_symlink(dir_ / "plain", dir_ / "linked");
    const std::string root = (dir_ / "demo").string();
    const DemoDirs refused_folders{DemoDirs::Kind::Refused, {},
                                   "demo paths must be absolute, without '..', and outside real Rure/rerud directories"};
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        bool allowed;
        DemoDirs outcome;
    };
    const Case cases[] = {
        {"unset", {}, true, {}},
        {"0", {{"RURE_DEMO", "0"}}, true, {}},
        {"blank", {{"RURE_DEMO", "  "}}, true, {}},
        {"release build", {{"RURE_DEMO", "1"}}, false,
         {DemoDirs::Kind::Refused, {}, "RURE_DEMO is ignored in release builds"}},
        {"1 without folders", {{"RURE_DEMO", "1"}, {"RURE_DATA_DIR", root}}, true,
         {DemoDirs::Kind::Refused, {},
          "RURE_DEMO=1 needs RURE_DATA_DIR, RURE_CONFIG_DIR and RERUD_CONTAINER_DIR (or RURE_DEMO=<dir>)"}},
        {"1 with a blank folder",
         {{"RURE_DEMO", "1"}, {"RURE_DATA_DIR", root + "/d"}, {"RURE_CONFIG_DIR", " "}, {"RERUD_CONTAINER_DIR", root}},
         true,
         {DemoDirs::Kind::Refused, {},
          "RURE_DEMO=1 needs RURE_DATA_DIR, RURE_CONFIG_DIR and RERUD_CONTAINER_DIR (or RURE_DEMO=<dir>)"}},
        {"1 with three folders",
         {{"RURE_DEMO", " 1 "},
          {"RURE_DATA_DIR", root + "/d"},
          {"RURE_CONFIG_DIR", root + "/c"},
          {"RERUD_CONTAINER_DIR", root + "/r"}},
         true, {DemoDirs::Kind::FromEnvironment, {}, {}}},
        {"1 with the data folder in real data",
         {{"RURE_DEMO", "1"},
          {"RURE_DATA_DIR", (dir_ / "real/data").string()},
          {"RURE_CONFIG_DIR", root + "/c"},
          {"RERUD_CONTAINER_DIR", root + "/r"}},
         true, refused_folders},
        {"1 with the container in real data",
         {{"RURE_DEMO", "1"},
          {"RURE_DATA_DIR", root + "/d"},
          {"RURE_CONFIG_DIR", root + "/c"},
          {"RERUD_CONTAINER_DIR", (dir_ / "real/rerud").string()}},
         true, refused_folders},
        {"1 with a folder below a link",
         {{"RURE_DEMO", "1"},
          {"RURE_DATA_DIR", root + "/d"},
          {"RURE_CONFIG_DIR", (dir_ / "linked/c").string()},
          {"RERUD_CONTAINER_DIR", root + "/r"}},
         true, {DemoDirs::Kind::Refused, {}, "demo paths must not pass through symlinks or unreadable ancestors"}},
        {"a root folder with blanks around it", {{"RURE_DEMO", "  " + root + "  "}}, true,
         {DemoDirs::Kind::Root, root, {}}},
        {"a relative root", {{"RURE_DEMO", "demo"}}, true,
         {DemoDirs::Kind::Refused, {}, "RURE_DEMO=<dir> must be an absolute directory"}},
        {"a root inside real data", {{"RURE_DEMO", (dir_ / "real/demo").string()}}, true, refused_folders},
        {"a root with ..", {{"RURE_DEMO", root + "/../demo"}}, true, refused_folders},
        {"a root below a link", {{"RURE_DEMO", (dir_ / "linked/demo").string()}}, true,
         {DemoDirs::Kind::Refused, {}, "demo paths must not pass through symlinks or unreadable ancestors"}},
    };
    for (const Case& c : cases) {
        const DemoDirs got = resolve(c.vars, c.allowed);
        EXPECT_EQ(int(got.kind), int(c.outcome.kind)) << c.what;
        EXPECT_EQ(got.root, c.outcome.root) << c.what;
        EXPECT_EQ(got.message, c.outcome.message) << c.what;
    }
}

TEST_F(DemoMode, ApplyingSetsTheFoldersOrGivesTheRefusalLine) {
    FakeEnv fake;
    auto notice = demo::apply({DemoDirs::Kind::Root, "/srv/demo", {}}, fake.env());
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, std::optional<std::string>("demo mode on (root /srv/demo)"));
    EXPECT_EQ(fake.vars, (std::map<std::string, std::string>{{"RURE_DATA_DIR", "/srv/demo/data"},
                                                             {"RURE_CONFIG_DIR", "/srv/demo/config"},
                                                             {"RERUD_CONTAINER_DIR", "/srv/demo/rerud"}}));

    EXPECT_EQ(*demo::apply({}, fake.env()), std::nullopt);
    EXPECT_EQ(*demo::apply({DemoDirs::Kind::FromEnvironment, {}, {}}, fake.env()),
              std::optional<std::string>("demo mode on (isolated directories from the environment)"));
    EXPECT_EQ(demo::apply({DemoDirs::Kind::Refused, {}, "RURE_DEMO is ignored in release builds"}, fake.env()).error(),
              "Rure: demo mode refused: RURE_DEMO is ignored in release builds — not starting");

    FakeEnv refusing{{}, "Invalid argument"};
    EXPECT_EQ(demo::apply({DemoDirs::Kind::Root, "/srv/demo", {}}, refusing.env()).error(),
              "Rure: demo mode: could not set RURE_DATA_DIR: Invalid argument — not starting");
}

TEST(DemoModeBuild, AllowedOutsideReleaseBuilds) {
    EXPECT_EQ(demo::demo_allowed(), std::string(RURE_BUILD_TYPE) != "Release");
}

}  // namespace
