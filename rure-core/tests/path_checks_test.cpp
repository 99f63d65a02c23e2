// The checks that keep isolated folders (demo mode, test builds) away from real data:
// the real locations, isolation of a path and symbolic links on its way.
#include <rure/core/paths.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace paths = rure::core::paths;

TEST(PathChecks, CandidateDirsFollowTheCorePathRule) {
    EXPECT_EQ(paths::candidate_dirs(fs::path("/h/.local/share"), fs::path("/h/.config"), fs::path("/h/.local/share/rerud"),
                                    fs::path("/h")),
              (std::vector<fs::path>{"/h/.local/share/rure", "/h/.config/rure", "/h/.local/share/rerud",
                                     "/h/.local/share/rure", "/h/.config/rure", "/h/.local/share/rerud"}));
    // Without a configuration home the configuration folder lies below the data folder.
    EXPECT_EQ(paths::candidate_dirs(fs::path("/x/data"), std::nullopt, std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/x/data/rure", "/x/data/rure/config"}));
    EXPECT_EQ(paths::candidate_dirs(std::nullopt, fs::path("/x/config"), std::nullopt, std::nullopt),
              (std::vector<fs::path>{"/x/config/rure"}));
    EXPECT_TRUE(paths::candidate_dirs(std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());

    paths::DirsEnvironment env;
    env.home = "/home/u";
    env.xdg_data_home = "relative/data";  // not absolute: the home's default
    env.xdg_config_home = "/etc/xdg-u";
    EXPECT_EQ(paths::data_home(env), fs::path("/home/u/.local/share"));
    EXPECT_EQ(paths::config_home(env), fs::path("/etc/xdg-u"));
    env.home.reset();
    env.account_home = "/home/account";
    EXPECT_EQ(paths::home_folder(env), fs::path("/home/account"));
}

TEST(PathChecks, IsolationRefusesRelativeParentAndOverlappingPaths) {
    const std::vector<fs::path> guarded{"/home/u/.local/share", "/home/u/.config/rure", "/opt/codex", "relative/x", ""};
    struct Case {
        const char* path;
        bool isolated;
    };
    const Case cases[] = {
        {"/srv/probe/data", true},
        {"/home/u/.local/share", false},           // equal
        {"/home/u/.config/rure/sub", false},       // inside
        {"/home/u", false},                        // contains a protected folder
        {"/", false},                              // contains everything
        {"/home/u/.config/rure-probe", true},      // a sibling with a longer name
        {"/srv/probe/../data", false},             // ".." is never allowed
        {"srv/probe", false},                      // relative
        {"", false},
        {"/opt/./codex/x", false},                 // "." names nothing
        {"/opt/codex/", false},
        {"/opt/codexes", true},
        {"/Home/u/.local/share", true},            // exact, case-sensitive
    };
    for (const Case& c : cases) EXPECT_EQ(paths::is_isolated(c.path, guarded), c.isolated) << c.path;
    EXPECT_EQ(paths::comparison_key("/a/B/"), "/a/B/");
}

TEST(PathChecks, SymlinksOnTheWayAreFound) {
    char tmpl[] = "/tmp/rure-path-checks-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "plain/inner");
    fs::create_directory_symlink(dir / "plain", dir / "link");
    { std::ofstream(dir / "file") << "x"; }

    struct Case {
        fs::path path;
        bool crosses;
    };
    const Case cases[] = {
        {dir / "plain/inner", false},
        {dir / "plain/not-yet/deeper", false},  // the first missing folder ends the walk
        {dir / "link", true},
        {dir / "link/inner", true},
        {dir / "link/not-yet", true},           // last component missing, parent a link
        {dir / "file/below", true},             // a file on the way cannot be walked
        {dir / "plain/./inner/..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(paths::crosses_symlink(c.path), c.crosses) << c.path;
    fs::remove_all(dir);
}

}  // namespace
